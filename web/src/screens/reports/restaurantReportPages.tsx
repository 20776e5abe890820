import { FormEvent, useState } from "react";
import { DateField } from "../../shared/DateField";
import { cellText } from "../../i18n/vocabulary";
import { RESTAURANT_REPORT_CODES } from "../../i18n/restaurantReportMessages";
import { t } from "../../i18n/translate";
import { formatRatio } from "../../i18n/format";
import { ErrorLine, Row, useReply } from "../ListScreen";
import { amount } from "./ledgerReportPages";

// The managers' restaurant reports: the kitchen's preparation by station,
// item or fulfilment mode, and the dining tables' occupancy. The server
// answers every row at once with a totals row.
const MODES = ["Immediate", "Pickup", "Delivery", "DineIn"];
const GROUPS = ["center", "item", "fulfillment"];

interface Column {
  key: string;
  label: string;
  show?: (r: Row) => string;
}

const whole = (v: unknown) => formatRatio(v ?? 0, 0);
const ratio = (v: unknown) => formatRatio(v ?? 0);

interface Config {
  testId: string;
  path: string;
  prep: boolean;
  columns: (groupBy: string) => Column[];
  rowKey: (r: Row, i: number) => string;
}

function ReportTable({ cfg, reply }: { cfg: Config; reply: Row }) {
  const items = Array.isArray(reply.items) ? (reply.items as Row[]) : [];
  const totals = (reply.totals as Row | undefined) ?? {};
  const columns = cfg.columns(String(reply.groupBy ?? "center"));
  const cell = (c: Column, r: Row) => (c.show ? c.show(r) : cellText(r[c.key]));
  return (
    <>
      <table className="list-table" data-testid="report-table">
        <thead>
          <tr>
            {columns.map((c) => (
              <th key={c.key}>{t(c.label)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {items.map((r, i) => (
            <tr key={cfg.rowKey(r, i)} data-id={cfg.rowKey(r, i)}>
              {columns.map((c) => (
                <td key={c.key} data-key={c.key}>
                  <bdi>{cell(c, r)}</bdi>
                </td>
              ))}
            </tr>
          ))}
        </tbody>
        <tfoot data-testid="report-totals">
          <tr>
            {columns.map((c, i) => (
              <td key={c.key} data-key={c.key}>
                {i === 0 ? t("restReport.totals") : c.show && c.key !== "floorTxt" && c.key !== "itemTxt" && c.key !== "fulfillment" ? cell(c, totals) : ""}
              </td>
            ))}
          </tr>
        </tfoot>
      </table>
      {items.length === 0 && <p data-testid="report-empty">{t("restReport.empty")}</p>}
    </>
  );
}

// Today on the user's clock, as a date field holds it.
function today(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function queryOf(cfg: Config, form: { from: string; to: string; groupBy: string; fulfillment: string }): string {
  const q = new URLSearchParams();
  if (form.from) q.set("from", form.from);
  if (form.to) q.set("to", form.to);
  if (cfg.prep) {
    q.set("groupBy", form.groupBy);
    if (form.fulfillment) q.set("fulfillment", form.fulfillment);
  }
  return q.toString();
}

function ReportScreen({ cfg }: { cfg: Config }) {
  const [form, setForm] = useState(() => ({ from: today(), to: today(), groupBy: "center", fulfillment: "" }));
  const [missing, setMissing] = useState("");
  // The report opens on today's figures.
  const [asked, setAsked] = useState<{ query: string; run: number } | null>(() => ({ query: queryOf(cfg, form), run: 1 }));
  const read = useReply(asked ? `${cfg.path}?${asked.query}` : null, asked?.run ?? 0, RESTAURANT_REPORT_CODES);
  const reply = read.failure ? null : read.body;

  function run(e: FormEvent) {
    e.preventDefault();
    const lacking = [!form.from && t("restReport.from"), !form.to && t("restReport.to")].filter(Boolean);
    setMissing(lacking.length ? t("restReport.datesMissing").replace("{fields}", lacking.join(" · ")) : "");
    if (lacking.length) return;
    setAsked((a) => ({ query: queryOf(cfg, form), run: (a?.run ?? 0) + 1 }));
  }

  return (
    <section className="list-screen report-screen" data-testid={cfg.testId} data-loading={read.loading && !!asked} data-run={asked?.run ?? 0}>
      <form className="list-toolbar report-filters" role="search" onSubmit={run}>
        <label className="field">
          <span>{t("restReport.from")}</span>
          <DateField name="from" value={form.from} onChange={(v) => setForm({ ...form, from: v })} />
        </label>
        <label className="field">
          <span>{t("restReport.to")}</span>
          <DateField name="to" value={form.to} onChange={(v) => setForm({ ...form, to: v })} />
        </label>
        {cfg.prep && (
          <>
            <label className="field">
              <span>{t("restReport.groupBy")}</span>
              <select name="groupBy" value={form.groupBy} onChange={(e) => setForm({ ...form, groupBy: e.target.value })}>
                {GROUPS.map((g) => (
                  <option key={g} value={g}>
                    {t(`restReport.group.${g}`)}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>{t("restReport.fulfillment")}</span>
              <select name="fulfillment" value={form.fulfillment} onChange={(e) => setForm({ ...form, fulfillment: e.target.value })}>
                <option value="">{t("restReport.allModes")}</option>
                {MODES.map((m) => (
                  <option key={m} value={m}>
                    {t(`restReport.mode.${m}`)}
                  </option>
                ))}
              </select>
            </label>
          </>
        )}
        <button type="submit" data-testid="report-run" disabled={read.loading && !!asked}>
          {t("restReport.run")}
        </button>
      </form>
      {missing && (
        <p className="message" role="alert" data-testid="report-dates-missing">
          {missing}
        </p>
      )}
      <ErrorLine failure={read.failure} />
      {!asked && <p data-testid="report-not-run">{t("restReport.notRun")}</p>}
      {reply && <ReportTable cfg={cfg} reply={reply} />}
    </section>
  );
}

const modeText = (v: unknown) => {
  const w = String(v ?? "");
  if (!w) return "";
  const key = `restReport.mode.${w}`;
  const text = t(key);
  return text === key ? w : text;
};

const prep: Config = {
  testId: "report-production-prep",
  path: "/v1/pos/production/reports/prep",
  prep: true,
  rowKey: (r, i) => `${String(r.centerId ?? "")}-${String(r.itemId ?? "")}-${String(r.fulfillment ?? "")}-${i}`,
  columns: (groupBy) => [
    ...(groupBy === "fulfillment" ? [{ key: "fulfillment", label: "restReport.fulfillment", show: (r: Row) => modeText(r.fulfillment) }] : []),
    { key: "centerTxt", label: "restReport.center" },
    ...(groupBy === "item" ? [{ key: "itemTxt", label: "restReport.item" }] : []),
    { key: "tasks", label: "restReport.tasks", show: (r) => whole(r.tasks) },
    { key: "ready", label: "restReport.ready", show: (r) => whole(r.ready) },
    { key: "overdue", label: "restReport.overdue", show: (r) => whole(r.overdue) },
    { key: "rejected", label: "restReport.rejected", show: (r) => whole(r.rejected) },
    { key: "avgPrepMinutes", label: "restReport.avgPrepMinutes", show: (r) => ratio(r.avgPrepMinutes) },
    { key: "worstPrepMinutes", label: "restReport.worstPrepMinutes", show: (r) => whole(r.worstPrepMinutes) },
    { key: "onTimePercent", label: "restReport.onTimePercent", show: (r) => ratio(r.onTimePercent) },
    { key: "avgQty", label: "restReport.avgQty", show: (r) => ratio(r.avgQty) },
  ],
};

const occupancy: Config = {
  testId: "report-table-occupancy",
  path: "/v1/pos/reports/occupancy",
  prep: false,
  rowKey: (r, i) => `${String(r.diningTableId ?? "")}-${String(r.tableLabel ?? "")}-${i}`,
  columns: () => [
    { key: "tableLabel", label: "restReport.table" },
    { key: "floorTxt", label: "restReport.floor" },
    { key: "visits", label: "restReport.visits", show: (r) => whole(r.visits) },
    { key: "guests", label: "restReport.guests", show: (r) => whole(r.guests) },
    { key: "checks", label: "restReport.checks", show: (r) => whole(r.checks) },
    { key: "netTotal", label: "restReport.netTotal", show: (r) => amount(r.netTotal) },
    { key: "occupancyMinutes", label: "restReport.occupancyMinutes", show: (r) => whole(r.occupancyMinutes) },
    { key: "avgOccupancyMinutes", label: "restReport.avgOccupancyMinutes", show: (r) => ratio(r.avgOccupancyMinutes) },
    { key: "revenuePerHour", label: "restReport.revenuePerHour", show: (r) => amount(r.revenuePerHour) },
    { key: "avgPerGuest", label: "restReport.avgPerGuest", show: (r) => amount(r.avgPerGuest) },
  ],
};

export const ProductionPrepReportPage = () => <ReportScreen cfg={prep} />;
export const TableOccupancyReportPage = () => <ReportScreen cfg={occupancy} />;
