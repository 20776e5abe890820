import { useMemo, useState } from "react";
import { t } from "../../i18n/translate";
import { childRowsTab } from "../childRows";
import { ErrorLine, FormField, ListScreen, ListScreenConfig, Row, useReply } from "../ListScreen";
import { documentsTab } from "../partyChildTabs";
import { pickers, recordPicker } from "../recordPickers";

const mark = (key: string) => (r: Row) => (r[key] === true ? "✓" : "✗");
const under = (b: Row, rest: string) => `/v1/buildings/${b.id}/${rest}`;
const party = (type: string, shownKey: string) => recordPicker({ path: "/v1/accounts", query: { type, sortBy: "txt", sortDir: "asc" }, shownKey });
const master = (slug: string, shownKey: string) => recordPicker({ path: `/v1/${slug}`, shownKey });

// The nine classifications, each kept by its own text master screen.
const MASTERS: [string, string, string][] = [
  ["category", "building-categories", "building.category"],
  ["type", "building-types", "building.type"],
  ["permitType", "building-permit-types", "building.permitType"],
  ["model", "building-models", "building.model"],
  ["filter", "building-filters", "building.filter"],
  ["objective", "building-objectives", "building.objective"],
  ["stage", "building-stages", "building.stage"],
  ["status", "building-statuses", "building.status"],
  ["stopReason", "building-stop-reasons", "building.stopReason"],
];

const CHILD_CODES: Record<string, string> = {
  invalidAccount: "building.err.invalidAccount",
  invalidDate: "child.err.invalidDate",
  notFound: "building.err.notFound",
};

const EmployeesTab = childRowsTab({
  testId: "building-employees",
  path: (b) => under(b, "employees"),
  columns: [
    { key: "accountTxt", label: "building.employee" },
    { key: "jobTxt", label: "building.job" },
    { key: "jobTypeTxt", label: "building.jobType" },
    { key: "dateStart", label: "building.dateStart" },
    { key: "dateEnd", label: "building.dateEnd" },
  ],
  fields: [
    { key: "accountId", label: "building.employee", kind: "id", control: party("0", "accountTxt") },
    { key: "jobId", label: "building.job", kind: "id", control: master("jobs", "jobTxt") },
    { key: "jobTypeId", label: "building.jobType", kind: "id", control: master("job-types", "jobTypeTxt") },
    { key: "dateStart", label: "building.dateStart" },
    { key: "dateEnd", label: "building.dateEnd" },
    { key: "notes", label: "field.notes" },
  ],
  codes: {
    ...CHILD_CODES,
    duplicateEmployee: "building.err.duplicateEmployee",
    invalidJob: "building.err.invalidJob",
    invalidJobType: "building.err.invalidJobType",
  },
});

const InvestorsTab = childRowsTab({
  testId: "building-investors",
  path: (b) => under(b, "investors"),
  columns: [
    { key: "accountTxt", label: "building.investor" },
    { key: "sharePercent", label: "building.sharePercent" },
    { key: "shareAmount", label: "building.shareAmount" },
    { key: "dateStart", label: "building.dateStart" },
    { key: "dateEnd", label: "building.dateEnd" },
  ],
  fields: [
    { key: "accountId", label: "building.investor", kind: "id", control: party("2", "accountTxt") },
    { key: "sharePercent", label: "building.sharePercent", kind: "number" },
    { key: "shareAmount", label: "building.shareAmount", kind: "number" },
    { key: "dateStart", label: "building.dateStart" },
    { key: "dateEnd", label: "building.dateEnd" },
    { key: "notes", label: "field.notes" },
  ],
  codes: { ...CHILD_CODES, duplicateInvestor: "building.err.duplicateInvestor" },
});

// The building's rooms, as the rooms screen keeps them.
function RoomsTab({ row }: { row: Row }) {
  const { body, failure, loading } = useReply(`/v1/rooms?buildingId=${Number(row.id)}&page=1&pageSize=500&sortBy=number&sortDir=asc`, 0, {});
  const rooms = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  return (
    <section className="child-rows" data-testid="building-rooms" data-loading={loading}>
      <ErrorLine failure={failure} />
      {!loading && rooms.length === 0 && !failure && <p data-testid="building-rooms-none">{t("building.rooms.none")}</p>}
      {rooms.length > 0 && (
        <table className="list-table">
          <thead>
            <tr>
              {["room.number", "field.txt", "room.status", "room.dailyPrice"].map((k) => (
                <th key={k}>{t(k)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rooms.map((r) => (
              <tr key={String(r.id)} data-testid="building-room">
                <td>{String(r.number ?? "")}</td>
                <td>{String(r.txt ?? "")}</td>
                <td>{String(r.status ?? "")}</td>
                <td>{String(r.dailyPrice ?? "")}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

const DocumentsTab = documentsTab("building-documents", (b) => under(b, "documents"), { notFound: "building.err.notFound" });

const num = (key: string, label: string) => ({ key, label, kind: "number" as const });
const flag = (key: string, label: string) => ({ key, label, kind: "bool" as const });
const inSection = (section: string, fields: FormField[]): FormField[] => fields.map((f) => ({ ...f, section }));

const buildings: ListScreenConfig = {
  testId: "buildings",
  path: "/v1/buildings",
  defaultSort: "txt",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "parentTxt", label: "field.parent", sort: "parent" },
    { key: "categoryTxt", label: "building.category" },
    { key: "statusTxt", label: "building.status" },
    { key: "phone1", label: "field.phone" },
    { key: "isActive", label: "field.isActive", show: mark("isActive") },
  ],
  // What a clinic or a hospital fills first (name, type, parent, and the
  // rooms on their tab); the real-estate project's fields have their own
  // section below.
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "typeId", label: "building.type", kind: "id", control: master("building-types", "typeTxt") },
    { key: "parentId", label: "field.parentId", kind: "id", control: recordPicker({ path: "/v1/buildings", shownKey: "parentTxt" }) },
    {
      key: "code",
      label: "field.code",
      suggest: { path: (row) => `/v1/buildings/suggest-code${row ? `?excludeId=${row.id}` : ""}`, reply: "code", label: "list.suggest" },
    },
    { key: "txt2", label: "field.txt2" },
    { key: "categoryId", label: "building.category", kind: "id", control: master("building-categories", "categoryTxt") },
    { key: "departmentId", label: "building.department", kind: "id", control: recordPicker({ path: "/v1/departments", shownKey: "departmentTxt" }) },
    { key: "branchId", label: "building.branch", kind: "id", control: pickers.branch },
    num("floorsNumber", "building.floorsNumber"),
    flag("isActive", "field.isActive"),
    ...inSection("building.section.contact", [
      { key: "adminAccountId", label: "building.admin", kind: "id", control: party("0", "adminAccountTxt") },
      { key: "phone1", label: "field.phone" },
      { key: "phone2", label: "field.phone2" },
      { key: "email", label: "building.email" },
      { key: "countryId", label: "field.countryId", kind: "id", control: pickers.country },
      { key: "fullAddress", label: "field.address" },
      { key: "postalCode", label: "building.postalCode" },
      { key: "latitude", label: "field.latitude" },
      { key: "longitude", label: "field.longitude" },
    ]),
    ...inSection("building.section.accounts", [
      { key: "accountCardId", label: "building.accountCard", kind: "id", control: pickers.accountCard },
      { key: "costCenterId", label: "item.costCenter", kind: "id", control: pickers.costCenter },
      { key: "defaultWarehouseId", label: "item.defaultWarehouse", kind: "id", control: pickers.defaultWarehouse },
    ]),
    ...inSection("building.section.realEstate", [
      { key: "formType", label: "building.formType" },
      { key: "fileNumber", label: "building.fileNumber" },
      ...MASTERS.filter(([key]) => key !== "type" && key !== "category").map(([key, slug, label]) => ({ key: `${key}Id`, label, kind: "id" as const, control: master(slug, `${key}Txt`) })),
      { key: "stopReasonNotes", label: "building.stopReasonNotes" },
      { key: "dateStart", label: "building.dateStart" },
      { key: "dateEnd", label: "building.dateEnd" },
      num("executeDays", "building.executeDays"),
      num("executeMonths", "building.executeMonths"),
      num("executeYears", "building.executeYears"),
      flag("isStopped", "building.isStopped"),
      flag("isFinished", "building.isFinished"),
      flag("isObjectiveAchieved", "building.isObjectiveAchieved"),
      flag("isBlockSale", "building.isBlockSale"),
      num("expectedCost", "building.expectedCost"),
      num("expectedSellingPrice", "building.expectedSellingPrice"),
      num("expectedProfit", "building.expectedProfit"),
      flag("isRentalPermitted", "building.isRentalPermitted"),
      num("staticMonthlyRent", "building.staticMonthlyRent"),
      num("totalCost", "building.totalCost"),
      num("staticSellingPrice", "building.staticSellingPrice"),
      num("profitValue", "building.profitValue"),
      num("profitRate", "building.profitRate"),
      num("maxInstallmentPeriod", "building.maxInstallmentPeriod"),
      num("downPaymentAmount", "building.downPaymentAmount"),
      num("downPaymentPercentage", "building.downPaymentPercentage"),
    ]),
  ],
  blank: { isActive: true },
  codes: {
    invalidParent: "building.err.invalidParent",
    invalidDepartment: "building.err.invalidReference",
    invalidAdmin: "building.err.invalidAdmin",
    invalidCountry: "building.err.invalidReference",
    invalidBranch: "list.err.invalidBranch",
    invalidAccountCard: "list.err.invalidAccountCard",
    invalidCostCenter: "list.err.invalidCostCenter",
    invalidWarehouse: "building.err.invalidReference",
    invalidDate: "child.err.invalidDate",
    ...Object.fromEntries(MASTERS.map(([key]) => [`invalid${key[0].toUpperCase()}${key.slice(1)}`, "building.err.invalidClass"])),
  },
  tabs: [
    { key: "rooms", label: "building.tab.rooms", render: RoomsTab },
    { key: "employees", label: "building.tab.employees", render: EmployeesTab },
    { key: "documents", label: "building.tab.documents", render: DocumentsTab },
    { key: "investors", label: "building.tab.investors", render: InvestorsTab },
  ],
};

// The building tree: every building, or the top level only.
export function BuildingsPage({ startNew }: { startNew?: boolean }) {
  const [level, setLevel] = useState("");
  const cfg = useMemo<ListScreenConfig>(() => ({ ...buildings, query: (level ? { parentId: level } : {}) as Record<string, string> }), [level]);
  return (
    <div className="buildings-screen">
      <div className="list-toolbar" data-testid="building-filters">
        <label>
          <span>{t("stock.filterLevel")}</span>
          <select name="levelFilter" value={level} onChange={(e) => setLevel(e.target.value)}>
            <option value="">{t("stock.levelAll")}</option>
            <option value="root">{t("stock.levelRoots")}</option>
          </select>
        </label>
      </div>
      <ListScreen cfg={cfg} startNew={startNew} />
    </div>
  );
}
