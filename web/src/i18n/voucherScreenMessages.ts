// Texts of the receipt and payment voucher screens: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "voucher.receipt.newTitle": ["سند قبض جديد", "New receipt voucher"],
  "voucher.receipt.editTitle": ["تعديل سند القبض", "Edit the receipt voucher"],
  "voucher.receipt.detailTitle": ["سند القبض", "Receipt voucher"],
  "voucher.payment.newTitle": ["سند صرف جديد", "New payment voucher"],
  "voucher.payment.editTitle": ["تعديل سند الصرف", "Edit the payment voucher"],
  "voucher.payment.detailTitle": ["سند الصرف", "Payment voucher"],
  "voucher.documentNo": ["رقم السند", "Voucher no."],
  "voucher.autoNumber": ["يُرقّم تلقائيًا", "Numbered automatically"],
  "voucher.docDate": ["التاريخ", "Date"],
  "voucher.customer": ["العميل", "Customer"],
  "voucher.vendor": ["المورد", "Vendor"],
  "voucher.branch": ["الفرع", "Branch"],
  "voucher.currency": ["العملة", "Currency"],
  "voucher.status": ["الحالة", "Status"],
  "voucher.total": ["المبلغ", "Amount"],
  "voucher.payLines": ["طرق الدفع", "Pay lines"],
  "voucher.method": ["طريقة الدفع", "Payment method"],
  "voucher.amount": ["المبلغ", "Amount"],
  "voucher.account": ["الحساب", "Account"],
  "voucher.chequeNo": ["رقم الشيك", "Cheque no."],
  "voucher.addLine": ["إضافة طريقة دفع", "Add a pay line"],
  "voucher.removeLine": ["حذف", "Remove"],
  "voucher.allocations": ["الفواتير المسددة", "Invoices settled"],
  "voucher.invoice": ["الفاتورة", "Invoice"],
  "voucher.openBalance": ["المتبقي", "Open balance"],
  "voucher.allocate": ["المبلغ المخصص", "Allocated"],
  "voucher.paid": ["إجمالي المدفوع", "Paid in total"],
  "voucher.allocated": ["إجمالي المخصص", "Allocated in total"],
  "voucher.post": ["ترحيل السند", "Post the voucher"],
  "voucher.cancel": ["إلغاء السند", "Cancel the voucher"],
  "voucher.close": ["إغلاق", "Close"],
  "voucher.status.draft": ["مسودة", "Draft"],
  "voucher.status.posted": ["مرحّل", "Posted"],
  "voucher.status.cancelled": ["ملغى", "Cancelled"],
  "voucher.err.customerRequired": ["اختر العميل", "Choose the customer"],
  "voucher.err.vendorRequired": ["اختر المورد", "Choose the vendor"],
  "voucher.err.branchRequired": ["اختر الفرع", "Choose the branch"],
  "voucher.err.currencyRequired": ["اختر العملة", "Choose the currency"],
  "voucher.err.payLinesRequired": ["أضف طريقة دفع واحدة على الأقل", "Add at least one pay line"],
  "voucher.err.allocLinesRequired": ["خصص المبلغ لفاتورة واحدة على الأقل", "Allocate to at least one invoice"],
  "voucher.err.paymentAllocationMismatch": ["المدفوع لا يساوي المخصص", "The amount paid differs from the amount allocated"],
  "voucher.err.amountExceedsOpenBalance": ["المبلغ أكبر من المتبقي على الفاتورة", "The amount is above what the invoice still owes"],
  "voucher.err.sourceInvoiceNotPosted": ["الفاتورة غير مرحّلة", "The invoice is not posted"],
  "voucher.err.documentLocked": ["السند مرحّل أو ملغى ولا يمكن تغييره", "The voucher is posted or cancelled and cannot change"],
  "voucher.err.invalidStatus": ["لا يمكن ترحيل سند بهذه الحالة", "A voucher in this status cannot be posted"],
  "voucher.err.concurrentModification": ["غيّر مستخدم آخر السند، أعد فتحه", "Someone else changed the voucher; open it again"],
  "voucher.err.recordLocked": ["السجل قيد الاستخدام، حاول مجددًا", "The record is in use; try again"],
  "voucher.err.customerAccountRequired": ["العميل بلا حساب في الدليل", "The customer has no ledger account"],
  "voucher.err.vendorAccountRequired": ["المورد بلا حساب في الدليل", "The vendor has no ledger account"],
  "voucher.err.sourceGlRequired": ["طريقة الدفع بلا حساب في الدليل", "The payment method has no ledger account"],
  "voucher.err.commissionGlRequired": ["العمولة بلا حساب في الدليل", "The commission has no ledger account"],
  "voucher.err.commissionTaxGlRequired": ["ضريبة العمولة بلا حساب في الدليل", "The commission tax has no ledger account"],
  "voucher.err.invalidBankIn": ["العمولة أكبر من المبلغ", "The commission is above the amount"],
  "voucher.err.invalidExchangeRate": ["سعر الصرف غير صالح", "The exchange rate is not valid"],
  "voucher.err.usePostOrCancelEndpoint": ["استخدم الترحيل أو الإلغاء لتغيير الحالة", "Post or cancel to change the status"],
};

export function voucherScreenTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}

// The server's codes the voucher screens translate.
export const VOUCHER_CODES: Record<string, string> = Object.fromEntries(
  Object.keys(TEXTS)
    .filter((k) => k.startsWith("voucher.err."))
    .map((k) => [k.slice("voucher.err.".length), k]),
);
