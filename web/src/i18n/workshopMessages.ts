// Texts of the workshop screens and the codes of the workshop routes:
// [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "ws.customer": ["العميل", "Customer"],
  "ws.serial": ["الرقم التسلسلي", "Serial"],
  "ws.type": ["نوع الجهاز", "Device type"],
  "ws.deviceModel": ["موديل الجهاز", "Device model"],
  "ws.company": ["الشركة المصنعة", "Maker"],
  "ws.model": ["الموديل", "Model"],
  "ws.warrantyKind": ["نوع الضمان", "Warranty"],
  "ws.warranty.None": ["بدون ضمان", "No warranty"],
  "ws.warranty.AgentWarranty": ["ضمان الوكيل", "Agent warranty"],
  "ws.warranty.ShopWarranty": ["ضمان المحل", "Shop warranty"],
  "ws.warrantyStartsAt": ["بداية الضمان", "Warranty from"],
  "ws.warrantyEndsAt": ["نهاية الضمان", "Warranty until"],
  "ws.agentWarrantyStartsAt": ["بداية ضمان الوكيل", "Agent warranty from"],
  "ws.agentWarrantyEndsAt": ["نهاية ضمان الوكيل", "Agent warranty until"],
  "ws.agentWarrantySource": ["مصدر ضمان الوكيل", "Agent warranty source"],
  "ws.shopWarrantyStartsAt": ["بداية ضمان المحل", "Shop warranty from"],
  "ws.shopWarrantyEndsAt": ["نهاية ضمان المحل", "Shop warranty until"],
  "ws.shopWarrantySource": ["مصدر ضمان المحل", "Shop warranty source"],
  "ws.shopWarrantySalesInvoiceId": ["رقم فاتورة الضمان", "Warranty invoice number"],
  "ws.agentParty": ["الوكيل", "Agent"],
  "ws.receiptNo": ["رقم الإيصال", "Receipt"],
  "ws.device": ["الجهاز", "Device"],
  "ws.status": ["الحالة", "Status"],
  "ws.receivedAt": ["تاريخ الاستلام", "Received"],
  "ws.problem": ["وصف العطل", "Fault"],
  "ws.estimatedCost": ["التكلفة التقديرية", "Estimate"],
  "ws.depositAmount": ["العربون", "Deposit"],
  "ws.paymentMethod": ["طريقة الدفع", "Payment method"],
  "ws.notes": ["ملاحظات", "Notes"],
};

// The codes of the workshop routes.
const CODES: Record<string, [string, string]> = {
  serialRequired: ["الرقم التسلسلي مطلوب (3 أحرف على الأقل)", "A serial of at least 3 characters is required"],
  serialExists: ["الرقم التسلسلي مسجل لجهاز آخر", "Another device has this serial"],
  customerRequired: ["اختر العميل", "Choose the customer"],
  customerDeviceRequired: ["اختر الجهاز", "Choose the device"],
  customerDeviceInUse: ["الجهاز مرتبط بطلبات صيانة", "The device has repair requests"],
  customerDeviceCustomerLocked: ["لا يمكن نقل جهاز له طلبات صيانة إلى عميل آخر", "A device with repair requests cannot move to another customer"],
  customerDeviceMismatch: ["الجهاز لا يخص هذا العميل", "The device belongs to another customer"],
  invalidCompany: ["الشركة المصنعة غير موجودة", "The maker does not exist"],
  invalidAgentPartyAccount: ["الوكيل غير موجود", "The agent does not exist"],
  invalidWarrantyKind: ["نوع الضمان غير صالح", "The warranty kind is not valid"],
  agentWarrantyEndRequired: ["تاريخ نهاية ضمان الوكيل مطلوب", "The agent warranty needs an end date"],
  warrantyStartAfterEnd: ["بداية الضمان بعد نهايته", "The warranty starts after it ends"],
  shopWarrantyProofRequired: ["ضمان المحل يحتاج تاريخ نهاية أو فاتورة مرحّلة", "The shop warranty needs an end date or a posted invoice"],
  shopWarrantyInvoiceCustomerMismatch: ["فاتورة الضمان لعميل آخر", "The warranty invoice is another customer's"],
  branchRequired: ["يجب أن يكون المستخدم في فرع", "The user must work in a branch"],
  visitAddressRequired: ["عنوان الزيارة مطلوب", "The visit address is required"],
  paymentMethodRequired: ["اختر طريقة دفع العربون", "Choose the deposit's payment method"],
  depositNotAllowedForWarranty: ["لا عربون على جهاز في الضمان", "No deposit on a repair under warranty"],
  depositRequiresPaidMethod: ["العربون يحتاج طريقة دفع مدفوعة وليست آجلة", "The deposit needs a paid method, not on account"],
  requestNotEditable: ["لا يعدل الطلب بعد إرساله للفني", "The request cannot change after dispatch"],
  quoteLocked: ["التكلفة المؤكدة لا تتغير إلا بصلاحية التعديل", "A confirmed estimate changes only with the adjust right"],
};

export const WORKSHOP_CODES: Record<string, string> = Object.fromEntries(
  Object.keys(CODES).map((c) => [c, `ws.err.${c}`]),
);

export function workshopTexts(lang: 0 | 1): Record<string, string> {
  const all: [string, [string, string]][] = [
    ...Object.entries(TEXTS),
    ...Object.entries(CODES).map(([c, v]) => [`ws.err.${c}`, v] as [string, [string, string]]),
  ];
  return Object.fromEntries(all.map(([k, v]) => [k, v[lang]]));
}
