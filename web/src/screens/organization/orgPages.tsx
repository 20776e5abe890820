import { t } from "../../i18n/translate";
import { taxKindText } from "../../i18n/vocabulary";
import { ListScreen, ListScreenConfig, Row, listPage } from "../ListScreen";
import { pickers, recordPicker } from "../recordPickers";
import type { ScreenProps } from "../ScreenHost";

const id = { key: "id", label: "field.id" };
const code = { key: "code", label: "field.code", sort: "code" };
const txt = { key: "txt", label: "field.txt", sort: "txt" };
const active = { key: "isActive", label: "field.isActive", kind: "bool" as const };
const notes = { key: "notes", label: "field.notes" };

const workShifts: ListScreenConfig = {
  testId: "work-shifts",
  path: "/v1/work-shifts",
  defaultSort: "txt",
  columns: [code, txt, { key: "branchTxt", label: "field.branch", sort: "branch" }, { key: "startTime", label: "field.startTime", sort: "starttime" }, { key: "endTime", label: "field.endTime", sort: "endtime" }],
  fields: [
    { key: "code", label: "field.code" },
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { key: "branchId", label: "field.branchId", kind: "id", control: pickers.branch },
    { key: "startTime", label: "field.startTime" },
    { key: "endTime", label: "field.endTime" },
    { key: "crossesMidnight", label: "field.crossesMidnight", kind: "bool" },
    { key: "sortOrder", label: "field.sortOrder", kind: "number" },
    active,
    notes,
  ],
  blank: { isActive: true, startTime: "08:00", endTime: "16:00" },
  codes: { invalidShiftTimes: "workShift.invalidTimes", invalidBranch: "list.err.invalidBranch" },
};

// Codes of the branch routes and their texts.
export const BRANCH_CODES: Record<string, string> = {
  branchNotFound: "list.err.notFound",
  invalidKeeper: "branch.err.invalidManager",
  invalidAccountCard: "list.err.invalidAccountCard",
  invalidCostCenter: "list.err.invalidCostCenter",
  invalidWarehouse: "item.err.invalidWarehouse",
  invalidCurrency: "bankAccount.err.invalidCurrency",
  invalidTax: "bankAccount.err.invalidTax",
  invalidCountry: "branch.err.invalidCountry",
  invalidDate: "bankAccount.err.invalidDate",
  fieldSecretTooLong: "branch.err.secretTooLong",
  fieldSecretKeyRequired: "branch.err.secretKeyRequired",
  sellerNameTooLong: "branch.err.sellerNameTooLong",
  vatNumberTooLong: "branch.err.vatNumberTooLong",
};

const defaultCurrency = recordPicker({ path: "/v1/currencies", shownKey: "defaultCurrencyTxt" });

// The mask the server reads as "keep the stored secret".
export const KEPT_SECRET = "********";

// A secret is never shown and a blank one is not typed: a branch whose
// secret is set sends the mask back, so that saving keeps what is stored.
export function keepSecrets(body: Row, row: Row | null): Row {
  const out = { ...body };
  for (const key of ["clientSecret", "etaPfxPassword"]) {
    const typed = typeof out[key] === "string" ? (out[key] as string) : "";
    if (typed.trim() !== "") continue;
    if (row?.[`${key}Set`] === true) out[key] = KEPT_SECRET;
    else delete out[key];
  }
  return out;
}

const secretSet = { key: "clientSecretSet", label: "branchTax.clientSecretSet", show: (r: Row) => (r.clientSecretSet === true ? "✓" : "✗") };

const branches: ListScreenConfig = {
  testId: "branches",
  path: "/v1/branches",
  defaultSort: "txt",
  columns: [code, txt, { key: "parentTxt", label: "field.parent", sort: "parent" }, { key: "phone1", label: "field.phone" }, secretSet],
  fields: [
    { key: "code", label: "field.code" },
    { key: "txt", label: "field.txt" },
    { key: "parentId", label: "field.parentId", kind: "id", control: pickers.parentBranch },
    { key: "phone1", label: "field.phone" },
    { key: "email", label: "field.email" },
    { key: "fullAddress", label: "field.address" },
    { key: "vatNumber", label: "field.vatNumber" },
    { key: "commercialRegister", label: "field.commercialRegister" },
    { key: "defaultCurrencyId", label: "branch.defaultCurrency", kind: "id", control: defaultCurrency },
    { key: "taxId", label: "branchTax.defaultTax", kind: "id", control: pickers.tax },
    { key: "clientSecret", label: "branchTax.clientSecret", kind: "password", optional: true },
  ],
  codes: BRANCH_CODES,
  finishBody: keepSecrets,
};

const PROVIDERS = ["None", "ETA", "ZATCA"];
const providerText = (v: unknown) => {
  const p = String(v ?? "")
    .trim()
    .toUpperCase();
  return t(`branchTax.provider.${PROVIDERS.includes(p) ? p : "None"}`);
};

// The same branches, by their tax registration and the e-invoice settings
// the engines sign and submit with; branches are made on their own list.
// A secret is never shown: it is sent only when typed, and the list says
// whether one is kept.
const branchTaxes: ListScreenConfig = {
  testId: "branch-tax-settings",
  path: "/v1/branches",
  defaultSort: "txt",
  canCreate: false,
  canDelete: () => false,
  columns: [
    code,
    txt,
    { key: "taxTxt", label: "branchTax.defaultTax" },
    { key: "vatNumber", label: "field.vatNumber" },
    { key: "taxNumber", label: "branchTax.taxNumber" },
    { key: "eInvoiceProvider", label: "branchTax.provider", show: (r) => providerText(r.eInvoiceProvider) },
    secretSet,
  ],
  fields: [
    { key: "taxId", label: "branchTax.defaultTax", kind: "id", control: pickers.tax },
    { key: "vatNumber", label: "field.vatNumber" },
    { key: "vatRegistrationNum", label: "branchTax.vatRegistrationNum" },
    { key: "taxNumber", label: "branchTax.taxNumber" },
    { key: "commercialRegister", label: "field.commercialRegister" },
    { key: "taxSystem", label: "branchTax.taxSystem" },
    { key: "activityCode", label: "branchTax.activityCode" },
    { key: "taxGroupCode", label: "branchTax.taxGroupCode" },
    { key: "eInvoiceProvider", label: "branchTax.provider", kind: "select", options: PROVIDERS.map((v) => ({ value: v, label: `branchTax.provider.${v}` })) },
    { key: "eInvoiceEnvironment", label: "branchTax.environment", kind: "select", options: ["sandbox", "production"].map((v) => ({ value: v, label: `branchTax.environment.${v}` })) },
    { key: "clientId", label: "branchTax.clientId" },
    { key: "clientSecret", label: "branchTax.clientSecret", kind: "password", optional: true },
    { key: "deviceId", label: "branchTax.deviceId" },
    { key: "serialNumber", label: "branchTax.serialNumber" },
  ],
  codes: BRANCH_CODES,
  finishBody: keepSecrets,
};

const currencies: ListScreenConfig = {
  testId: "currencies",
  path: "/v1/currencies",
  defaultSort: "txt",
  columns: [id, txt, { key: "txt2", label: "field.txt2", sort: "txt2" }, { key: "value", label: "field.rate", sort: "value" }],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { key: "value", label: "field.rate", kind: "number" },
  ],
  blank: { value: 1 },
};

const taxes: ListScreenConfig = {
  testId: "taxes",
  path: "/v1/taxes",
  defaultSort: "txt",
  columns: [id, txt, { key: "type", label: "field.type", sort: "type", show: (r) => taxKindText(r.type) }, { key: "percent", label: "field.percent", sort: "percent" }],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "type", label: "field.type", kind: "select", options: ["vat", "sales", "other", "withholding"].map((v) => ({ value: v, label: `tax.type.${v}` })) },
    { key: "percent", label: "field.percent", kind: "number" },
    { key: "accountCardId", label: "field.accountCardId", kind: "id", control: pickers.accountCard },
    active,
    notes,
  ],
  blank: { type: "vat", isActive: true },
  codes: { invalidAccountCard: "list.err.invalidAccountCard" },
};

const deliveryZones: ListScreenConfig = {
  testId: "delivery-zones",
  path: "/v1/delivery-zones",
  defaultSort: "txt",
  columns: [code, txt, { key: "parentTxt", label: "field.parent" }, { key: "fee", label: "field.fee", sort: "fee" }],
  fields: [
    { key: "code", label: "field.code" },
    { key: "txt", label: "field.txt" },
    { key: "parentId", label: "field.parentId", kind: "id", control: pickers.parentZone },
    { key: "fee", label: "field.fee", kind: "number" },
    { key: "minFee", label: "field.minFee", kind: "number" },
    active,
    notes,
  ],
  blank: { isActive: true },
};

const departments: ListScreenConfig = {
  testId: "departments",
  path: "/v1/departments",
  defaultSort: "txt",
  columns: [code, txt, { key: "typeTxt", label: "field.type", sort: "type" }, { key: "parentTxt", label: "field.parent", sort: "parent" }],
  fields: [
    { key: "code", label: "field.code" },
    { key: "txt", label: "field.txt" },
    { key: "parentId", label: "field.parentId", kind: "id", control: pickers.parentDepartment },
    { key: "email", label: "field.email" },
    { key: "location", label: "field.location" },
    { key: "queueLetter", label: "field.queueLetter" },
    { key: "showInBooking", label: "field.showInBooking", kind: "bool" },
    active,
  ],
  blank: { isActive: true },
  codes: { invalidQueueLetter: "list.err.invalidQueueLetter" },
};

export const WorkShiftsPage = listPage(workShifts);
// The branch list, or the branches' tax settings under their own entry.
export function BranchesPage({ entry, startNew }: ScreenProps) {
  return <ListScreen cfg={entry === "branch-tax-settings" ? branchTaxes : branches} startNew={startNew} />;
}
export const CurrenciesPage = listPage(currencies);
export const TaxTypesPage = listPage(taxes);
export const DeliveryZonesPage = listPage(deliveryZones);
export const DepartmentsPage = listPage(departments);
