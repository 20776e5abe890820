import { perDevice, readJSON, readKey, writeKey } from "../api/storage";

export const DISPLAY_SETTINGS_KEY = "qorvan.systemSettings";
export const DISPLAY_SETTINGS_VERSION_KEY = "qorvan.systemSettings.version";
export const DISPLAY_SETTINGS_VERSION = "54";

export interface DisplaySettings {
  language: string;
  theme: string;
  font: string;
  fontSize: number;
  maxOpenTabs: number;
  sessionIdleMinutes: number;
  listPageSize: number;
  allowListAll: boolean;
  posPrintAgentEnabled: boolean;
  posPrintAgentMode: string;
  posPrintAgentId: string;
  posPrintQueueRefreshSeconds: number;
  reportsA4PrinterId: number | null;
  systemActivity: string;
  showErrorDetailsOnFailure: boolean;
  shellMenuMode: string;
}

export const DISPLAY_DEFAULTS: DisplaySettings = {
  language: "ar",
  theme: "light",
  font: "Cairo",
  fontSize: 14,
  maxOpenTabs: 1,
  sessionIdleMinutes: 0,
  listPageSize: 50,
  allowListAll: true,
  posPrintAgentEnabled: false,
  posPrintAgentMode: "",
  posPrintAgentId: "",
  posPrintQueueRefreshSeconds: 4,
  reportsA4PrinterId: null,
  systemActivity: "sales",
  showErrorDetailsOnFailure: true,
  shellMenuMode: "strip",
};

function clampInt(v: unknown, lo: number, hi: number, dflt: number): number {
  const n = Math.trunc(Number(v));
  if (!Number.isFinite(n)) return dflt;
  return Math.min(hi, Math.max(lo, n));
}

export function normalizeDisplaySettings(raw: unknown): DisplaySettings {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const d = DISPLAY_DEFAULTS;
  const str = (v: unknown, dflt: string) => (typeof v === "string" && v.trim() ? v.trim() : dflt);
  const bool = (v: unknown, dflt: boolean) => (typeof v === "boolean" ? v : dflt);
  const printer = Math.trunc(Number(r.reportsA4PrinterId));
  return {
    language: str(r.language, d.language),
    theme: str(r.theme, d.theme),
    font: str(r.font, d.font),
    fontSize: clampInt(r.fontSize, 10, 24, d.fontSize),
    maxOpenTabs: clampInt(r.maxOpenTabs ?? d.maxOpenTabs, 0, 20, d.maxOpenTabs),
    sessionIdleMinutes: clampInt(r.sessionIdleMinutes ?? d.sessionIdleMinutes, 0, 480, d.sessionIdleMinutes),
    listPageSize: clampInt(r.listPageSize ?? d.listPageSize, 1, 10000, d.listPageSize),
    allowListAll: bool(r.allowListAll, d.allowListAll),
    posPrintAgentEnabled: bool(r.posPrintAgentEnabled, d.posPrintAgentEnabled),
    posPrintAgentMode: typeof r.posPrintAgentMode === "string" ? r.posPrintAgentMode : d.posPrintAgentMode,
    posPrintAgentId: typeof r.posPrintAgentId === "string" ? r.posPrintAgentId : d.posPrintAgentId,
    posPrintQueueRefreshSeconds: clampInt(r.posPrintQueueRefreshSeconds ?? d.posPrintQueueRefreshSeconds, 0, 300, d.posPrintQueueRefreshSeconds),
    reportsA4PrinterId: printer > 0 ? printer : null,
    systemActivity: str(r.systemActivity, d.systemActivity),
    showErrorDetailsOnFailure: bool(r.showErrorDetailsOnFailure, d.showErrorDetailsOnFailure),
    shellMenuMode: str(r.shellMenuMode, d.shellMenuMode),
  };
}

export function loadDisplaySettings(): DisplaySettings {
  return normalizeDisplaySettings(readJSON("local", perDevice(DISPLAY_SETTINGS_KEY)));
}

export function saveDisplaySettings(patch: Partial<DisplaySettings>): DisplaySettings {
  const next = normalizeDisplaySettings({ ...loadDisplaySettings(), ...patch });
  writeKey("local", perDevice(DISPLAY_SETTINGS_KEY), JSON.stringify(next));
  writeKey("local", perDevice(DISPLAY_SETTINGS_VERSION_KEY), DISPLAY_SETTINGS_VERSION);
  return next;
}

// Rewrites a record of another version in today's shape.
export function startupDisplaySettings(): DisplaySettings {
  const s = loadDisplaySettings();
  if (readKey("local", perDevice(DISPLAY_SETTINGS_VERSION_KEY)) !== DISPLAY_SETTINGS_VERSION) return saveDisplaySettings(s);
  return s;
}
