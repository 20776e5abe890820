import { FormEvent, useState } from "react";
import { DateField } from "../../shared/DateField";
import { formatDate } from "../../i18n/format";
import { cellText } from "../../i18n/vocabulary";
import { HOSPITAL_CODES } from "../../i18n/hospitalMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Row, useReply } from "../ListScreen";
import type { ScreenProps } from "../ScreenHost";

// Hospital management's key figures over a day range: the average length
// of stay, the room occupancy with the nights accrued, and revenue per
// doctor. Blank days are the month so far.
const num = (v: unknown) => {
  const n = Number(v ?? 0);
  return Number.isFinite(n) ? String(Math.round(n * 100) / 100) : "";
};
const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));

interface Report {
  testId: string;
  path: string;
  summary: (r: Row) => [string, string][];
  columns: { key: string; label: string; show?: (r: Row) => string }[];
  rowKey: string;
}

const REPORTS: Record<string, Report> = {
  "report-hospital-los": {
    testId: "report-hospital-los",
    path: "/v1/hospital-reports/average-los",
    summary: (r) => [
      ["hospitalReport.averageLosDays", num(r.averageLosDays)],
      ["hospitalReport.count", str(r.count)],
    ],
    columns: [
      { key: "admissionId", label: "field.id" },
      { key: "patientTxt", label: "hospital.patient" },
      { key: "admitAt", label: "hospital.admitAt", show: (r) => str(r.admitAt).slice(0, 16) },
      { key: "dischargeAt", label: "hospital.dischargeAt", show: (r) => str(r.dischargeAt).slice(0, 16) },
      { key: "losDays", label: "hospitalReport.losDays", show: (r) => num(r.losDays) },
    ],
    rowKey: "admissionId",
  },
  "report-hospital-occupancy-rate": {
    testId: "report-hospital-occupancy-rate",
    path: "/v1/hospital-reports/room-occupancy-rate",
    summary: (r) => [
      ["hospitalReport.totalRooms", str(r.totalRooms)],
      ["hospitalReport.occupiedNow", str(r.occupiedNow)],
      ["hospitalReport.occupancyPercent", `${num(r.occupancyPercent)}%`],
      ["hospitalReport.nightAccruals", str(r.nightAccrualsInRange)],
      ["hospitalReport.range", `${formatDate(r.from)} – ${formatDate(r.to)}`],
    ],
    columns: [],
    rowKey: "",
  },
  "report-hospital-doctor-revenue": {
    testId: "report-hospital-doctor-revenue",
    path: "/v1/hospital-reports/doctor-revenue",
    summary: (r) => [
      ["hospitalReport.grandTotal", num(r.grandTotal)],
      ["hospitalReport.range", `${formatDate(r.from)} – ${formatDate(r.to)}`],
    ],
    columns: [
      { key: "doctorTxt", label: "hospitalReport.doctor" },
      { key: "amount", label: "hospital.amount", show: (r) => num(r.amount) },
    ],
    rowKey: "doctorId",
  },
};

function HospitalReport({ cfg }: { cfg: Report }) {
  const [form, setForm] = useState({ from: "", to: "" });
  const [asked, setAsked] = useState<{ query: string; run: number }>({ query: "", run: 1 });
  const read = useReply(`${cfg.path}?${asked.query}`, asked.run, HOSPITAL_CODES);
  const reply = read.failure ? null : read.body;
  const items = Array.isArray(reply?.items) ? (reply?.items as Row[]) : [];
  function run(e: FormEvent) {
    e.preventDefault();
    const q = new URLSearchParams();
    if (form.from) q.set("from", form.from);
    if (form.to) q.set("to", form.to);
    setAsked((a) => ({ query: q.toString(), run: a.run + 1 }));
  }
  return (
    <section className="list-screen report-screen" data-testid={cfg.testId} data-loading={read.loading} data-run={asked.run}>
      <form className="list-toolbar report-filters" role="search" onSubmit={run}>
        <label className="field">
          <span>{t("hospitalReport.from")}</span>
          <DateField name="from" value={form.from} onChange={(v) => setForm({ ...form, from: v })} />
        </label>
        <label className="field">
          <span>{t("hospitalReport.to")}</span>
          <DateField name="to" value={form.to} onChange={(v) => setForm({ ...form, to: v })} />
        </label>
        <button type="submit" data-testid="report-run" disabled={read.loading}>
          {t("hospitalReport.run")}
        </button>
      </form>
      <ErrorLine failure={read.failure} />
      {reply && (
        <dl className="report-summary" data-testid="report-summary">
          {cfg.summary(reply).map(([label, value]) => (
            <div key={label} data-key={label}>
              <dt>{t(label)}</dt>
              <dd>
                <bdi>{value}</bdi>
              </dd>
            </div>
          ))}
        </dl>
      )}
      {reply && cfg.columns.length > 0 && (
        <table className="list-table" data-testid="report-table">
          <thead>
            <tr>
              {cfg.columns.map((c) => (
                <th key={c.key}>{t(c.label)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {items.map((r) => (
              <tr key={str(r[cfg.rowKey])} data-id={str(r[cfg.rowKey])}>
                {cfg.columns.map((c) => (
                  <td key={c.key} data-key={c.key}>
                    <bdi>{c.show ? c.show(r) : cellText(r[c.key])}</bdi>
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {reply && cfg.columns.length > 0 && items.length === 0 && <p data-testid="report-empty">{t("list.empty")}</p>}
    </section>
  );
}

export const HospitalReportsPage = ({ entry }: ScreenProps) => <HospitalReport key={entry} cfg={REPORTS[entry] ?? REPORTS["report-hospital-los"]} />;
