import { FormEvent, useReducer, useState } from "react";
import { DateField } from "../../shared/DateField";
import { cellText as storedCell } from "../../i18n/vocabulary";
import type { ScreenProps } from "../ScreenHost";
import { loadDisplaySettings } from "../../i18n/systemSettings";
import { t } from "../../i18n/translate";
import { Column, ErrorLine, ListHead, ListPager, Row, useReply } from "../ListScreen";
import { initialListState, listQueryString, listReducer, readListReply } from "../listQuery";
import { amount } from "../reports/ledgerReportPages";

// The workshop's 24 reports on one screen: the menu entry names the slug,
// and the table below its filters and columns. The server pages, sorts and
// hides the amounts of a user without cost view; an amount column shows
// only when the rows carry it.

type Filter = "dates" | "requestStatus" | "ticketStatus" | "costComponent" | "handover" | "maxScore" | "mrStatus" | "slaKind";

interface ReportColumn extends Column {
  cost?: boolean;
}

interface WorkshopReport {
  filters: Filter[];
  columns: ReportColumn[];
  rowKey: string;
  defaultSort?: string;
}

const REQUEST_STATUSES = ["Received", "Dispatched", "InRepair", "Submitted", "Approved", "Evaluated", "Delivered", "Cancelled", "ReturnedUnrepaired"];
const TICKET_STATUSES = ["Assigned", "InWork", "Submitted", "ReturnedUnrepaired"];

// Report codes and their translation keys.
const CODES: Record<string, string> = {
  invalidDate: "wsReport.err.invalidDate",
  invalidRequestStatus: "wsReport.err.invalidStatus",
  invalidTicketStatus: "wsReport.err.invalidStatus",
  invalidCostComponent: "wsReport.err.invalidStatus",
  invalidEvaluationScore: "wsReport.err.invalidEvaluationScore",
  invalidSlaKind: "wsReport.err.invalidStatus",
  invalidReportSlug: "wsReport.err.invalidReport",
};

const time = (v: unknown) =>
  String(v ?? "")
    .replace("T", " ")
    .replace("Z", "");
const col = (key: string, extra: Partial<ReportColumn> = {}): ReportColumn => ({ key, label: `wsReport.col.${key}`, ...extra });
const money = (key: string, sort?: string): ReportColumn => col(key, { cost: true, sort, show: (r) => amount(r[key]) });
const at = (key: string, sort?: string): ReportColumn => col(key, { sort, show: (r) => time(r[key]) });
const qty = (key: string): ReportColumn => col(key, { show: (r) => String(r[key] ?? 0) });

const DATES: Filter[] = ["dates"];
const requestColumns = (): ReportColumn[] => [
  col("receiptNo", { sort: "receiptNo" }),
  col("customerTxt", { sort: "customer" }),
  col("customerDeviceLabel"),
  col("status", { sort: "status" }),
  at("receivedAt", "receivedAt"),
  at("deliveredAt", "deliveredAt"),
  money("estimatedCost", "estimatedCost"),
  money("depositAmount", "depositAmount"),
  money("depositAppliedAmount"),
  money("depositRefundedAmount"),
  col("repairSalesInvoiceDocumentNo"),
];
const requestList = (filters: Filter[]): WorkshopReport => ({ filters: [...DATES, ...filters], columns: requestColumns(), rowKey: "id" });
const technicianItem = (): ReportColumn[] => [col("technicianTxt"), col("itemCode"), col("itemTxt"), qty("qty")];

export const WORKSHOP_REPORTS: Record<string, WorkshopReport> = {
  "executive-summary": { filters: [], rowKey: "metricKey", columns: [col("metricKey", { show: (r) => t(`wsReport.${String(r.metricKey)}`) }), col("value")] },
  "status-summary": { filters: DATES, rowKey: "status", columns: [col("status"), col("count")] },
  "repair-cost-summary": {
    filters: [...DATES, "costComponent", "requestStatus"],
    rowKey: "id",
    defaultSort: "displayTotal",
    columns: [
      col("receiptNo", { sort: "receiptNo" }),
      col("technicianTxt", { sort: "technician" }),
      col("customerDeviceLabel"),
      col("status", { sort: "status" }),
      at("receivedAt", "receivedAt"),
      money("materialTotal", "materialTotal"),
      money("chargeTotal", "chargeTotal"),
      money("displayTotal", "displayTotal"),
    ],
  },
  "request-register": requestList(["requestStatus", "handover"]),
  "dispatch-backlog": requestList(["handover"]),
  "return-unrepaired": requestList(["handover"]),
  "invoice-approval-queue": requestList(["handover"]),
  "quote-pipeline": requestList([]),
  "deposits-refunds": requestList([]),
  "repair-invoices": {
    filters: DATES,
    rowKey: "id",
    columns: [...requestColumns(), money("repairAmount", "repairAmount"), money("warrantyCostAmount", "warrantyCostAmount"), col("warrantyChargeTarget")],
  },
  evaluations: {
    filters: [...DATES, "maxScore"],
    rowKey: "requestId",
    columns: [col("receiptNo", { sort: "receiptNo" }), col("customerTxt", { sort: "customer" }), col("status", { sort: "status" }), col("evaluationScore", { sort: "evaluationScore" }), col("evaluationNotes")],
  },
  "ticket-register": {
    filters: [...DATES, "ticketStatus"],
    rowKey: "id",
    columns: [
      col("ticketId", { sort: "id" }),
      col("receiptNo", { sort: "receiptNo" }),
      col("customerTxt", { sort: "customer" }),
      col("deviceLabel"),
      col("technicianTxt", { sort: "technician" }),
      col("ticketStatus", { sort: "status" }),
      col("requestStatus", { sort: "requestStatus" }),
      at("assignedAt"),
      at("submittedAt"),
    ],
  },
  "diagnosis-register": { filters: DATES, rowKey: "ticketId", columns: [col("ticketId"), col("receiptNo"), col("customerTxt"), col("diagnosedFault"), col("testResult")] },
  "cycle-times": { filters: DATES, rowKey: "ticketId", columns: [col("ticketId"), col("receiptNo"), at("assignedAt"), at("startedAt"), at("submittedAt")] },
  "material-lines": { filters: DATES, rowKey: "id", columns: [col("ticketId"), col("receiptNo"), col("itemCode"), col("itemTxt"), qty("qty"), money("unitPrice"), money("unitCost")] },
  "material-usage": { filters: DATES, rowKey: "itemCode", columns: [col("itemCode"), col("itemTxt"), qty("qtyTotal")] },
  "charge-lines": { filters: DATES, rowKey: "id", columns: [col("ticketId"), col("receiptNo"), col("kind"), col("txt"), qty("qty"), money("unitPrice"), money("discountAmount"), money("lineTotal")] },
  "material-request-register": { filters: [...DATES, "mrStatus"], rowKey: "id", columns: [col("id"), col("receiptNo"), col("ticketId"), col("technicianTxt"), col("warehouseTxt"), col("status")] },
  "ticket-stock-transfers": { filters: DATES, rowKey: "id", columns: [col("documentNo"), col("status"), col("ticketId"), col("receiptNo")] },
  "technician-stock": { filters: [], rowKey: "id", columns: technicianItem() },
  damages: { filters: DATES, rowKey: "id", columns: [...technicianItem(), money("costAmount"), at("damageAt")] },
  "warranty-devices": {
    filters: [],
    rowKey: "id",
    columns: [
      col("serial", { sort: "serial" }),
      col("customerTxt", { sort: "customer" }),
      col("companyTxt", { sort: "company" }),
      col("deviceModelTxt", { sort: "deviceModel" }),
      col("model", { sort: "model" }),
      col("warrantyKind", { sort: "warrantyKind" }),
      col("agentPartyAccountTxt"),
      at("warrantyStartsAt", "warrantyStartsAt"),
      at("warrantyEndsAt", "warrantyEndsAt"),
    ],
  },
  "technician-performance": { filters: DATES, rowKey: "technicianTxt", columns: [col("technicianTxt"), col("ticketCount"), money("chargeTotal")] },
  "sla-overdue": {
    filters: ["slaKind"],
    rowKey: "requestId",
    defaultSort: "hoursOverdue",
    columns: [
      col("receiptNo", { sort: "receiptNo" }),
      col("customerTxt", { sort: "customer" }),
      col("status", { sort: "status" }),
      col("slaKind", { sort: "slaKind" }),
      col("hoursElapsed", { sort: "hoursElapsed" }),
      col("hoursOverdue", { sort: "hoursOverdue" }),
      at("anchorAt", "anchorAt"),
    ],
  },
};

const cellText = (c: ReportColumn, r: Row) => (c.show ? c.show(r) : storedCell(r[c.key]));

export const WORKSHOP_REPORT_ENTRIES = Object.keys(WORKSHOP_REPORTS).map((slug) => `maintenance-report-${slug}`);

interface Form {
  dateFrom: string;
  dateTo: string;
  search: string;
  requestStatus: string;
  ticketStatus: string;
  costComponent: string;
  handover: boolean;
  maxScore: string;
  mrStatus: string;
  slaKind: string;
}

const EMPTY: Form = { dateFrom: "", dateTo: "", search: "", requestStatus: "", ticketStatus: "", costComponent: "", handover: false, maxScore: "", mrStatus: "", slaKind: "" };

function filterQuery(r: WorkshopReport, f: Form): Record<string, string> {
  const q: Record<string, string> = {};
  const has = (x: Filter) => r.filters.includes(x);
  if (has("dates")) {
    q.dateFrom = f.dateFrom;
    q.dateTo = f.dateTo;
  }
  if (has("requestStatus")) q.requestStatus = f.requestStatus;
  if (has("ticketStatus")) q.ticketStatus = f.ticketStatus;
  if (has("costComponent")) q.costComponent = f.costComponent;
  if (has("handover") && f.handover) q.pendingHandover = "1";
  if (has("maxScore")) q.maxEvaluationScore = f.maxScore;
  if (has("mrStatus")) q.status = f.mrStatus;
  if (has("slaKind")) q.slaKind = f.slaKind;
  return q;
}

function Choice({ name, label, value, options, every, onChange }: { name: string; label: string; value: string; options: string[]; every: string; onChange: (v: string) => void }) {
  return (
    <label className="field">
      <span>{t(label)}</span>
      <select name={name} value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">{t(every)}</option>
        {options.map((o) => (
          <option key={o} value={o}>
            {t(`wsReport.value.${o}`)}
          </option>
        ))}
      </select>
    </label>
  );
}

export function MaintenanceReportScreen({ entry }: ScreenProps) {
  const slug = entry.replace(/^maintenance-report-/, "");
  const report = WORKSHOP_REPORTS[slug] ?? WORKSHOP_REPORTS["executive-summary"];
  const display = loadDisplaySettings();
  const [state, dispatch] = useReducer(listReducer, display, (d) => initialListState(d, report.defaultSort ?? ""));
  const [form, setForm] = useState<Form>(EMPTY);
  const [asked, setAsked] = useState<{ filters: Record<string, string>; run: number } | null>(null);
  const query = asked ? listQueryString(state, asked.filters) : "";
  const read = useReply(asked ? `/v1/maintenance/reports/${slug}?${query}` : null, asked?.run ?? 0, CODES);
  const reply = read.failure ? null : read.body;
  const page = reply ? readListReply<Row>(reply) : null;
  const has = (x: Filter) => report.filters.includes(x);
  const set = (patch: Partial<Form>) => setForm({ ...form, ...patch });

  function run(e: FormEvent) {
    e.preventDefault();
    dispatch({ type: "search", text: form.search });
    dispatch({ type: "page", page: 1, totalCount: 0 });
    setAsked((a) => ({ filters: filterQuery(report, form), run: (a?.run ?? 0) + 1 }));
  }

  // Amounts the server left out are not shown as empty columns.
  const columns = report.columns.filter((c) => !c.cost || (page?.items ?? []).some((r) => c.key in r));
  return (
    <section className="list-screen report-screen" data-testid={`workshop-report-${slug}`} data-loading={read.loading} data-run={asked?.run ?? 0}>
      <form className="list-toolbar report-filters" role="search" onSubmit={run}>
        {has("dates") && (
          <>
            <label className="field">
              <span>{t("report.from")}</span>
              <DateField name="dateFrom" value={form.dateFrom} onChange={(v) => set({ dateFrom: v })} />
            </label>
            <label className="field">
              <span>{t("report.to")}</span>
              <DateField name="dateTo" value={form.dateTo} onChange={(v) => set({ dateTo: v })} />
            </label>
          </>
        )}
        {has("requestStatus") && <Choice name="requestStatus" label="wsReport.requestStatus" every="wsReport.allStatuses" options={REQUEST_STATUSES} value={form.requestStatus} onChange={(requestStatus) => set({ requestStatus })} />}
        {has("ticketStatus") && <Choice name="ticketStatus" label="wsReport.ticketStatus" every="wsReport.allStatuses" options={TICKET_STATUSES} value={form.ticketStatus} onChange={(ticketStatus) => set({ ticketStatus })} />}
        {has("costComponent") && <Choice name="costComponent" label="wsReport.costComponent" every="wsReport.value.all" options={["charges", "materials"]} value={form.costComponent} onChange={(costComponent) => set({ costComponent })} />}
        {has("slaKind") && <Choice name="slaKind" label="wsReport.slaKind" every="wsReport.value.bothKinds" options={["dispatch", "repair"]} value={form.slaKind} onChange={(slaKind) => set({ slaKind })} />}
        {has("maxScore") && <Choice name="maxEvaluationScore" label="wsReport.maxScore" every="wsReport.anyScore" options={["1", "2", "3", "4", "5"]} value={form.maxScore} onChange={(maxScore) => set({ maxScore })} />}
        {has("mrStatus") && <Choice name="status" label="wsReport.requestStatus" every="wsReport.allStatuses" options={["Pending", "Approved", "Rejected", "Cancelled"]} value={form.mrStatus} onChange={(mrStatus) => set({ mrStatus })} />}
        {has("handover") && (
          <label className="field">
            <input name="pendingHandover" type="checkbox" checked={form.handover} onChange={(e) => set({ handover: e.target.checked })} />
            <span>{t("wsReport.pendingHandover")}</span>
          </label>
        )}
        <label className="field">
          <span>{t("report.search")}</span>
          <input name="search" type="search" value={form.search} onChange={(e) => set({ search: e.target.value })} />
        </label>
        <button type="submit" data-testid="report-run" disabled={read.loading}>
          {t("report.run")}
        </button>
      </form>
      <ErrorLine failure={read.failure} />
      {!asked && !read.failure && <p data-testid="report-not-run">{t("report.notRun")}</p>}
      {page && (
        <>
          <table className="list-table" data-testid="report-table">
            <ListHead columns={columns} state={state} dispatch={dispatch} />
            <tbody>
              {page.items.map((r, i) => (
                <tr key={`${String(r[report.rowKey])}-${i}`} data-id={String(r[report.rowKey] ?? "")}>
                  {columns.map((c) => (
                    <td key={c.key} data-key={c.key}>
                      <bdi>{cellText(c, r)}</bdi>
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          {page.items.length === 0 && <p data-testid="report-empty">{t("report.empty")}</p>}
          <ListPager state={state} dispatch={dispatch} total={page.totalCount} allowAll={display.allowListAll} testId="report-page" countLabel="report.rows" />
        </>
      )}
    </section>
  );
}
