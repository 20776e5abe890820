// Texts of the payment methods and items screens: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "list.suggest": ["اقتراح", "Suggest"],
  "field.currencyId": ["رقم العملة", "Currency no."],
  "field.bankAccountId": ["رقم الحساب البنكي أو الصندوق", "Bank account / cash box no."],
  "field.cardTypeId": ["رقم نوع البطاقة", "Card type no."],
  "field.commRate": ["نسبة العمولة", "Commission rate"],
  "field.fixedFee": ["رسوم ثابتة", "Fixed fee"],
  "field.minAmount": ["أقل مبلغ", "Minimum amount"],
  "field.maxAmount": ["أعلى مبلغ", "Maximum amount"],
  "field.isDefault": ["افتراضي", "Default"],
  "field.showInSales": ["يظهر في المبيعات", "Shown in sales"],
  "field.unit": ["الوحدة", "Unit"],
  "field.barcode": ["الباركود", "Barcode"],
  "field.salePrice": ["سعر البيع", "Sale price"],
  "field.buyPrice": ["سعر الشراء", "Buy price"],
  "field.group": ["المجموعة", "Group"],
  "payMethod.type.none": ["بدون نوع", "No type"],
  "payMethod.err.invalidType": ["نوع طريقة الدفع غير صالح", "The payment method type is not valid"],
  "payMethod.err.bankAccountRequired": ["اختر الحساب البنكي أو الصندوق لهذا النوع", "Choose the bank account or cash box for this type"],
  "payMethod.err.accountCardRequired": ["اختر الحساب لهذا النوع", "Choose the account for this type"],
  "payMethod.err.cardTypeRequired": ["اختر نوع البطاقة لهذا النوع", "Choose the card type for this type"],
  "item.err.invalidGroup": ["مجموعة الصنف غير صالحة", "The item group is not valid"],
  "item.err.invalidTax": ["الضريبة المختارة غير صالحة", "The chosen tax is not valid"],
  "item.err.invalidWarehouse": ["المستودع المختار غير صالح", "The chosen warehouse is not valid"],
};

export function tenderItemTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}
