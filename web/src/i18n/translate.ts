import { loadDisplaySettings } from "./systemSettings";
import { ar, en } from "./messages";

export const RTL_LANGUAGES = new Set(["ar", "fa", "ur", "ku"]);

export function currentLanguage(): string {
  return loadDisplaySettings().language;
}

export function isRtl(lang = currentLanguage()): boolean {
  return RTL_LANGUAGES.has(lang);
}

// The language's dictionary (English for left-to-right ones, Arabic for
// right-to-left ones), then Arabic, then the key itself.
export function t(key: string, lang = currentLanguage()): string {
  const dict = isRtl(lang) ? ar : en;
  return dict[key] ?? ar[key] ?? key;
}
