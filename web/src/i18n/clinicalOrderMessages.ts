// Texts of the pharmacy's and the lab desk's order screens and their server
// codes: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "orders.patient": ["المريض", "Patient"],
  "orders.kind": ["النوع", "Kind"],
  "orders.status": ["الحالة", "Status"],
  "orders.episode": ["الزيارة", "Visit episode"],
  "orders.new": ["طلب جديد", "New order"],
  "orders.notes": ["ملاحظات", "Notes"],
  "orders.create": ["إنشاء الطلب", "Create the order"],
  "orders.item": ["الدواء", "Drug"],
  "orders.qty": ["الكمية", "Quantity"],
  "orders.dispensed": ["المصروف", "Dispensed"],
  "orders.unitPrice": ["السعر", "Unit price"],
  "orders.dose": ["الجرعة", "Dose"],
  "orders.now": ["الكمية الآن", "Quantity now"],
  "orders.dispense": ["صرف", "Dispense"],
  "orders.dispenseAll": ["صرف الكل", "Dispense all"],
  "orders.return": ["إرجاع", "Return"],
  "orders.addLine": ["إضافة دواء", "Add a drug"],
  "orders.add": ["إضافة", "Add"],
  "orders.allStatuses": ["كل الحالات", "All statuses"],
  "orders.collect": ["سحب العينة", "Collect"],
  "orders.saveResults": ["حفظ النتائج", "Save the results"],
  "orders.approve": ["اعتماد", "Approve"],
  "orders.addTest": ["إضافة فحص", "Add a test"],
  "orders.submit": ["إرسال الطلبات", "Submit orders"],
  "orders.submitted": ["أرسلت الطلبات", "Orders submitted"],
};

const CODES: Record<string, [string, string]> = {
  patientRequired: ["اختر المريض", "Choose the patient"],
  invalidPatient: ["المريض غير موجود", "No such patient"],
  itemRequired: ["اختر الدواء", "Choose the drug"],
  orderClosed: ["الطلب مصروف أو مغلق", "The order is dispensed or closed"],
  lineFullyDispensed: ["السطر مصروف بالكامل", "The line is fully dispensed"],
  qtyBelowDispensed: ["الكمية أقل من المصروف", "The quantity is below what was dispensed"],
  concurrentDispense: ["تغير الطلب أثناء العملية، أعد المحاولة", "The order changed meanwhile; try again"],
  alreadyDispensed: ["الطلب مصروف بالفعل", "The order is already dispensed"],
  episodeRequired: ["الطلب بلا زيارة", "The order has no visit episode"],
  nothingToDispense: ["لا شيء للصرف", "Nothing to dispense"],
  nothingToReturn: ["لا شيء للإرجاع", "Nothing to return"],
  warehouseRequired: ["لا يوجد مخزن افتراضي للفرع", "The branch has no default warehouse"],
  insufficientStock: ["الرصيد غير كاف", "Not enough stock"],
  invalidKind: ["نوع الطلب غير معروف", "Unknown order kind"],
  serviceRequired: ["اختر الفحص", "Choose the test"],
  orderNotEditable: ["لا يمكن تعديل الطلب في حالته", "The order cannot take tests in its status"],
  alreadyApproved: ["الطلب معتمد", "The order is approved"],
  linesRequired: ["لا توجد نتائج", "No results were given"],
  labComponentsIncomplete: ["أكمل قيم مكونات الفحص", "Fill every component of the test"],
};

export const CLINICAL_ORDER_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `orders.err.${c}`]));

export function clinicalOrderTexts(lang: 0 | 1): Record<string, string> {
  const all: [string, [string, string]][] = [...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`orders.err.${c}`, v] as [string, [string, string]])];
  return Object.fromEntries(all.map(([k, v]) => [k, v[lang]]));
}
