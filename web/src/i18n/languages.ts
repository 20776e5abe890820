// The languages the client offers and the server's translation overrides,
// cached in local storage between sessions.
import { emitWindowEvent, readKey, writeKey } from "../api/storage";

export const LANGUAGES_CACHE_KEY = "qorvan.languages.dbCache";
export const OVERRIDES_CACHE_KEY = "qorvan.messageOverrides.dbCache";
export const MESSAGES_UPDATED_EVENT = "qorvan:messages-updated";

export interface Language {
  id: string;
  code: string;
  displayName: string;
  direction: "rtl" | "ltr";
  locked: boolean;
}

export type Overrides = Record<string, Record<string, string>>;

const lang = (code: string, displayName: string, direction: "rtl" | "ltr", locked = false): Language => ({
  id: code,
  code,
  displayName,
  direction,
  locked,
});

// Until the server supplies its list.
export const BUILT_IN_LANGUAGES: Language[] = [
  lang("ar", "العربية", "rtl", true),
  lang("en", "English", "ltr", true),
  lang("fa", "فارسی", "rtl"),
  lang("ur", "اردو", "rtl"),
  lang("ku", "کوردی", "rtl"),
  lang("tr", "Türkçe", "ltr"),
  lang("fr", "Français", "ltr"),
  lang("es", "Español", "ltr"),
  lang("pt", "Português", "ltr"),
  lang("it", "Italiano", "ltr"),
  lang("ru", "Русский", "ltr"),
  lang("id", "Bahasa Indonesia", "ltr"),
  lang("sw", "Kiswahili", "ltr"),
];

const BUILT_IN_RTL = new Set(["ar", "fa", "ur", "ku"]);

// "ar" first, "en" second, then by display name.
export function sortLanguages(list: Language[]): Language[] {
  const rank = (l: Language) => (l.id === "ar" ? 0 : l.id === "en" ? 1 : 2);
  return [...list].sort((a, b) => rank(a) - rank(b) || a.displayName.localeCompare(b.displayName) || a.id.localeCompare(b.id));
}

export function normalizeLanguage(raw: unknown): Language | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const id = typeof r.id === "string" && r.id.trim() ? r.id.trim() : typeof r.code === "string" ? r.code.trim() : "";
  if (!id) return null;
  const code = typeof r.code === "string" && r.code.trim() ? r.code.trim() : id;
  const dir = r.direction === "rtl" || r.direction === "ltr" ? r.direction : BUILT_IN_RTL.has(id) ? "rtl" : "ltr";
  const name = typeof r.displayName === "string" && r.displayName.trim() ? r.displayName.trim() : id;
  return { id, code, displayName: name, direction: dir, locked: r.locked === true || id === "ar" || id === "en" };
}

export function normalizeOverrides(raw: unknown): Overrides {
  const out: Overrides = {};
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  for (const [l, texts] of Object.entries(raw as Record<string, unknown>)) {
    if (!texts || typeof texts !== "object" || Array.isArray(texts)) continue;
    const m: Record<string, string> = {};
    for (const [k, v] of Object.entries(texts as Record<string, unknown>)) if (typeof v === "string") m[k] = v;
    out[l] = m;
  }
  return out;
}

// Parsed again only when the stored text changed (another tab may write it).
const memo = new Map<string, { raw: string | null; value: unknown }>();
function parsedCache<T>(key: string, parse: (v: unknown) => T): T {
  const raw = readKey("local", key);
  const hit = memo.get(key);
  if (hit && hit.raw === raw) return hit.value as T;
  let v: unknown = null;
  try {
    v = raw ? JSON.parse(raw) : null;
  } catch {
    v = null;
  }
  const value = parse(v);
  memo.set(key, { raw, value });
  return value;
}

export function cachedLanguages(): Language[] {
  return parsedCache(LANGUAGES_CACHE_KEY, (raw) => {
    const list = Array.isArray(raw) ? raw.map(normalizeLanguage).filter((l): l is Language => l !== null) : [];
    return sortLanguages(list.length ? withBuiltIns(list) : BUILT_IN_LANGUAGES);
  });
}

// Arabic and English are always there.
function withBuiltIns(list: Language[]): Language[] {
  const out = [...list];
  for (const b of BUILT_IN_LANGUAGES.slice(0, 2)) if (!out.some((l) => l.id === b.id)) out.push(b);
  return out;
}

export function cachedOverrides(): Overrides {
  return parsedCache(OVERRIDES_CACHE_KEY, normalizeOverrides);
}

// Stores what the server answered and tells every screen.
export function storeI18n(languages: unknown, overrides: unknown): void {
  const list = Array.isArray(languages) ? languages.map(normalizeLanguage).filter((l): l is Language => l !== null) : [];
  writeKey("local", LANGUAGES_CACHE_KEY, JSON.stringify(list));
  writeKey("local", OVERRIDES_CACHE_KEY, JSON.stringify(normalizeOverrides(overrides)));
  emitWindowEvent(MESSAGES_UPDATED_EVENT);
}

export function languageDirection(id: string): "rtl" | "ltr" {
  const known = cachedLanguages().find((l) => l.id === id);
  if (known) return known.direction;
  return BUILT_IN_RTL.has(id) ? "rtl" : "ltr";
}
