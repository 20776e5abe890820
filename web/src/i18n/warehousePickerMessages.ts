// Texts of the warehouse fields the item, purchase and stock screens pick
// from the warehouse list: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "item.defaultWarehouse": ["المستودع الافتراضي", "Default warehouse"],
  "purchase.warehouse": ["المستودع", "Warehouse"],
  "purchase.err.invalidWarehouse": ["المستودع المختار غير صالح", "The chosen warehouse is not valid"],
};

export function warehousePickerTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}
