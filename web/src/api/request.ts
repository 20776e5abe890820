import { t } from "../i18n/translate";
import { apiBaseUrl } from "./baseUrl";
import { readSession } from "./session";
import { loadSettings } from "./settings";

export const CLIENT_BUILD = "2026.09.12";
export const RETRY_DELAYS_MS = [250, 750, 1500];
const LONG_POSTS = new Set(["/v1/reports/engine/pdf", "/v1/database/backup", "/v1/database/restore"]);
const RETRY_POSTS = new Set(["/v1/auth/login", "/v1/connection/test"]);

export interface RequestOptions extends RequestInit {
  // Another base address than the settings' one (setup calls, the role).
  baseUrl?: string;
  timeoutMs?: number;
  // The profile refresh stores the epoch itself.
  skipEpochCheck?: boolean;
  // The call checks a name and password typed for it (a supervisor's at
  // the till): its refusal of them is no end of the session.
  checksTypedCredentials?: boolean;
}

export const TYPED_CREDENTIALS_REFUSED = "invalid username or password";

export class ApiRequestError extends Error {
  apiMessage: string;
  failureDetail: string;
  status: number;
  constructor(apiMessage: string, failureDetail: string, status: number) {
    super(apiMessage);
    this.name = "ApiRequestError";
    this.apiMessage = apiMessage;
    this.failureDetail = failureDetail;
    this.status = status;
  }
}

// ---- limiter ----

type Kind = "short" | "long";
interface Waiter {
  kind: Kind;
  admit: () => void;
}

export class Limiter {
  private running = 0;
  private runningLong = 0;
  private queue: Waiter[] = [];
  constructor(private limits: () => { total: number; long: number }) {}

  private fits(kind: Kind): boolean {
    const { total, long } = this.limits();
    return this.running < total && (kind === "short" || this.runningLong < long);
  }

  private start(kind: Kind): () => void {
    this.running++;
    if (kind === "long") this.runningLong++;
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.running--;
      if (kind === "long") this.runningLong--;
      this.pump();
    };
  }

  private pump(): void {
    for (let i = 0; i < this.queue.length;) {
      const w = this.queue[i];
      if (this.fits(w.kind)) {
        this.queue.splice(i, 1);
        w.admit();
      } else {
        i++;
      }
    }
  }

  acquire(kind: Kind): Promise<() => void> {
    if (this.queue.length === 0 && this.fits(kind)) return Promise.resolve(this.start(kind));
    return new Promise((resolve) => {
      this.queue.push({ kind, admit: () => resolve(this.start(kind)) });
      this.pump();
    });
  }

  stats(): { running: number; runningLong: number; waiting: number } {
    return { running: this.running, runningLong: this.runningLong, waiting: this.queue.length };
  }
}

export const limiter = new Limiter(() => (loadSettings().connectionType === "embedded" ? { total: 3, long: 1 } : { total: 6, long: 3 }));

// ---- hooks the session layer plugs in ----

interface Hooks {
  // The server's reason comes along ("signedInElsewhere" when a later
  // sign-in of the same user ended this session).
  onUnauthorized?: (reason: string) => void;
  onEpoch?: (epoch: string | null) => void;
  onForbiddenOperation?: () => void;
}
const hooks: Hooks = {};
export function setRequestHooks(h: Hooks): void {
  Object.assign(hooks, h);
}

// ---- the request ----

export function pathOnly(path: string): string {
  let p = path.split("?")[0] ?? "";
  if (p.startsWith("/api/")) p = p.slice(4);
  return p;
}

function kindOf(method: string, path: string): Kind {
  return method === "POST" && LONG_POSTS.has(pathOnly(path)) ? "long" : "short";
}

function retryable(method: string, path: string): boolean {
  if (method === "GET" || method === "HEAD" || method === "OPTIONS") return true;
  return method === "POST" && RETRY_POSTS.has(pathOnly(path));
}

function platform(): string {
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent || "";
  return /android/i.test(ua) ? "android" : "desktop";
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function saysDatabaseClosed(res: Response): Promise<boolean> {
  if (res.status !== 500) return false;
  try {
    return /database is closed/i.test(await res.clone().text());
  } catch {
    return false;
  }
}

async function sendOnce(url: string, init: RequestInit, kind: Kind, timeoutMs?: number): Promise<Response> {
  const release = await limiter.acquire(kind);
  const ctl = timeoutMs ? new AbortController() : null;
  const timer = ctl ? setTimeout(() => ctl.abort(), timeoutMs) : null;
  if (ctl && init.signal) init.signal.addEventListener("abort", () => ctl.abort());
  try {
    return await fetch(url, ctl ? { ...init, signal: ctl.signal } : init);
  } finally {
    if (timer) clearTimeout(timer);
    release();
  }
}

export async function apiRequest(path: string, options: RequestOptions = {}): Promise<Response> {
  const { baseUrl, timeoutMs, skipEpochCheck, checksTypedCredentials, ...init } = options;
  const method = (init.method ?? "GET").toUpperCase();
  const url = (baseUrl ?? apiBaseUrl(loadSettings())) + path;
  const headers = new Headers(init.headers);
  if (!headers.has("Accept")) headers.set("Accept", "application/json");
  const session = readSession();
  if (session && !headers.has("Authorization")) headers.set("Authorization", `Bearer ${session.token}`);
  headers.set("X-Client-Build", CLIENT_BUILD);
  if (platform() === "web") headers.set("X-Qorvan-Client-Platform", "web");
  const req: RequestInit = { ...init, method, headers };
  const kind = kindOf(method, path);
  const tries = retryable(method, path) ? RETRY_DELAYS_MS.length + 1 : 1;

  let res: Response | null = null;
  for (let attempt = 0; attempt < tries; attempt++) {
    if (attempt > 0) await sleep(RETRY_DELAYS_MS[attempt - 1]);
    try {
      res = await sendOnce(url, req, kind, timeoutMs);
    } catch (err) {
      if (attempt + 1 >= tries || (err as Error)?.name === "AbortError") throw err;
      continue;
    }
    if (attempt + 1 < tries && (await saysDatabaseClosed(res))) continue;
    break;
  }
  const out = res as Response;
  if (out.status === 401) {
    if (!checksTypedCredentials || (await jsonMessage(out)) !== TYPED_CREDENTIALS_REFUSED) hooks.onUnauthorized?.(await jsonMessage(out, "detail"));
  } else {
    if (!skipEpochCheck) hooks.onEpoch?.(out.headers.get("X-Permissions-Epoch"));
    if (out.status === 403 && (await jsonMessage(out)) === "forbiddenOperation") hooks.onForbiddenOperation?.();
  }
  return out;
}

async function jsonMessage(res: Response, member = "message"): Promise<string> {
  try {
    const j = JSON.parse(await res.clone().text());
    return typeof j?.[member] === "string" ? j[member].trim() : "";
  } catch {
    return "";
  }
}

// Reads a JSON body; null when it is not JSON.
export async function readBody(res: Response): Promise<Record<string, unknown> | null> {
  try {
    const j = JSON.parse(await res.clone().text());
    return j && typeof j === "object" ? (j as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// ---- error of a failed response ----

let lastFailureDetail = "";
export function takeLastFailureDetail(): string {
  const d = lastFailureDetail;
  lastFailureDetail = "";
  return d;
}

export function cut222(text: string): string {
  const chars = Array.from(text);
  return chars.length > 222 ? chars.slice(0, 222).join("") + "…" : text;
}

function causeKey(status: number, apiMessage: string): string | null {
  if (status === 401) {
    if (apiMessage === "missing authorization token") return "errorDetail.causeAuthMissingToken";
    if (apiMessage === "invalid authorization header") return "errorDetail.causeAuthBadHeader";
    if (apiMessage === "invalid session") return "errorDetail.causeAuthSessionInvalid";
    if (apiMessage.includes("session expired")) return "errorDetail.causeAuthSessionExpired";
    return "errorDetail.causeAuthUnauthorized";
  }
  if (status === 500 && (apiMessage === "dataError" || apiMessage.startsWith("request failed (500)"))) {
    return "errorDetail.causeDbOrServer";
  }
  if (status >= 500) return "errorDetail.causeServerError";
  return null;
}

export async function buildApiError(res: Response): Promise<ApiRequestError> {
  let body = "";
  try {
    body = (await res.clone().text()).trim();
  } catch {
    body = "";
  }
  let apiMessage = "";
  let technical = "";
  if (!body) {
    apiMessage = `request failed (${res.status})`;
  } else {
    let j: Record<string, unknown> | null = null;
    try {
      const parsed = JSON.parse(body);
      j = parsed && typeof parsed === "object" ? parsed : null;
    } catch {
      j = null;
    }
    const msg = typeof j?.message === "string" ? j.message.trim() : "";
    if (msg) {
      apiMessage = msg;
      technical = typeof j?.technicalDetail === "string" ? j.technicalDetail.trim() : "";
    } else {
      apiMessage = cut222(body);
      technical = body;
    }
  }
  const lines = [`HTTP ${res.status} ${res.statusText}`.trimEnd(), `URL: ${res.url}`, `API: ${apiMessage || "unknown"}`];
  if (technical) lines.push(`${t("errorDetail.technicalLabel")}: ${technical}`);
  const cause = causeKey(res.status, apiMessage);
  if (cause) lines.push(`${t("errorDetail.causeLabel")}: ${t(cause)}`);
  const detail = lines.join("\n");
  lastFailureDetail = detail;
  return new ApiRequestError(apiMessage, detail, res.status);
}
