import { readJSON, readKey, removeKey, writeKey } from "./storage";

export const SESSION_KEY = "qorvan.auth.session";
export const SESSION_CONNECTION_KEY = "qorvan.auth.session.connection";
export const EPOCH_KEY = "qorvan.permissions.epoch";
export const SCREEN_LOCK_KEY = "qorvan.screenLocked";

export interface SessionUser {
  id: number;
  username: string;
  fullName: string;
  role: string;
  roleId: number | null;
  permission: string;
  permissionId: number | null;
  branch: string;
  branchId: number | null;
  department: string;
  departmentId: number | null;
  employeeId: number | null;
  fullAccess: boolean;
  permissionTokens?: string[];
}

export interface Session {
  token: string;
  expiresInSeconds: number;
  user: SessionUser;
}

function idOf(v: unknown): number | null {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
}

const text = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));

export function normalizeUser(raw: unknown): SessionUser | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const id = idOf(r.id);
  if (id === null) return null;
  const username = text(r.username);
  const user: SessionUser = {
    id,
    username,
    fullName: text(r.fullName).trim() ? text(r.fullName) : username,
    role: text(r.role),
    roleId: idOf(r.roleId),
    permission: text(r.permission),
    permissionId: idOf(r.permissionId),
    branch: text(r.branch),
    branchId: idOf(r.branchId),
    department: text(r.department),
    departmentId: idOf(r.departmentId),
    employeeId: idOf(r.employeeId),
    fullAccess: r.fullAccess === true,
  };
  if (Array.isArray(r.permissionTokens)) user.permissionTokens = r.permissionTokens.map(text);
  return user;
}

export function readSession(): Session | null {
  const rec = readJSON<Record<string, unknown>>("session", SESSION_KEY);
  if (!rec || typeof rec.token !== "string" || !rec.token) return null;
  const user = normalizeUser(rec.user);
  if (!user) return null;
  return { token: rec.token, expiresInSeconds: Number(rec.expiresInSeconds) || 0, user };
}

export function saveSession(s: Session): void {
  writeKey("session", SESSION_KEY, JSON.stringify(s));
}

export function clearSession(): void {
  removeKey("session", SESSION_KEY);
  removeKey("session", SCREEN_LOCK_KEY);
}

export function hasFullAccess(user: SessionUser | null | undefined): boolean {
  return !!user && (user.fullAccess || (user.permissionTokens ?? []).includes("*"));
}

export function storedEpoch(): string {
  return readKey("session", EPOCH_KEY) ?? "";
}

export function storeEpoch(epoch: string): void {
  writeKey("session", EPOCH_KEY, epoch);
}

export function storedConnectionKey(): string | null {
  return readKey("session", SESSION_CONNECTION_KEY);
}

export function storeConnectionKey(key: string): void {
  writeKey("session", SESSION_CONNECTION_KEY, key);
}

export function clearConnectionKey(): void {
  removeKey("session", SESSION_CONNECTION_KEY);
}
