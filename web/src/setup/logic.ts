import { apiBaseUrl, loopbackBaseUrl } from "../api/baseUrl";
import { apiRequest, readBody } from "../api/request";
import { ConnectionSettings, dataFolderOf, loadSettings, saveSettings, stripTrailingSlashes } from "../api/settings";
import { perDevice, readJSON, writeKey } from "../api/storage";
import { platform, RoleReply } from "../bridge/adapter";
import { INSTALL_READY_KEY } from "../gate/evaluate";

export const ACTIVITIES = ["sales", "salesMaintenance", "restaurant", "pharmacy", "clinics"] as const;
export const WIZARD_KEY = "qorvan.installWizard";

export interface WizardDraft {
  companyName: string;
  companyNameEn: string;
  countryId: number;
  countryLabel: string;
  countryValue: number;
  activity: string;
  seedOperationalDefaults: boolean;
  seedSampleItems: boolean;
  seedOperationalApplied?: boolean;
  seedSampleItemsApplied?: boolean;
}

export const EMPTY_DRAFT: WizardDraft = {
  companyName: "",
  companyNameEn: "",
  countryId: 0,
  countryLabel: "",
  countryValue: 0,
  activity: "",
  seedOperationalDefaults: false,
  seedSampleItems: true,
};

export function loadDraft(): WizardDraft {
  const d = { ...EMPTY_DRAFT, ...(readJSON<Partial<WizardDraft>>("local", perDevice(WIZARD_KEY)) ?? {}) };
  if (!(ACTIVITIES as readonly string[]).includes(d.activity)) d.activity = "";
  return d;
}

export function saveDraft(d: WizardDraft): void {
  writeKey("local", perDevice(WIZARD_KEY), JSON.stringify(d));
}

export function markInstallReady(): void {
  writeKey("local", perDevice(INSTALL_READY_KEY), "1");
}

// The currency of a country by its dial code.
export const CURRENCY_BY_DIAL_CODE: Record<number, { name: string; symbol: string }> = {
  20: { name: "جنيه مصري", symbol: "ج.م" },
  966: { name: "ريال سعودي", symbol: "ر.س" },
  971: { name: "درهم إماراتي", symbol: "د.إ" },
  965: { name: "دينار كويتي", symbol: "د.ك" },
  974: { name: "ريال قطري", symbol: "ر.ق" },
  973: { name: "دينار بحريني", symbol: "د.ب" },
  968: { name: "ريال عماني", symbol: "ر.ع" },
  962: { name: "دينار أردني", symbol: "د.أ" },
  961: { name: "ليرة لبنانية", symbol: "ل.ل" },
  963: { name: "ليرة سورية", symbol: "ل.س" },
  964: { name: "دينار عراقي", symbol: "د.ع" },
  967: { name: "ريال يمني", symbol: "ر.ي" },
  970: { name: "شيكل", symbol: "₪" },
  218: { name: "دينار ليبي", symbol: "د.ل" },
  216: { name: "دينار تونسي", symbol: "د.ت" },
  213: { name: "دينار جزائري", symbol: "د.ج" },
  212: { name: "درهم مغربي", symbol: "د.م" },
  222: { name: "أوقية موريتانية", symbol: "أ.م" },
  249: { name: "جنيه سوداني", symbol: "ج.س" },
  252: { name: "شلن صومالي", symbol: "ش.ص" },
  253: { name: "فرنك جيبوتي", symbol: "ف.ج" },
  269: { name: "فرنك قمري", symbol: "ف.ق" },
};

export function currencyForDialCode(code: number): { name: string; symbol: string } {
  return CURRENCY_BY_DIAL_CODE[Math.trunc(code)] ?? { name: "", symbol: "" };
}

// ---- folder probe and creation ----

export function probeRequest(chosen: string): { folder: string; installRoot: boolean } {
  const folder = stripTrailingSlashes(chosen);
  const data = dataFolderOf(folder);
  return data !== folder ? { folder, installRoot: true } : { folder: data, installRoot: false };
}

export function createEmptyRequest(folder: string, s: ConnectionSettings = loadSettings()) {
  const server = s.server.trim();
  return { folder, user: "sysdba", server: server ? `${server}/3050` : "127.0.0.1/3050" };
}

export interface ProbeResult {
  mode: string;
  message?: string;
  mainPath?: string;
  filesPath?: string;
  folder?: string;
}

export async function probeFolder(chosen: string): Promise<ProbeResult> {
  const req = probeRequest(chosen);
  try {
    const res = await apiRequest("/v1/setup/probe", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(req),
    });
    const body = await readBody(res);
    if (res.ok && body?.status === "ok" && body.data && typeof body.data === "object") return body.data as ProbeResult;
  } catch {
    // decided below from the files themselves
  }
  const data = dataFolderOf(req.folder);
  const sep = data.includes("/") ? "/" : "\\";
  const [main, files] = await Promise.all([platform().pathExists(`${data}${sep}QORVANDB.FDB`), platform().pathExists(`${data}${sep}QORVANDBFILES.FDB`)]);
  if (main && files) return { mode: "legacy", message: "setup.legacyDetected" };
  if (main || files) return { mode: "partial", message: "setup.partialPair" };
  return { mode: "new", message: "setup.newFolder" };
}

// ---- device role ----

export class SetupError extends Error {}

async function viaShell(role: string): Promise<RoleReply | null> {
  const put = platform().putInstallDeploymentRole;
  if (!put) return null;
  try {
    return await put(role);
  } catch {
    return null;
  }
}

export async function saveDeploymentRole(role: string): Promise<RoleReply> {
  const s = loadSettings();
  let res: Response;
  try {
    res = await apiRequest("/v1/setup/deployment-role", {
      method: "PUT",
      baseUrl: loopbackBaseUrl(s),
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ deploymentRole: role }),
    });
  } catch {
    if (role === "local") {
      const put = platform().putInstallDeploymentRole;
      if (!put) throw new SetupError("setup.deviceRoleLocalApiUnavailable");
      return await put(role).catch((e: Error) => {
        throw new SetupError(e.message || "setup.deviceRoleSaveFailed");
      });
    }
    throw new SetupError("setup.deviceRoleLocalApiUnavailable");
  }
  const body = await readBody(res);
  if (res.ok && body?.status === "ok" && body.data && typeof body.data === "object") return body.data as RoleReply;
  const message = typeof body?.message === "string" && body.message ? body.message : "setup.deviceRoleSaveFailed";
  if (role === "local" && message.includes("installManifestNotFound")) {
    const r = await viaShell(role);
    if (r) return r;
    throw new SetupError(message);
  }
  if (res.status === 400 || res.status === 403) throw new SetupError(message);
  if (role === "local") {
    const r = await viaShell(role);
    if (r) return r;
  }
  throw new SetupError(message);
}

export function applyRoleReply(role: string, reply: RoleReply): ConnectionSettings {
  const s = loadSettings();
  const t = (reply.connectionType ?? "").trim();
  const type = t === "client" || t === "server" ? t : role === "sub" ? "client" : role === "main" ? "server" : "embedded";
  const next: ConnectionSettings = { ...s, connectionType: type };
  if (reply.apiPort > 0) next.apiPort = reply.apiPort;
  if (role !== "sub") {
    const host = (reply.apiHost ?? "").trim();
    if (host) next.server = host;
    else if (role === "local") next.server = "127.0.0.1";
  }
  return saveSettings(next);
}

export function roleErrorKey(message: string): string {
  if (message === "installManifestNotFound") return "setup.deviceRoleSaveFailed";
  if (message === "localClientOnly") return "databaseBackup.localClientOnly";
  return message;
}

// ---- calls with their retry rules ----

export interface CallOutcome {
  ok: boolean;
  status: number;
  code: string;
  data?: Record<string, unknown>;
  body?: Record<string, unknown> | null;
}

// A setup call tried `tries` times, `gapMs` apart, while it fails at the
// network, with a code of `retryCodes` or with a status from 500.
export async function setupCall(path: string, init: RequestInit, tries: number, gapMs: number, retryCodes: string[]): Promise<CallOutcome> {
  let last: CallOutcome = { ok: false, status: 0, code: "" };
  for (let i = 0; i < tries; i++) {
    if (i > 0) await new Promise((r) => setTimeout(r, gapMs));
    try {
      const res = await apiRequest(path, { ...init, baseUrl: apiBaseUrl(loadSettings()) });
      const body = await readBody(res);
      const code = typeof body?.message === "string" ? body.message : "";
      if (res.ok && body?.status === "ok") {
        return { ok: true, status: res.status, code, data: (body.data as Record<string, unknown>) ?? {}, body };
      }
      last = { ok: false, status: res.status, code, body };
      if (!(res.status >= 500 || retryCodes.includes(code))) return last;
    } catch {
      last = { ok: false, status: 0, code: "" };
    }
  }
  return last;
}

export async function onboardingToken(): Promise<string> {
  const get = platform().getInstallManifest;
  if (!get) return "";
  try {
    const m = JSON.parse(await get());
    return m?.found === true && typeof m.onboardingToken === "string" ? m.onboardingToken.trim() : "";
  } catch {
    return "";
  }
}
