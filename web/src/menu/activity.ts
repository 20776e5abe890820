// The installation's business activity after sign-in: the server's value
// wins; an installation without one takes the wizard's or the device's.
import { apiRequest, readBody } from "../api/request";
import { emitWindowEvent } from "../api/storage";
import { loadDisplaySettings, saveDisplaySettings } from "../i18n/systemSettings";
import { loadDraft } from "../setup/logic";
import { Activity, normalizeActivity } from "./visibility";

export const ACTIVITY_CHANGED_EVENT = "qorvan:system-activity-changed";

export interface ActivityChoice {
  activity: Activity;
  // The value to store on the server, when it has none.
  store: string | null;
}

export function chooseActivity(server: string, onboardingComplete: boolean, draft: string, local: string): ActivityChoice {
  const own = server.trim();
  if (own) return { activity: normalizeActivity(own), store: null };
  if (!onboardingComplete) return { activity: normalizeActivity(local), store: null };
  const candidates = [draft, local].map((v) => v.trim()).filter(Boolean);
  const picked = candidates.find((v) => v !== "sales") ?? candidates[0] ?? "sales";
  return { activity: normalizeActivity(picked), store: normalizeActivity(picked) };
}

// Keeps the activity in the display settings and tells the frame.
export function applyActivity(activity: string): void {
  const next = normalizeActivity(activity);
  if (loadDisplaySettings().systemActivity === next) return;
  saveDisplaySettings({ systemActivity: next });
  emitWindowEvent(ACTIVITY_CHANGED_EVENT, { activity: next });
}

export async function syncSystemActivity(): Promise<Activity> {
  const local = loadDisplaySettings().systemActivity;
  let server = "";
  let onboardingComplete = false;
  try {
    const res = await apiRequest("/v1/install/system-activity");
    if (res.ok) {
      const data = ((await readBody(res))?.data ?? {}) as Record<string, unknown>;
      server = typeof data.systemActivity === "string" ? data.systemActivity : "";
      onboardingComplete = data.onboardingComplete === true;
    } else {
      return normalizeActivity(local);
    }
  } catch {
    return normalizeActivity(local);
  }
  const choice = chooseActivity(server, onboardingComplete, loadDraft().activity, local);
  if (choice.store) {
    try {
      await apiRequest("/v1/install/system-activity", {
        method: "PUT",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ systemActivity: choice.store }),
      });
    } catch {
      // kept on this device; the next sign-in stores it
    }
  }
  applyActivity(choice.activity);
  return choice.activity;
}
