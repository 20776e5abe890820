import { t } from "../../i18n/translate";
import { ListScreenConfig, listPage, Row } from "../ListScreen";
import { pickers } from "../recordPickers";

const id = { key: "id", label: "field.id" };
const code = { key: "code", label: "field.code", sort: "code" };
const txt = { key: "txt", label: "field.txt", sort: "txt" };
const active = { key: "isActive", label: "field.isActive", kind: "bool" as const };

const accountCards: ListScreenConfig = {
  testId: "account-cards",
  path: "/v1/account-cards",
  defaultSort: "code",
  columns: [code, txt, { key: "type", label: "field.type", sort: "type", show: (r) => (r.type ? t(`accountCard.type.${r.type}`) : "") }, { key: "mainParentTxt", label: "field.parent" }],
  fields: [
    { key: "code", label: "field.code" },
    { key: "txt", label: "field.txt" },
    { key: "type", label: "field.type", kind: "select", options: ["normal", "aggregate", "detail"].map((v) => ({ value: v, label: `accountCard.type.${v}` })) },
    { key: "mainParentId", label: "field.mainParentId", kind: "id", control: pickers.mainParentCard },
    { key: "endParentId", label: "field.endParentId", kind: "id", control: pickers.endParentCard },
    { key: "costCenterId", label: "field.costCenterId", kind: "id", control: pickers.costCenter },
    { key: "taxNumber", label: "field.taxNumber" },
    { key: "description", label: "field.description" },
    active,
  ],
  blank: { type: "normal", isActive: true },
  codes: {
    invalidMainParent: "list.err.invalidParent",
    invalidEndParent: "list.err.invalidParent",
    invalidAccountCardParent: "list.err.invalidParent",
    parentMustBeAggregate: "accountCard.parentMustBeAggregate",
    managedAccountCard: "accountCard.managed",
    invalidCostCenter: "list.err.invalidCostCenter",
  },
};

const costCenters: ListScreenConfig = {
  testId: "cost-centers",
  path: "/v1/cost-centers",
  defaultSort: "txt",
  columns: [id, txt, { key: "type", label: "field.type", sort: "type" }, { key: "parentTxt", label: "field.parent" }],
  fields: [{ key: "txt", label: "field.txt" }, { key: "type", label: "field.type" }, { key: "parentId", label: "field.parentId", kind: "id", control: pickers.parentCostCenter }, { key: "description", label: "field.description" }, active],
  blank: { isActive: true },
};

const banks: ListScreenConfig = {
  testId: "banks",
  path: "/v1/banks",
  defaultSort: "txt",
  columns: [code, txt, { key: "swiftCode", label: "field.swiftCode" }, { key: "parentTxt", label: "field.parent", sort: "parent" }],
  fields: [
    { key: "code", label: "field.code" },
    { key: "txt", label: "field.txt" },
    { key: "type", label: "field.type", kind: "select", options: ["local", "international"].map((v) => ({ value: v, label: `bank.type.${v}` })) },
    { key: "swiftCode", label: "field.swiftCode" },
    { key: "address", label: "field.address" },
    { key: "parentId", label: "field.parentId", kind: "id", control: pickers.parentBank },
  ],
  blank: { type: "local" },
  codes: { invalidChequeDesign: "list.err.invalidReference", invalidCountry: "list.err.invalidReference" },
};

// The stored values the server accepts, shown through the client's texts.
const ACCOUNT_TYPES = ["حساب جاري", "حساب توفير", "حساب ائتماني", "حساب تحت الطلب"];
export const FORM_TYPES = ["حساب بنكي", "صندوق مالية (خزنة)"];
const typeLabel = (r: Row) => (ACCOUNT_TYPES.includes(String(r.type)) ? t(`bankAccount.type.${ACCOUNT_TYPES.indexOf(String(r.type))}`) : String(r.type ?? ""));
const formLabel = (r: Row) => (FORM_TYPES.includes(String(r.formType)) ? t(`bankAccount.form.${FORM_TYPES.indexOf(String(r.formType))}`) : String(r.formType ?? ""));
// Codes of the bank-account routes and their texts.
export const BANK_ACCOUNT_CODES: Record<string, string> = {
  ...Object.fromEntries(["invalidBank", "invalidBranch", "invalidCurrency", "invalidFormType", "invalidType", "invalidStatus", "invalidAccountCard", "invalidCostCenter", "invalidTax", "invalidDate"].map((c) => [c, `bankAccount.err.${c}`])),
};

const bankAccounts: ListScreenConfig = {
  testId: "bank-accounts",
  path: "/v1/bank-accounts",
  defaultSort: "name",
  columns: [
    id,
    { key: "name", label: "field.txt", sort: "name" },
    { key: "formType", label: "bankAccount.formType", sort: "formType", show: formLabel },
    { key: "bankTxt", label: "field.bank", sort: "bank" },
    { key: "branchTxt", label: "field.branch", sort: "branch" },
    { key: "accountNumber", label: "field.accountNumber" },
    { key: "type", label: "field.type", sort: "type", show: typeLabel },
  ],
  fields: [
    { key: "name", label: "field.txt" },
    { key: "formType", label: "bankAccount.formType", kind: "select", options: FORM_TYPES.map((v, i) => ({ value: v, label: `bankAccount.form.${i}` })) },
    { key: "bankId", label: "field.bank", kind: "id", control: pickers.bank },
    { key: "branchId", label: "field.branch", kind: "id", control: pickers.branch },
    { key: "currencyId", label: "field.currency", kind: "id", control: pickers.currency },
    { key: "accountCardGlId", label: "bankAccount.accountCard", kind: "id", control: pickers.bankAccountCard },
    { key: "accountNumber", label: "field.accountNumber" },
    { key: "iban", label: "field.iban" },
    { key: "type", label: "field.type", kind: "select", options: ACCOUNT_TYPES.map((v, i) => ({ value: v, label: `bankAccount.type.${i}` })) },
  ],
  blank: { type: ACCOUNT_TYPES[0], formType: FORM_TYPES[0] },
  codes: BANK_ACCOUNT_CODES,
};

const cardTypes: ListScreenConfig = {
  testId: "bank-card-types",
  path: "/v1/bank-card-types",
  defaultSort: "txt",
  columns: [id, txt, { key: "commPercent", label: "field.commPercent", sort: "commPercent" }, { key: "fixedComm", label: "field.fixedComm", sort: "fixedComm" }, { key: "taxPercent", label: "field.percent", sort: "taxPercent" }],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "commPercent", label: "field.commPercent", kind: "number" },
    { key: "fixedComm", label: "field.fixedComm", kind: "number" },
    { key: "taxPercent", label: "field.percent", kind: "number" },
  ],
  codes: { invalidCommGl: "list.err.invalidAccountCard", invalidTaxGl: "list.err.invalidAccountCard" },
};

const chequeDesigns: ListScreenConfig = {
  testId: "bank-cheque-designs",
  path: "/v1/bank-cheque-designs",
  defaultSort: "txt",
  columns: [id, txt],
  fields: [{ key: "txt", label: "field.txt" }],
};

export const AccountCardsPage = listPage(accountCards);
export const CostCentersPage = listPage(costCenters);
export const BanksPage = listPage(banks);
export const BankAccountsPage = listPage(bankAccounts);
export const BankCardTypesPage = listPage(cardTypes);
export const BankChequeDesignsPage = listPage(chequeDesigns);
