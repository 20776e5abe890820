// Texts of the warehouses and reorder alerts screens: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "field.reorderAlerts": ["تنبيهات حد الطلب", "Reorder alerts"],
  "field.phone2": ["الهاتف 2", "Phone 2"],
  "field.countryId": ["رقم الدولة", "Country no."],
  "field.latitude": ["خط العرض", "Latitude"],
  "field.longitude": ["خط الطول", "Longitude"],
  "field.date": ["التاريخ", "Date"],
  "field.accountInventoryId": ["رقم حساب المخزون", "Inventory account no."],
  "stock.card.inventory": ["حساب المخزون", "Inventory account"],
  "stock.card.sales": ["حساب المبيعات", "Sales account"],
  "stock.card.costOfSales": ["حساب تكلفة المبيعات", "Cost of sales account"],
  "field.soldId": ["رقم حساب المبيعات", "Sales account no."],
  "field.differenceId": ["رقم حساب تكلفة المبيعات", "Cost of sales account no."],
  "field.keeperAccountId": ["رقم أمين المخزن", "Storekeeper no."],
  "field.item": ["الصنف", "Item"],
  "field.warehouse": ["المخزن", "Warehouse"],
  "field.onHand": ["الكمية المتاحة", "On hand"],
  "field.demand": ["حد الطلب", "Reorder level"],
  "stock.filterBranch": ["رقم الفرع", "Branch no."],
  "stock.filterLevel": ["المستوى", "Level"],
  "stock.levelAll": ["كل المستويات", "All levels"],
  "stock.levelRoots": ["المخازن الرئيسية فقط", "Top-level warehouses only"],
  "stock.filterApply": ["تطبيق", "Apply"],
  "stock.reorderCount": ["عدد التنبيهات", "Alerts"],
  "stock.err.invalidCountry": ["الدولة المختارة غير صالحة", "The chosen country is not valid"],
  "stock.err.invalidKeeper": ["أمين المخزن المختار غير صالح", "The chosen storekeeper is not valid"],
  "stock.err.invalidDate": ["التاريخ غير صالح", "The date is not valid"],
};

export function stockScreenTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}
