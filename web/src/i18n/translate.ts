import { emitWindowEvent } from "../api/storage";
import { loadDisplaySettings, saveDisplaySettings } from "./systemSettings";
import { cachedOverrides, languageDirection } from "./languages";
import { ar, en } from "./messages";

export function currentLanguage(): string {
  return loadDisplaySettings().language;
}

export function isRtl(lang = currentLanguage()): boolean {
  return languageDirection(lang) === "rtl";
}

// The language's dictionary (English for left-to-right ones, Arabic for
// right-to-left ones) under its overrides, then Arabic, then the key itself.
export function t(key: string, lang = currentLanguage()): string {
  const own = cachedOverrides()[lang]?.[key];
  if (own !== undefined && own !== "") return own;
  const dict = isRtl(lang) ? ar : en;
  return dict[key] ?? ar[key] ?? key;
}

export const LANGUAGE_CHANGED_EVENT = "qorvan:language-changed";

export function applyDocumentLanguage(lang = currentLanguage()): void {
  if (typeof document === "undefined") return;
  document.documentElement.lang = lang;
  document.documentElement.dir = isRtl(lang) ? "rtl" : "ltr";
}

// Takes effect at once, without a reload.
export function chooseLanguage(lang: string): void {
  saveDisplaySettings({ language: lang });
  applyDocumentLanguage(lang);
  emitWindowEvent(LANGUAGE_CHANGED_EVENT, { language: lang });
}
