import { ListScreenConfig, listPage } from "../ListScreen";
import { PAY_TYPES } from "../payTypes";
import { pickers } from "../recordPickers";

// Codes of the payment-method routes and their texts.
export const PAYMENT_METHOD_CODES: Record<string, string> = {
  invalidType: "payMethod.err.invalidType",
  bankAccountRequired: "payMethod.err.bankAccountRequired",
  accountCardRequired: "payMethod.err.accountCardRequired",
  cardTypeRequired: "payMethod.err.cardTypeRequired",
  invalidBranch: "list.err.invalidBranch",
  invalidAccountCard: "list.err.invalidAccountCard",
  invalidCostCenter: "list.err.invalidCostCenter",
  invalidCurrency: "payMethod.err.invalidCurrency",
  invalidBank: "payMethod.err.invalidBank",
  invalidBankAccount: "payMethod.err.invalidBankAccount",
  invalidCardType: "payMethod.err.invalidCardType",
};

const paymentMethods: ListScreenConfig = {
  testId: "payment-methods",
  path: "/v1/payment-methods",
  defaultSort: "txt",
  columns: [
    { key: "id", label: "field.id" },
    { key: "txt", label: "field.txt", sort: "txt" },
    // The list shows the type as stored; the editor's choices are in the screen's language.
    { key: "type", label: "field.type", sort: "type" },
    { key: "branchTxt", label: "field.branch", sort: "branch" },
    { key: "bankAccountTxt", label: "payMethod.cashBox" },
    { key: "isActive", label: "field.isActive", sort: "active", show: (r) => (r.isActive === false ? "✗" : "✓") },
  ],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { key: "type", label: "field.type", kind: "select", options: [{ value: "", label: "payMethod.type.none" }, ...PAY_TYPES.map(([v, k]) => ({ value: v, label: `payMethod.type.${k}` }))] },
    { key: "branchId", label: "field.branch", kind: "id", control: pickers.branch },
    { key: "bankAccountId", label: "payMethod.cashBox", kind: "id", control: pickers.bankAccount },
    { key: "accountCardId", label: "payMethod.accountCard", kind: "id", control: pickers.accountCard },
    { key: "cardTypeId", label: "payMethod.cardType", kind: "id", control: pickers.cardType },
    { key: "costCenterId", label: "payMethod.costCenter", kind: "id", control: pickers.costCenter },
    { key: "currencyId", label: "field.currency", kind: "id", control: pickers.currency },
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
  codes: PAYMENT_METHOD_CODES,
};

export const PaymentMethodsPage = listPage(paymentMethods);
