import { t } from "../i18n/translate";
import { serverMessageText } from "../i18n/serverMessages";
import { apiBaseUrl, isLoopbackBase } from "./baseUrl";
import { checkSettings } from "./checks";
import { apiRequest, buildApiError, readBody } from "./request";
import { ConnectionSettings, loadSettings, normalizeForRole, saveSettings } from "./settings";
import { deviceId, isAndroid } from "./storage";

export const BOOTSTRAP_TIMEOUT_MS = 8000;
export const TEST_TIMEOUT_MS = 15000;

export function bootstrapApplies(s: ConnectionSettings): boolean {
  if (s.connectionType === "server") return false;
  if (isAndroid() || s.connectionType === "client") return !!s.server.trim();
  return s.connectionType === "embedded" && !s.systemFolder.trim();
}

export interface BootstrapData {
  connectionType?: string;
  server?: string;
  database?: string;
  filesDatabase?: string;
  systemFolder?: string;
  apiPort?: number;
}

// Fetches the pair the server knows and stores it; true when the pair
// changed or is now complete.
export async function runBootstrap(s: ConnectionSettings): Promise<boolean> {
  const asClient: ConnectionSettings = { ...s, connectionType: "client" };
  let data: BootstrapData | null = null;
  try {
    const res = await apiRequest("/v1/connection/bootstrap", { baseUrl: apiBaseUrl(asClient), timeoutMs: BOOTSTRAP_TIMEOUT_MS });
    const body = res.ok ? await readBody(res) : null;
    if (body?.status === "ok" && body.data && typeof body.data === "object") data = body.data as BootstrapData;
  } catch {
    data = null;
  }
  if (!data || !data.database || !data.filesDatabase) return false;
  const client = isAndroid() || s.connectionType === "client" || data.connectionType === "client";
  const next: ConnectionSettings = {
    ...s,
    connectionType: client ? "client" : s.connectionType,
    server: client ? s.server.trim() || data.server || s.server : s.server,
    database: data.database || s.database,
    filesDatabase: data.filesDatabase || s.filesDatabase,
    systemFolder: data.systemFolder || s.systemFolder,
    apiPort: data.apiPort && data.apiPort > 0 ? data.apiPort : s.apiPort,
  };
  const saved = saveSettings(next);
  const changed = saved.database !== s.database || saved.filesDatabase !== s.filesDatabase;
  return changed || (!!saved.database && !!saved.filesDatabase);
}

export interface TestResult {
  success: boolean;
  message: string;
  error?: string;
  failureDetail?: string;
}

export async function testConnection(input: ConnectionSettings): Promise<TestResult> {
  const first = normalizeForRole(input);
  const bad = checkSettings(first);
  if (bad) return { success: false, message: t(bad), error: bad };
  let s = saveSettings(first);
  if (bootstrapApplies(s)) {
    if (!(await runBootstrap(s))) return { success: false, message: t("connection.bootstrapFailed"), error: "connection.bootstrapFailed" };
    s = loadSettings();
  }
  const again = checkSettings(s, { afterBootstrap: true });
  if (again) return { success: false, message: t(again), error: again };
  const base = apiBaseUrl(s);
  if ((s.connectionType === "client" || s.connectionType === "server") && !s.server.trim() && isLoopbackBase(base)) {
    return { success: false, message: t("connection.serverRequired"), error: "connection.serverRequired" };
  }
  const body: Record<string, unknown> = {
    connectionType: isAndroid() ? "client" : s.connectionType,
    server: s.server,
    database: s.database,
    filesDatabase: s.filesDatabase,
    clientPlatform: isAndroid() ? "android" : "desktop",
  };
  if (isAndroid()) body.clientDeviceId = deviceId();
  let res: Response;
  try {
    res = await apiRequest("/v1/connection/test", {
      method: "POST",
      baseUrl: base,
      timeoutMs: TEST_TIMEOUT_MS,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  } catch {
    return { success: false, message: t("connection.testBackendUnavailable"), error: "connection.testBackendUnavailable" };
  }
  const reply = await readBody(res);
  const msg = typeof reply?.message === "string" ? reply.message.trim() : "";
  if (res.ok && reply?.status === "ok") {
    return { success: true, message: msg.startsWith("connection.") ? t(msg) : msg || t("connection.testSuccess") };
  }
  const err = res.ok ? null : await buildApiError(res);
  const code = err?.apiMessage ?? msg;
  return {
    success: false,
    message: code ? serverMessageText(code) : t("connection.testFailed"),
    error: code || "connection.testFailed",
    failureDetail: err?.failureDetail,
  };
}
