import { afterEach, describe, expect, it, vi } from "vitest";
import { deviceId } from "../api/storage";
import { loadDisplaySettings, saveDisplaySettings } from "../i18n/systemSettings";
import { saveDraft, EMPTY_DRAFT } from "../setup/logic";
import { installFetch, json } from "../../test/fetch";
import { chooseActivity, syncSystemActivity } from "./activity";

afterEach(() => vi.unstubAllGlobals());

describe("system activity", () => {
  const cases: { server: string; done: boolean; draft: string; local: string; activity: string; store: string | null }[] = [
    { server: "restaurant", done: true, draft: "pharmacy", local: "clinics", activity: "restaurant", store: null },
    { server: "medical", done: true, draft: "", local: "sales", activity: "clinics", store: null },
    { server: "", done: true, draft: "sales", local: "pharmacy", activity: "pharmacy", store: "pharmacy" },
    { server: "", done: true, draft: "clinics", local: "pharmacy", activity: "clinics", store: "clinics" },
    { server: "", done: true, draft: "", local: "sales", activity: "sales", store: "sales" },
    { server: "", done: false, draft: "clinics", local: "restaurant", activity: "restaurant", store: null },
  ];
  it.each(cases)("server $server, onboarding done $done, draft $draft, local $local", ({ server, done, draft, local, activity, store }) => {
    expect(chooseActivity(server, done, draft, local)).toEqual({ activity, store });
  });

  it("stores the wizard's activity on a server without one and applies it", async () => {
    saveDraft({ ...EMPTY_DRAFT, activity: "salesMaintenance" });
    saveDisplaySettings({ systemActivity: "sales" });
    const calls = installFetch((c) => json(200, { status: "ok", data: { systemActivity: c.method === "PUT" ? "salesMaintenance" : "", onboardingComplete: true, firstRunComplete: true } }));
    expect(await syncSystemActivity()).toBe("salesMaintenance");
    expect(calls.map((c) => [c.method, JSON.parse(c.body || "null")])).toEqual([
      ["GET", null],
      ["PUT", { systemActivity: "salesMaintenance" }],
    ]);
    expect(loadDisplaySettings().systemActivity).toBe("salesMaintenance");
    expect(JSON.parse(localStorage.getItem(`qorvan.systemSettings.${deviceId()}`)!).systemActivity).toBe("salesMaintenance");
  });

  it("keeps the device's activity when the server cannot be asked", async () => {
    saveDisplaySettings({ systemActivity: "restaurant" });
    installFetch(() => json(500, ""));
    expect(await syncSystemActivity()).toBe("restaurant");
  });
});
