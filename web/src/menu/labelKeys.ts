import { ENTRY_LABELS, GROUP_LABELS } from "./labels";
import { camelOf } from "./tree";

// The labels under their translation keys, in one language (0 Arabic, 1 English).
export function menuLabels(lang: 0 | 1): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [id, texts] of Object.entries(GROUP_LABELS)) out[`menu.group.${camelOf(id)}`] = texts[lang];
  for (const [id, texts] of Object.entries(ENTRY_LABELS)) out[`menu.${camelOf(id)}`] = texts[lang];
  return out;
}
