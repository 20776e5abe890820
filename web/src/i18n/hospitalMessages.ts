// Texts of the ward's and the operating room's screens and their server
// codes: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "hospital.room": ["الغرفة", "Room"],
  "hospital.bed": ["السرير", "Bed"],
  "hospital.kind": ["النوع", "Kind"],
  "hospital.status": ["الحالة", "Status"],
  "hospital.patient": ["المريض", "Patient"],
  "hospital.dailyRate": ["سعر الإقامة", "Room rate"],
  "hospital.billingMode": ["طريقة الاحتساب", "Billing mode"],
  "hospital.billingMode.Daily": ["يومي", "Daily"],
  "hospital.billingMode.Hourly": ["بالساعة", "Hourly"],
  "hospital.hours": ["الساعات", "Hours"],
  "hospital.companionAmount": ["رسوم المرافق", "Companion charge"],
  "hospital.companionNotes": ["ملاحظات المرافق", "Companion notes"],
  "hospital.admitAt": ["تاريخ الدخول", "Admitted at"],
  "hospital.dischargeAt": ["تاريخ الخروج", "Discharged at"],
  "hospital.admit": ["إدخال مريض", "Admit a patient"],
  "hospital.transfer": ["نقل إلى غرفة", "Transfer to a room"],
  "hospital.transferCharge": ["فرق النقل", "Transfer charge"],
  "hospital.cashRefund": ["رد نقدي للفرق", "Refund the difference in cash"],
  "hospital.paymentMethod": ["طريقة الدفع", "Payment method"],
  "hospital.doTransfer": ["نقل", "Transfer"],
  "hospital.discharge": ["خروج المريض", "Discharge"],
  "hospital.done": ["تم", "Done"],
  "hospital.episode": ["رقم الزيارة", "Visit episode"],
  "hospital.operation": ["العملية", "Operation"],
  "hospital.orRoom": ["غرفة العمليات", "Operating room"],
  "hospital.surgeon": ["الجراح", "Surgeon"],
  "hospital.scheduledAt": ["موعد العملية", "Scheduled at"],
  "hospital.amount": ["الأتعاب", "Fee"],
  "hospital.complete": ["إتمام العملية", "Complete the case"],
  "hospital.invoiceFailed": ["لم تصدر الفاتورة", "No invoice was issued"],
  "hospital.occupancy": ["الإشغال", "Occupancy"],
  "hospital.beds": ["الأسرة", "Beds"],
  "hospital.noBuilding": ["بدون مبنى", "No building"],
  "hospital.free": ["فارغة", "Free"],
  "hospital.approvedTotal": ["المعتمد غير المفوتر", "Approved, not invoiced"],
  "hospital.supply": ["مستلزم", "Supply"],
  "hospital.qty": ["الكمية", "Quantity"],
  "hospital.unitPrice": ["السعر", "Unit price"],
  "hospital.addSupply": ["إضافة مستلزم", "Add supply"],
  "hospital.manualOnly": ["المستلزمات اليدوية فقط", "Hand-made supplies only"],
  "hospital.issueInvoice": ["إصدار الفاتورة", "Issue the invoice"],
};

const CODES: Record<string, [string, string]> = {
  codeExists: ["هذا الكود مستخدم لسرير آخر", "Another bed has this code"],
  notAdmitted: ["المريض ليس مقيماً", "The patient is not admitted"],
  episodeRequired: ["الزيارة مطلوبة", "The visit episode is required"],
  invalidEpisode: ["الزيارة غير موجودة", "No such visit episode"],
  alreadyCompleted: ["العملية منتهية بالفعل", "The case is already completed"],
  invoiceFailed: ["تعذر إصدار فاتورة الزيارة", "The episode invoice could not be issued"],
  warehouseRequired: ["لا يوجد مخزن افتراضي للفرع", "The branch has no default warehouse"],
  noApprovedCharges: ["لا توجد رسوم معتمدة للفوترة", "No approved charges to invoice"],
  paymentMethodRequired: ["اختر طريقة الدفع", "Choose the payment method"],
  alreadyInvoiced: ["السطر مفوتر بالفعل", "The line is already invoiced"],
  cannotDeleteSystemCharge: ["لا يحذف إلا المستلزم اليدوي", "Only a hand-made supply can be removed"],
  lineKindRequired: ["نوع السطر مطلوب", "The line kind is required"],
  creditOnlyCannotInvoice: ["الرصيد دائن فقط", "Only credits: nothing to invoice"],
  manualChargeTxtRequired: ["نص الرسم مطلوب", "The charge needs a text"],
  bedOccupied: ["السرير مشغول بمريض مقيم", "A patient occupies the bed"],
  invalidBed: ["السرير غير موجود أو محذوف", "No such bed, or it is retired"],
  surgicalCaseRequired: ["حدد العملية الجراحية", "Choose the surgical case"],
  invalidStatus: ["حالة غير صالحة", "Not a valid status"],
  invalidDate: ["التاريخ بصيغة سنة-شهر-يوم", "Dates are year-month-day"],
};

export const HOSPITAL_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `hospital.err.${c}`]));

export function hospitalTexts(lang: 0 | 1): Record<string, string> {
  const all: [string, [string, string]][] = [
    ...Object.entries(TEXTS),
    ...Object.entries(CODES).map(([c, v]) => [`hospital.err.${c}`, v] as [string, [string, string]]),
  ];
  return Object.fromEntries(all.map(([k, v]) => [k, v[lang]]));
}
