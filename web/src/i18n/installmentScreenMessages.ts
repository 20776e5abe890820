// Texts of the sales installments screen: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "installment.invoice": ["الفاتورة", "Invoice"],
  "installment.customer": ["العميل", "Customer"],
  "installment.dueDate": ["تاريخ الاستحقاق", "Due"],
  "installment.amount": ["القسط", "Amount"],
  "installment.paid": ["المدفوع", "Paid"],
  "installment.remaining": ["المتبقي", "Remaining"],
  "installment.status": ["الحالة", "Status"],
  "installment.pay": ["سداد", "Pay"],
  "installment.payTitle": ["سداد قسط", "Pay an installment"],
  "installment.payAmount": ["المبلغ", "Amount paid"],
  "installment.paymentMethod": ["طريقة الدفع", "Payment method"],
  "installment.note": ["ملاحظة", "Note"],
  "installment.save": ["تسجيل السداد", "Record the payment"],
  "installment.cancel": ["إلغاء", "Cancel"],
  "installment.receipt": ["سند القبض", "Receipt"],
  "installment.refresh": ["تحديث", "Refresh"],
  "installment.notifyDue": ["تذكير المستحق اليوم", "Remind today's dues"],
  "installment.queued": ["تذكيرات أُرسلت", "Reminders queued"],
  "installment.none": ["لا أقساط", "No installments"],
  "installment.status.open": ["مفتوح", "Open"],
  "installment.status.overdue": ["متأخر", "Overdue"],
  "installment.status.paid": ["مدفوع", "Paid"],
};

// The codes of the installment routes.
const CODES: Record<string, [string, string]> = {
  notFound: ["القسط غير موجود", "The installment was not found"],
  invalidAmount: ["المبلغ غير صالح", "The amount is not valid"],
  invalidSalesInvoice: ["الفاتورة غير مرحّلة", "The invoice is not posted"],
  customerRequired: ["الفاتورة بلا عميل", "The invoice has no customer"],
  alreadyPaid: ["القسط مدفوع", "The installment is already paid"],
  invalidPartialAmount: ["المبلغ أكبر من المتبقي من القسط", "The amount is more than the installment still owes"],
  paymentMethodRequired: ["اختر طريقة الدفع", "Choose the payment method"],
  invalidPaymentMethod: ["طريقة الدفع غير صالحة", "The payment method is not valid"],
  branchRequired: ["اختر فرع الجلسة أولًا", "Choose the session's branch first"],
  currencyRequired: ["لا عملة معرّفة", "No currency is defined"],
  collectSyncFailed: ["رُحّل السند ولم يُحدَّث القسط", "The receipt was posted but the installment was not updated"],
};

export const INSTALLMENT_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `installment.err.${c}`]));

export function installmentScreenTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries([...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`installment.err.${c}`, v] as const)].map(([k, v]) => [k, v[lang]]));
}
