import { ListScreenConfig, listPage } from "./ListScreen";

// The server accepts no type or exactly one of these labels.
const TYPES = [
  "نقدي (Cash)",
  "بطاقات ائتمان (Credit Cards)",
  "تحويل بنكي (Bank Transfer)",
  "آجل (Credit)",
  "الدفع الإلكتروني (Online Payment)",
  "شبكة / مدى (Point of Sale)",
  "بطاقة هدية (Gift Card)",
  "قسيمة (Voucher)",
  "رصيد متجر (Store Credit)",
  "خصم ولاء (Loyalty Discount)",
];

const paymentMethods: ListScreenConfig = {
  testId: "payment-methods",
  path: "/v1/payment-methods",
  defaultSort: "txt",
  columns: [
    { key: "id", label: "field.id" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "type", label: "field.type", sort: "type" },
    { key: "branchTxt", label: "field.branch", sort: "branch" },
    { key: "bankAccountTxt", label: "field.bankAccountId" },
    { key: "isActive", label: "field.isActive", sort: "active", show: (r) => (r.isActive === false ? "✗" : "✓") },
  ],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { key: "type", label: "field.type", kind: "select", options: [{ value: "", label: "payMethod.type.none" }, ...TYPES.map((v) => ({ value: v, label: v }))] },
    { key: "branchId", label: "field.branchId", kind: "id" },
    { key: "bankAccountId", label: "field.bankAccountId", kind: "id" },
    { key: "accountCardId", label: "field.accountCardId", kind: "id" },
    { key: "cardTypeId", label: "field.cardTypeId", kind: "id" },
    { key: "costCenterId", label: "field.costCenterId", kind: "id" },
    { key: "currencyId", label: "field.currencyId", kind: "id" },
    { key: "exchangeRate", label: "field.rate", kind: "number" },
    { key: "commRate", label: "field.commRate", kind: "number" },
    { key: "fixedFee", label: "field.fixedFee", kind: "number" },
    { key: "minAmount", label: "field.minAmount", kind: "number" },
    { key: "maxAmount", label: "field.maxAmount", kind: "number" },
    { key: "notes", label: "field.notes" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "isDefault", label: "field.isDefault", kind: "bool" },
    { key: "showInSales", label: "field.showInSales", kind: "bool" },
  ],
  blank: { type: "", exchangeRate: 1, isActive: true, showInSales: true },
  codes: {
    invalidType: "payMethod.err.invalidType",
    bankAccountRequired: "payMethod.err.bankAccountRequired",
    accountCardRequired: "payMethod.err.accountCardRequired",
    cardTypeRequired: "payMethod.err.cardTypeRequired",
    invalidBranch: "list.err.invalidBranch",
    invalidAccountCard: "list.err.invalidAccountCard",
    invalidCostCenter: "list.err.invalidCostCenter",
    invalidCurrency: "list.err.invalidReference",
    invalidBank: "list.err.invalidReference",
    invalidBankAccount: "list.err.invalidReference",
    invalidCardType: "list.err.invalidReference",
  },
};

export const PaymentMethodsPage = listPage(paymentMethods);
