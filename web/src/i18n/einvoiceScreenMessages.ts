// Texts of the e-invoice parts of the sales screens: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "einvoice.column": ["الفاتورة الإلكترونية", "E-invoice"],
  "einvoice.retry": ["إعادة إرسال الفاتورة الإلكترونية", "Resend the e-invoice"],
  "einvoice.flush": ["إرسال المعلّق", "Send the pending ones"],
  "einvoice.flushed": ["أُرسل بنجاح: {ok}، تعذّر: {fail}", "Sent: {ok}, not sent: {fail}"],
  "einvoice.pending": ["الفواتير الإلكترونية المعلّقة", "Pending e-invoices"],
  "einvoice.pendingEmpty": ["لا فواتير معلّقة", "Nothing is pending"],
  "einvoice.provider": ["الجهة", "Authority"],
  "einvoice.engine": ["المرحلة الثانية لزاتكا", "ZATCA phase 2"],
  "einvoice.dryRun": ["تجريبي", "dry run"],
  "einvoice.status.none": ["لا يوجد", "None"],
  "einvoice.status.pending": ["معلّقة", "Pending"],
  "einvoice.status.submitted": ["مُرسلة", "Submitted"],
  "einvoice.status.valid": ["مقبولة", "Valid"],
  "einvoice.status.rejected": ["مرفوضة", "Rejected"],
  "einvoice.engine.notConfigured": ["غير مهيّأة", "not configured"],
  "einvoice.engine.certMissing": ["الشهادة مفقودة", "certificate missing"],
  "einvoice.engine.credInvalid": ["بيانات الاعتماد غير صالحة", "credentials not valid"],
  "einvoice.engine.ready": ["جاهزة", "ready"],
};

// Notes the stage and the submission store, and codes of the e-invoice
// routes.
const CODES: Record<string, [string, string]> = {
  etaRemotePending: ["بانتظار الإرسال إلى مصلحة الضرائب", "Waiting to be sent to the tax authority"],
  etaCredentialsMissing: ["بيانات اعتماد الفرع لدى مصلحة الضرائب ناقصة", "The branch's tax authority credentials are missing"],
  etaAuthFailed: ["تعذّر الدخول إلى مصلحة الضرائب", "Signing in to the tax authority failed"],
  etaCertMissing: ["شهادة التوقيع غير موجودة", "The signing certificate is missing"],
  etaSubmitRejected: ["رفضت مصلحة الضرائب المستند", "The tax authority refused the document"],
  etaSubmitNetworkError: ["تعذّر الاتصال بمصلحة الضرائب", "The tax authority could not be reached"],
  etaSignatureRequired: ["المستند يحتاج توقيعًا", "The document needs a signature"],
  etaUnsignedSubmitted: ["أُرسل المستند دون توقيع", "The document was sent unsigned"],
  zatcaPhase2RemotePending: ["بانتظار الإرسال إلى زاتكا", "Waiting to be sent to ZATCA"],
  zatcaSellerOrVatMissing: ["اسم البائع أو رقمه الضريبي ناقص", "The seller's name or VAT number is missing"],
  zatcaCreditNoteBillingReferenceMissing: ["لا رقم للفاتورة الأصلية للمرتجع", "The return has no original invoice number"],
  zatcaDebitNoteBillingReferenceMissing: ["لا رقم للفاتورة الأصلية للإشعار", "The debit note has no original invoice number"],
  zatcaPhase2Rejected: ["رفضت زاتكا الفاتورة", "ZATCA refused the invoice"],
  zatcaPhase2SubmitRejected: ["رفضت زاتكا الفاتورة", "ZATCA refused the invoice"],
  zatcaPhase2SubmitNetworkError: ["تعذّر الاتصال بزاتكا", "ZATCA could not be reached"],
  einvoiceStageRejected: ["الفرع لا يملك اسم بائع أو رقمًا ضريبيًا", "The branch has no seller name or VAT number"],
  eInvoiceNotRetryable: ["لا تحتاج هذه الفاتورة الإلكترونية إلى إعادة إرسال", "This e-invoice needs no resending"],
  invoiceNotPosted: ["الفاتورة غير مرحّلة", "The invoice is not posted"],
  documentNotPosted: ["المستند غير مرحّل", "The document is not posted"],
  txFailed: ["تعذّر بدء العملية", "The work could not start"],
  loadFailed: ["تعذّرت قراءة المستند", "The document could not be read"],
  commitFailed: ["تعذّر الحفظ", "The change could not be saved"],
  invalidId: ["رقم غير صالح", "The id is not valid"],
  notFound: ["غير موجود", "Not found"],
};

export const EINVOICE_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `einvoice.code.${c}`]));

export function einvoiceScreenTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries([...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`einvoice.code.${c}`, v] as const)].map(([k, v]) => [k, v[lang]]));
}
