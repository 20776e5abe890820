// Texts of the keyboard's own controls: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "keys.skipToContent": ["تخطَّ إلى المحتوى", "Skip to content"],
  "keys.shortcut": ["الاختصار: {key}", "Shortcut: {key}"],
  "keys.discardChanges": ["في النافذة تغييرات لم تُحفظ. هل تريد إغلاقها دون حفظ؟", "This window holds unsaved changes. Close it without saving?"],
};

export function keyboardTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}
