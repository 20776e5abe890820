import { shellApiPort } from "../bridge/runtime";
import { ConnectionSettings, normalizePort } from "./settings";

const FIXED_BASE: string = (import.meta.env?.VITE_QORVAN_API_BASE as string | undefined) ?? "";

export function hostOf(server: string): string {
  let h = server.trim().replace(/^https?:\/\//i, "");
  const slash = h.indexOf("/");
  if (slash >= 0) h = h.slice(0, slash);
  if (h.startsWith("[")) {
    const end = h.indexOf("]");
    return end > 0 ? h.slice(1, end) : h.slice(1);
  }
  // A bare IPv6 address carries no port to strip.
  if ((h.match(/:/g) ?? []).length === 1) h = h.replace(/:\d*$/, "");
  return h;
}

// The port of this machine's server: the one the desktop shell looks after
// (started on its SERVER_PORT) wins over the stored one.
const localPort = (s: ConnectionSettings) => shellApiPort() || normalizePort(s.apiPort);

export function apiBaseUrl(s: ConnectionSettings): string {
  if (FIXED_BASE) return FIXED_BASE.replace(/\/+$/, "");
  const port = s.connectionType === "client" ? normalizePort(s.apiPort) : localPort(s);
  if (s.connectionType === "embedded") return `http://127.0.0.1:${port}/api`;
  const host = hostOf(s.server) || "127.0.0.1";
  return `http://${host.includes(":") ? `[${host}]` : host}:${port}/api`;
}

export function loopbackBaseUrl(s: ConnectionSettings): string {
  return `http://127.0.0.1:${localPort(s)}/api`;
}

export function isLoopbackBase(base: string): boolean {
  try {
    const host = new URL(base).hostname.replace(/^\[|\]$/g, "");
    return host === "127.0.0.1" || host === "localhost" || host === "::1";
  } catch {
    return false;
  }
}
