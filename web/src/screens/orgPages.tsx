import { ListScreenConfig, listPage } from "./ListScreen";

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
    { key: "branchId", label: "field.branchId", kind: "id" },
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

const branches: ListScreenConfig = {
  testId: "branches",
  path: "/v1/branches",
  defaultSort: "txt",
  columns: [code, txt, { key: "parentTxt", label: "field.parent", sort: "parent" }, { key: "phone1", label: "field.phone" }],
  fields: [
    { key: "code", label: "field.code" },
    { key: "txt", label: "field.txt" },
    { key: "parentId", label: "field.parentId", kind: "id" },
    { key: "phone1", label: "field.phone" },
    { key: "email", label: "field.email" },
    { key: "fullAddress", label: "field.address" },
    { key: "vatNumber", label: "field.vatNumber" },
    { key: "commercialRegister", label: "field.commercialRegister" },
  ],
  codes: { branchNotFound: "list.err.notFound" },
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
  columns: [id, txt, { key: "type", label: "field.type", sort: "type" }, { key: "percent", label: "field.percent", sort: "percent" }],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "type", label: "field.type", kind: "select", options: ["vat", "sales", "other", "withholding"].map((v) => ({ value: v, label: `tax.type.${v}` })) },
    { key: "percent", label: "field.percent", kind: "number" },
    { key: "accountCardId", label: "field.accountCardId", kind: "id" },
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
    { key: "parentId", label: "field.parentId", kind: "id" },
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
    { key: "parentId", label: "field.parentId", kind: "id" },
    { key: "email", label: "field.email" },
    { key: "location", label: "field.location" },
    { key: "queueLetter", label: "field.queueLetter" },
    active,
  ],
  blank: { isActive: true },
  codes: { invalidQueueLetter: "list.err.invalidQueueLetter" },
};

export const WorkShiftsPage = listPage(workShifts);
export const BranchesPage = listPage(branches);
export const CurrenciesPage = listPage(currencies);
export const TaxTypesPage = listPage(taxes);
export const DeliveryZonesPage = listPage(deliveryZones);
export const DepartmentsPage = listPage(departments);
