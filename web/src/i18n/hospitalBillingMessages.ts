// Texts of the hospital's billing screens (deposits, emergency visits, care
// packages, insurance shares) and their server codes: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "hbill.deposits": ["التأمينات النقدية", "Deposits"],
  "hbill.amount": ["المبلغ", "Amount"],
  "hbill.notes": ["ملاحظات", "Notes"],
  "hbill.status": ["الحالة", "Status"],
  "hbill.receipt": ["سند القبض", "Receipt"],
  "hbill.applyNow": ["خصم من الفاتورة فوراً", "Apply at once"],
  "hbill.collect": ["تحصيل بسند قبض", "Collect with a receipt"],
  "hbill.method": ["طريقة الدفع", "Payment method"],
  "hbill.sourceBankAccountId": ["الحساب المصدر", "Source account"],
  "hbill.instrumentRef": ["مرجع الدفع", "Payment reference"],
  "hbill.chequeNo": ["رقم الشيك", "Cheque number"],
  "hbill.chequeDate": ["تاريخ الشيك", "Cheque date"],
  "hbill.walletCode": ["كود المحفظة", "Wallet code"],
  "hbill.takeDeposit": ["استلام تأمين", "Take the deposit"],
  "hbill.apply": ["خصم", "Apply"],
  "hbill.dischargeConfirm": ["تأكيد خروج المريض", "Confirm the discharge"],
  "hbill.heldDeposits": ["تأمينات محتجزة لم تخصم", "Deposits held and not applied"],
  "hbill.applyOnDischarge": ["خصم التأمينات المحتجزة من فاتورة الإقامة", "Apply the held deposits to the stay's invoice"],
  "hbill.noHeldDeposits": ["لا تأمينات محتجزة", "No deposits held"],
  "hbill.dischargeYes": ["تأكيد الخروج", "Discharge"],
  "hbill.insurance": ["حصة جهة التعاقد", "Insurance share"],
  "hbill.contractEntity": ["جهة التعاقد", "Contract entity"],
  "hbill.percent": ["النسبة %", "Percent"],
  "hbill.saveShare": ["حفظ الحصة", "Save the share"],
  "hbill.contractInvoice": ["فاتورة جهة التعاقد", "Contract invoice"],
  "hbill.package": ["باقة الرعاية", "Care package"],
  "hbill.applyPackage": ["تطبيق الباقة", "Apply the package"],
  "hbill.packages": ["باقات الرعاية", "Care packages"],
  "hbill.code": ["الكود", "Code"],
  "hbill.txt": ["الاسم", "Name"],
  "hbill.lines": ["البنود", "Lines"],
  "hbill.lineKind": ["نوع البند", "Line kind"],
  "hbill.qty": ["الكمية", "Quantity"],
  "hbill.addLine": ["إضافة بند", "Add a line"],
  "hbill.savePackage": ["حفظ الباقة", "Save the package"],
  "hbill.er.patient": ["المريض", "Patient"],
  "hbill.er.doctor": ["الطبيب", "Doctor"],
  "hbill.er.triage": ["درجة الفرز", "Triage level"],
  "hbill.er.arrivedAt": ["وقت الوصول", "Arrived at"],
  "hbill.er.episode": ["رقم الزيارة", "Visit episode"],
  "hbill.er.new": ["زيارة طوارئ جديدة", "New emergency visit"],
  "hbill.er.setStatus": ["تغيير الحالة", "Change the status"],
  "hbill.er.service": ["الخدمة", "Service"],
  "hbill.er.addService": ["إضافة خدمة", "Add the service"],
  "hbill.er.save": ["حفظ", "Save"],
  "hbill.er.status.Open": ["مفتوحة", "Open"],
  "hbill.er.status.Triage": ["فرز", "Triage"],
  "hbill.er.status.InCare": ["تحت الرعاية", "In care"],
  "hbill.er.status.Done": ["منتهية", "Done"],
  "hbill.er.status.Cancelled": ["ملغاة", "Cancelled"],
};

const CODES: Record<string, [string, string]> = {
  invalidBody: ["البيانات غير مكتملة", "The form is incomplete"],
  paymentMethodRequired: ["اختر طريقة الدفع", "Choose the payment method"],
  episodeRequired: ["الزيارة مطلوبة", "The visit episode is required"],
  customerRequired: ["المريض مطلوب", "The patient is required"],
  depositNotHeld: ["التأمين ليس محتجزاً", "The deposit is not held"],
  insuranceShareRequired: ["لا توجد حصة لجهة تعاقد", "No contract entity's share is saved"],
  noInsuranceAmount: ["لا يوجد مبلغ للحصة", "The share has no amount"],
  codeExists: ["هذا الكود مستخدم لباقة أخرى", "Another package has this code"],
  erClosed: ["زيارة الطوارئ مغلقة", "The emergency visit is closed"],
  invalidStatus: ["حالة غير صالحة", "Not a valid status"],
  branchRequired: ["الفرع مطلوب", "The branch is required"],
  currencyRequired: ["لا توجد عملة", "No currency is set up"],
};

export const HBILL_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `hbill.err.${c}`]));

export function hospitalBillingTexts(lang: 0 | 1): Record<string, string> {
  const all: [string, [string, string]][] = [
    ...Object.entries(TEXTS),
    ...Object.entries(CODES).map(([c, v]) => [`hbill.err.${c}`, v] as [string, [string, string]]),
  ];
  return Object.fromEntries(all.map(([k, v]) => [k, v[lang]]));
}
