// Texts of the purchase return screen: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "purchaseReturn.newTitle": ["مرتجع مشتريات جديد", "New purchase return"],
  "purchaseReturn.editTitle": ["تعديل مرتجع المشتريات", "Edit purchase return"],
  "purchaseReturn.detailTitle": ["مرتجع المشتريات", "Purchase return"],
  "purchaseReturn.sourceInvoice": ["فاتورة الشراء المرحّلة", "Posted purchase invoice"],
  "purchaseReturn.preview": ["عرض ما يمكن إرجاعه", "Show what can be returned"],
  "purchaseReturn.creditNoteNo": ["رقم إشعار الدائن من المورد", "Vendor credit note no."],
  "purchaseReturn.creditNoteDate": ["تاريخ إشعار الدائن", "Credit note date"],
  "purchaseReturn.creditNoteReason": ["سبب الإرجاع", "Reason for the return"],
  "purchaseReturn.reopenOrder": ["إعادة الكميات إلى أمر الشراء", "Give the quantities back to the purchase order"],
  "purchaseReturn.remaining": ["المتبقي للإرجاع", "Left to return"],
  "purchaseReturn.returnQty": ["كمية الإرجاع", "Quantity returned"],
  "purchaseReturn.noLines": ["لا يبقى في الفاتورة ما يمكن إرجاعه", "Nothing on the invoice is left to return"],
  "purchaseReturn.post": ["ترحيل المرتجع", "Post the return"],
  "purchaseReturn.unpost": ["إلغاء ترحيل المرتجع", "Unpost the return"],
  "purchaseReturn.cancel": ["إلغاء المرتجع", "Cancel the return"],
  "purchaseReturn.err.sourceInvoiceNotPosted": ["فاتورة الشراء غير مرحّلة", "The purchase invoice is not posted"],
  "purchaseReturn.err.purchaseInvoiceRequired": ["اختر فاتورة الشراء", "Choose the purchase invoice"],
  "purchaseReturn.err.invalidPurchaseInvoice": ["فاتورة الشراء غير موجودة", "The purchase invoice does not exist"],
  "purchaseReturn.err.creditNoteNoExists": ["رقم إشعار الدائن مسجل لهذا المورد", "The credit note number is already recorded for this vendor"],
  "purchaseReturn.err.creditNoteNoRequired": ["أدخل رقم إشعار الدائن", "Enter the credit note number"],
  "purchaseReturn.err.creditNoteDateRequired": ["أدخل تاريخ إشعار الدائن", "Enter the credit note date"],
  "purchaseReturn.err.creditNoteReasonRequired": ["أدخل سبب الإرجاع", "Enter the reason for the return"],
  "purchaseReturn.err.invalidCreditNoteType": ["نوع إشعار الدائن غير صالح", "The credit note type is not valid"],
  "purchaseReturn.err.invalidPurchaseInvoiceLine": ["السطر لا يتبع الفاتورة", "The line is not a line of the invoice"],
  "purchaseReturn.err.duplicatePurchaseInvoiceLine": ["سطر الفاتورة مكرر", "An invoice line is named twice"],
  "purchaseReturn.err.qtyExceedsRemaining": ["الكمية أكبر من المتبقي للإرجاع", "The quantity is above what is left to return"],
  "purchaseReturn.err.insufficientStock": ["الرصيد في المخزن لا يكفي", "The warehouse does not hold enough stock"],
  "purchaseReturn.err.vendorMismatch": ["المورد لا يطابق الفاتورة", "The vendor does not match the invoice"],
  "purchaseReturn.err.currencyMismatch": ["العملة لا تطابق الفاتورة", "The currency does not match the invoice"],
};

export function purchaseReturnTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}
