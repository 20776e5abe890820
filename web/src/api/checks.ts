import { ConnectionSettings, isSubClient, normalizeForRole, pairOf } from "./settings";

// The connection checks, first failing key or null.
export function checkSettings(raw: ConnectionSettings, opts: { afterBootstrap?: boolean; role?: string } = {}): string | null {
  const s = normalizeForRole(raw, opts.role);
  const port = Number(raw.apiPort);
  if (!Number.isInteger(port) || port < 1 || port > 65535) return "connection.apiPortInvalid";
  if (isSubClient(s, opts.role)) {
    if (!s.server.trim()) return "connection.serverRequired";
    if (opts.afterBootstrap && (!s.database.trim() || !s.filesDatabase.trim())) return "connection.databaseRequired";
    return null;
  }
  if (s.connectionType === "server" && !s.server.trim()) return "connection.serverRequired";
  if (!s.systemFolder.trim()) return "connection.systemFolderRequired";
  const pair = pairOf(s.systemFolder);
  if (!pair.database || !pair.filesDatabase) return "connection.systemFolderInvalid";
  return null;
}
