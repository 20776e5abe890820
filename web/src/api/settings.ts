import { emitWindowEvent, isAndroid, perDevice, readJSON, readKey, writeKey } from "./storage";

export type ConnectionType = "embedded" | "server" | "client";

export interface ConnectionSettings {
  connectionType: ConnectionType;
  server: string;
  systemFolder: string;
  database: string;
  filesDatabase: string;
  apiPort: number;
}

export const SETTINGS_KEY = "qorvan.connectionSettings";
export const SETTINGS_VERSION_KEY = "qorvan.connectionSettings.version";
export const SETTINGS_VERSION = "14";
export const ANDROID_BOOTSTRAPPED_KEY = "qorvan.connection.androidClientBootstrapped.v2";
export const SETTINGS_CHANGED_EVENT = "qorvan:connection-settings-changed";
const SECRET_FIELDS = ["user", "password", "userEnc", "passwordEnc"];

export const MAIN_DB_FILE = "QORVANDB.FDB";
export const FILES_DB_FILE = "QORVANDBFILES.FDB";

export function defaultSettings(android = isAndroid()): ConnectionSettings {
  return android
    ? { connectionType: "client", server: "", systemFolder: "", database: "", filesDatabase: "", apiPort: 8080 }
    : { connectionType: "embedded", server: "127.0.0.1", systemFolder: "", database: "", filesDatabase: "", apiPort: 8080 };
}

export function normalizePort(value: unknown): number {
  const n = Math.trunc(Number(value));
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : 8080;
}

function connectionTypeOf(value: unknown, fallback: ConnectionType): ConnectionType {
  return value === "embedded" || value === "server" || value === "client" ? value : fallback;
}

function lastPart(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

function parentOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut <= 0 ? path.slice(0, cut + 1) : path.slice(0, cut);
}

export function stripTrailingSlashes(path: string): string {
  let p = path.trim();
  while (p.length > 1 && /[\\/]$/.test(p) && !/^[A-Za-z]:[\\/]$/.test(p)) p = p.slice(0, -1);
  return p;
}

function separatorOf(path: string): string {
  return path.includes("/") ? "/" : "\\";
}

function join(folder: string, name: string): string {
  const sep = separatorOf(folder);
  return folder.endsWith("/") || folder.endsWith("\\") ? folder + name : folder + sep + name;
}

// The data folder that a system folder names: the folder itself when it is
// called data, its parent when it names a database file, else its data
// subfolder.
export function dataFolderOf(systemFolder: string): string {
  const folder = stripTrailingSlashes(systemFolder);
  if (!folder) return "";
  const last = lastPart(folder);
  if (last.toLowerCase() === "data") return folder;
  if (/\.fdb$/i.test(last)) return parentOf(folder);
  return join(folder, "data");
}

export function pairOf(systemFolder: string): { database: string; filesDatabase: string } {
  const data = dataFolderOf(systemFolder);
  if (!data) return { database: "", filesDatabase: "" };
  return { database: join(data, MAIN_DB_FILE), filesDatabase: join(data, FILES_DB_FILE) };
}

function sameFolder(a: string, b: string): boolean {
  const norm = (p: string) => parentOf(p.trim()).replace(/\\/g, "/").toLowerCase();
  return norm(a) === norm(b);
}

// Fills whichever side of the folder/pair relation is derivable.
export function withDerivedPaths(s: ConnectionSettings): ConnectionSettings {
  if (s.systemFolder.trim()) return { ...s, ...pairOf(s.systemFolder) };
  if (s.database.trim() && s.filesDatabase.trim() && sameFolder(s.database, s.filesDatabase)) {
    return { ...s, systemFolder: parentOf(s.database.trim()) };
  }
  return s;
}

export function settingsFromRecord(raw: unknown, android = isAndroid()): ConnectionSettings {
  const d = defaultSettings(android);
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const text = (v: unknown, dflt: string) => (typeof v === "string" ? v : dflt);
  return withDerivedPaths({
    connectionType: connectionTypeOf(r.connectionType, d.connectionType),
    server: text(r.server, d.server),
    systemFolder: text(r.systemFolder, d.systemFolder),
    database: text(r.database, d.database),
    filesDatabase: text(r.filesDatabase, d.filesDatabase),
    apiPort: normalizePort(r.apiPort ?? d.apiPort),
  });
}

// The deployment role the start gate last saw; a chosen "sub" makes this
// device a client of another machine.
let chosenRole = "";
export function setChosenDeploymentRole(role: string): void {
  chosenRole = role;
}
export function chosenDeploymentRole(): string {
  return chosenRole;
}

export function isSubClient(s: ConnectionSettings, role = chosenRole, android = isAndroid()): boolean {
  return android || s.connectionType === "client" || role === "sub";
}

// The normalisation applied before every check and save.
export function normalizeForRole(s: ConnectionSettings, role = chosenRole, android = isAndroid()): ConnectionSettings {
  let out: ConnectionSettings = { ...s };
  if (isSubClient(out, role, android)) return { ...out, connectionType: "client" };
  if (out.connectionType === "embedded") out = { ...out, server: "127.0.0.1" };
  if (out.systemFolder.trim()) out = { ...out, ...pairOf(out.systemFolder) };
  return out;
}

export function loadSettings(): ConnectionSettings {
  return settingsFromRecord(readJSON("local", perDevice(SETTINGS_KEY)));
}

export function saveSettings(s: ConnectionSettings): ConnectionSettings {
  const trimmed: ConnectionSettings = {
    connectionType: s.connectionType,
    server: s.server.trim(),
    systemFolder: s.systemFolder.trim(),
    database: s.database.trim(),
    filesDatabase: s.filesDatabase.trim(),
    apiPort: normalizePort(s.apiPort),
  };
  const out = withDerivedPaths(normalizeForRole(trimmed));
  writeKey("local", perDevice(SETTINGS_KEY), JSON.stringify(out));
  writeKey("local", perDevice(SETTINGS_VERSION_KEY), SETTINGS_VERSION);
  emitWindowEvent(SETTINGS_CHANGED_EVENT);
  return out;
}

function dropSecrets(key: string): void {
  const rec = readJSON<Record<string, unknown>>("local", key);
  if (!rec || typeof rec !== "object") return;
  if (!SECRET_FIELDS.some((f) => f in rec)) return;
  for (const f of SECRET_FIELDS) delete rec[f];
  writeKey("local", key, JSON.stringify(rec));
}

// Runs once before the first screen; the optional bootstrap is the
// connection bootstrap, given by the caller to keep this module below it.
export async function startupSettings(bootstrap?: (s: ConnectionSettings) => Promise<unknown>): Promise<ConnectionSettings> {
  for (const key of [SETTINGS_KEY, SETTINGS_VERSION_KEY, ANDROID_BOOTSTRAPPED_KEY]) {
    const old = readKey("local", key);
    if (old !== null && readKey("local", perDevice(key)) === null) writeKey("local", perDevice(key), old);
  }
  dropSecrets(SETTINGS_KEY);
  dropSecrets(perDevice(SETTINGS_KEY));
  let s = loadSettings();
  if (readKey("local", perDevice(SETTINGS_VERSION_KEY)) !== SETTINGS_VERSION) s = saveSettings(s);
  if (isAndroid() && readKey("local", perDevice(ANDROID_BOOTSTRAPPED_KEY)) !== "1") {
    s = saveSettings(defaultSettings(true));
    writeKey("local", perDevice(ANDROID_BOOTSTRAPPED_KEY), "1");
  }
  if (bootstrap) {
    try {
      await bootstrap(s);
    } catch {
      // a start-up bootstrap is only a head start; the screens ask again
    }
    s = loadSettings();
  }
  return s;
}
