import { t } from "../i18n/translate";
import { serverMessageText } from "../i18n/serverMessages";
import { loadDisplaySettings } from "../i18n/systemSettings";
import { apiBaseUrl } from "./baseUrl";
import { checkSettings } from "./checks";
import { bootstrapApplies, runBootstrap } from "./connection";
import { apiRequest, ApiRequestError, buildApiError, readBody, setRequestHooks } from "./request";
import { clearConnectionKey, clearSession, normalizeUser, readSession, saveSession, Session, SessionUser, storedEpoch, storeEpoch } from "./session";
import { ConnectionSettings, loadSettings, normalizeForRole } from "./settings";
import { deviceId, isAndroid } from "./storage";

export const EPOCH_DELAY_MS = 2000;
export const LOGOUT_TIMEOUT_MS = 2500;
export const OLD_SERVER_PATH = "backend/bin/Qorvan Server.exe";

// ---- profile refresh and the permissions-changed notice ----

type Listener = () => void;
const permissionListeners = new Set<Listener>();
export function onPermissionsChanged(l: Listener): () => void {
  permissionListeners.add(l);
  return () => permissionListeners.delete(l);
}
function notifyPermissionsChanged(): void {
  for (const l of [...permissionListeners]) l();
}

let refreshing: Promise<SessionUser | null> | null = null;

// GET /v1/auth/me; joined while one runs.
export function refreshProfile(): Promise<SessionUser | null> {
  if (refreshing) return refreshing;
  refreshing = doRefresh().finally(() => {
    refreshing = null;
  });
  return refreshing;
}

async function doRefresh(): Promise<SessionUser | null> {
  const session = readSession();
  if (!session) return null;
  let res: Response;
  try {
    res = await apiRequest("/v1/auth/me", { skipEpochCheck: true });
  } catch {
    return session.user;
  }
  if (!res.ok) {
    if (res.status === 401) {
      clearSession();
      return null;
    }
    return session.user;
  }
  const body = await readBody(res);
  const user = normalizeUser(body?.user);
  if (!user) {
    clearSession();
    return null;
  }
  const epoch = res.headers.get("X-Permissions-Epoch");
  if (epoch) storeEpoch(epoch);
  const now = readSession();
  if (now) saveSession({ ...now, user });
  return user;
}

let epochTimer: ReturnType<typeof setTimeout> | null = null;

function noteEpoch(epoch: string | null): void {
  if (!epoch || !readSession() || epoch === storedEpoch()) return;
  if (epochTimer) clearTimeout(epochTimer);
  epochTimer = setTimeout(async () => {
    epochTimer = null;
    const user = await refreshProfile();
    if (user) {
      storeEpoch(epoch);
      notifyPermissionsChanged();
    }
  }, EPOCH_DELAY_MS);
}

export function cancelEpochFollowUp(): void {
  if (epochTimer) clearTimeout(epochTimer);
  epochTimer = null;
}

let unauthorizedHandler: ((message: string) => void) | null = null;
export function setUnauthorizedHandler(h: ((message: string) => void) | null): void {
  unauthorizedHandler = h;
}

// Ends this session from the client's side, as a refused session would,
// with the reason the sign-in screen gives (a change to one's own user).
export const SELF_CHANGED = "selfChanged";
export function endSession(message: string): void {
  unauthorizedHandler?.(message);
}

setRequestHooks({
  onUnauthorized: (message) => unauthorizedHandler?.(message),
  onEpoch: noteEpoch,
  onForbiddenOperation: () => {
    void refreshProfile().then(() => notifyPermissionsChanged());
  },
});

// ---- sign-in ----

export interface SignInResult {
  success: boolean;
  message: string;
  session?: Session;
  error?: string;
  failureDetail?: string;
}

const fail = (key: string, extra: Partial<SignInResult> = {}): SignInResult => ({
  success: false,
  message: t(key),
  error: key,
  ...extra,
});

function signInMessage(code: string): string {
  if (code === "invalid username or password") return t("auth.failed");
  if (code === "userInactive") return t("auth.userInactive");
  if (code === "dataError") return t("toast.dataError");
  return serverMessageText(code);
}

export async function signIn(username: string, password: string): Promise<SignInResult> {
  if (!username.trim() || !password.trim()) return fail("auth.requiredCredentials");
  let s = loadSettings();
  if (bootstrapApplies(s) && !checkSettings(s)) {
    await runBootstrap(s);
    s = loadSettings();
  }
  s = normalizeForRole(s);
  const bad = checkSettings(s, { afterBootstrap: true });
  if (bad) return fail(bad === "connection.databaseRequired" ? "connection.bootstrapFailed" : bad);
  const idle = loadDisplaySettings().sessionIdleMinutes;
  const body: Record<string, unknown> = {
    username: username.trim(),
    password,
    connection: {
      connectionType: isAndroid() ? "client" : s.connectionType,
      server: s.server,
      database: s.database,
      filesDatabase: s.filesDatabase,
    },
    sessionIdleMinutes: idle,
    clientPlatform: isAndroid() ? "android" : "desktop",
  };
  if (isAndroid()) body.clientDeviceId = deviceId();
  let res: Response;
  try {
    res = await apiRequest("/v1/auth/login", {
      method: "POST",
      baseUrl: apiBaseUrl(s),
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  } catch {
    return fail("auth.backendUnavailable");
  }
  if (!res.ok) {
    const err: ApiRequestError = await buildApiError(res);
    return { success: false, message: signInMessage(err.apiMessage), error: err.apiMessage, failureDetail: err.failureDetail };
  }
  const reply = await readBody(res);
  const user = normalizeUser(reply?.user);
  if (reply?.status === "ok" && typeof reply.token === "string" && reply.token && user) {
    const expires = Number(reply.expiresInSeconds);
    const session: Session = {
      token: reply.token,
      expiresInSeconds: Number.isFinite(expires) && reply.expiresInSeconds != null ? expires : idle * 60,
      user,
    };
    const msg = typeof reply.message === "string" && reply.message.trim() ? reply.message.trim() : t("auth.success");
    return { success: true, message: msg, session };
  }
  if (reply?.status === "ok") {
    return { success: false, message: t("auth.serverOutdated").replace("{path}", OLD_SERVER_PATH), error: "auth.serverOutdated" };
  }
  const code = typeof reply?.message === "string" ? reply.message : "";
  return { success: false, message: signInMessage(code), error: code || "dataError" };
}

export function connectionKey(s: ConnectionSettings): string {
  const norm = (v: string) => v.trim().toLowerCase();
  return [s.connectionType, norm(s.server), norm(s.database), norm(s.filesDatabase), String(s.apiPort || 8080)].join("|");
}

// ---- sign-out ----

export async function signOut(): Promise<void> {
  const session = readSession();
  cancelEpochFollowUp();
  clearConnectionKey();
  clearSession();
  if (!session) return;
  try {
    await apiRequest("/v1/auth/logout", {
      method: "POST",
      headers: { Authorization: `Bearer ${session.token}` },
      timeoutMs: LOGOUT_TIMEOUT_MS,
    });
  } catch {
    // the session is gone on this side either way
  }
}
