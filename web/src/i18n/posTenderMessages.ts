// Texts of the till's tender (cash handed over, change, a sale on the
// customer's credit) and of the cart's tax: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "pos.cashTendered": ["المبلغ المدفوع", "Cash handed over"],
  "pos.change": ["الباقي", "Change"],
  "pos.tenderedShort": ["المبلغ المدفوع أقل من المطلوب نقدًا", "The cash handed over is less than what is due in cash"],
  "pos.lineTax": ["الضريبة", "Tax"],
  "pos.taxTotal": ["إجمالي الضريبة", "Total tax"],
  "pos.creditSale": ["بيع آجل", "Sale on credit"],
  "pos.creditCustomer": ["العميل", "Customer"],
  "pos.payCredit": ["بيع آجل على حساب العميل", "Sell on the customer's account"],
  "pos.creditNeedsCustomer": ["اختر العميل للبيع الآجل", "Pick the customer of the sale on credit"],
  "pos.creditNeedsGrant": ["العميل بلا حد ائتمان: البيع الآجل يحتاج موافقة مشرف", "The customer has no credit limit: a sale on credit needs a supervisor"],
  "pos.creditSupervisorReason": ["بيع آجل لعميل بلا حد ائتمان", "Sale on credit to a customer without a credit limit"],
  "pos.sessionWarehouse": ["الصندوق مفتوح على مستودع الجلسة: {name}", "The register is open on the session's warehouse: {name}"],
};

export function posTenderTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}
