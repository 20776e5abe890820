// The payment method types as the server stores them, each with the key of
// its text on the screens.
export const PAY_TYPES: [value: string, key: string][] = [
  ["نقدي (Cash)", "cash"],
  ["بطاقات ائتمان (Credit Cards)", "creditCards"],
  ["تحويل بنكي (Bank Transfer)", "bankTransfer"],
  ["آجل (Credit)", "credit"],
  ["الدفع الإلكتروني (Online Payment)", "online"],
  ["شبكة / مدى (Point of Sale)", "pointOfSale"],
  ["بطاقة هدية (Gift Card)", "giftCard"],
  ["قسيمة (Voucher)", "voucher"],
  ["رصيد متجر (Store Credit)", "storeCredit"],
  ["خصم ولاء (Loyalty Discount)", "loyalty"],
];

export const payTypeKey = (stored: unknown): string => PAY_TYPES.find(([v]) => v === String(stored ?? "").trim())?.[1] ?? "";
