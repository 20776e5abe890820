import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { loadDisplaySettings } from "../i18n/systemSettings";
import { t } from "../i18n/translate";
import { formatDate, formatRatio } from "../i18n/format";
import { normalizeActivity } from "../menu/visibility";
import { amount } from "../screens/reports/ledgerReportPages";

// The figures of the home screen: the general section and the sections of
// the installation's activity. A figure the server could not compute shows
// a dash.

interface Metric {
  value: number;
  available: boolean;
}
type Section = Record<string, Metric | { items: { date: string; amount: number; count: number }[]; available: boolean }>;
type Summary = { context: Record<string, unknown> } & Record<string, Section>;

const FIGURES: Record<string, [string, "money" | "count"][]> = {
  general: [
    ["salesToday", "money"],
    ["salesInvoices", "count"],
    ["salesPosToday", "money"],
    ["salesOtherToday", "money"],
    ["openReceivables", "money"],
    ["openPayables", "money"],
    ["itemsActive", "count"],
    ["customersActive", "count"],
    ["vendorsActive", "count"],
    ["draftSalesCount", "count"],
    ["draftPurchaseCount", "count"],
  ],
  supermarket: [
    ["salesToday", "money"],
    ["salesInvoices", "count"],
    ["reorderAlertCount", "count"],
  ],
  restaurant: [
    ["salesToday", "money"],
    ["salesInvoices", "count"],
    ["tablesActive", "count"],
    ["tablesOccupied", "count"],
    ["reservationsToday", "count"],
  ],
  pharmacy: [
    ["salesToday", "money"],
    ["salesInvoices", "count"],
    ["openOrdersCount", "count"],
  ],
  clinics: [
    ["bookingsTotal", "count"],
    ["bookingsWaiting", "count"],
    ["bookingsDone", "count"],
    ["bookingsNoShow", "count"],
    ["servicesToday", "count"],
    ["examsCompletedToday", "count"],
    ["installmentsDueCount", "count"],
  ],
  hospital: [
    ["roomsOccupied", "count"],
    ["roomsTotal", "count"],
    ["admittedCount", "count"],
    ["stayCheckoutDueCount", "count"],
    ["labOrdersOpenCount", "count"],
    ["radiologyOrdersOpenCount", "count"],
    ["marDueDosesCount", "count"],
  ],
};

// The vertical sections each activity shows after the general one.
export function dashboardSections(activity: string): string[] {
  switch (normalizeActivity(activity)) {
    case "restaurant":
      return ["restaurant"];
    case "pharmacy":
      return ["pharmacy"];
    case "clinics":
      return ["clinics"];
    case "hospital":
      return ["clinics", "hospital"];
    default:
      return ["supermarket"];
  }
}

export function figureText(m: Metric | undefined, kind: "money" | "count"): string {
  if (!m || !m.available) return "—";
  return kind === "money" ? amount(m.value) : formatRatio(m.value);
}

function SectionCard({ name, section }: { name: string; section: Section }) {
  return (
    <section className="dashboard-section" data-testid={`dash-${name}`}>
      <h3>{t(`dash.section.${name}`)}</h3>
      <dl className="dashboard-figures">
        {FIGURES[name].map(([key, kind]) => {
          const m = section[key] as Metric | undefined;
          return (
            <div key={key} data-testid={`dash-${name}-${key}`} data-available={m?.available ? "1" : "0"}>
              <dt>{t(`dash.${key}`)}</dt>
              <dd>{figureText(m, kind)}</dd>
            </div>
          );
        })}
      </dl>
    </section>
  );
}

function Week({ section }: { section: Section }) {
  const week = section.salesWeek as { items: { date: string; amount: number; count: number }[]; available: boolean } | undefined;
  return (
    <section className="dashboard-section" data-testid="dash-week">
      <h3>{t("dash.salesWeek")}</h3>
      {!week?.available ? (
        <p>—</p>
      ) : (
        <table>
          <tbody>
            {week.items.map((d) => (
              <tr key={d.date} data-testid={`dash-week-${d.date}`}>
                <td>{formatDate(d.date)}</td>
                <td>{amount(d.amount)}</td>
                <td>{d.count}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

export function HomeDashboard() {
  const [summary, setSummary] = useState<Summary | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const res = await apiRequest("/v1/reports/dashboard-summary");
        const body = await readBody(res);
        if (!live) return;
        if (!res.ok || !body?.summary) return setFailed(true);
        setSummary(body.summary as Summary);
      } catch {
        if (live) setFailed(true);
      }
    })();
    return () => {
      live = false;
    };
  }, []);
  if (failed) return <p data-testid="dash-failed">{t("dash.failed")}</p>;
  if (!summary) return <p data-testid="dash-loading">{t("dash.loading")}</p>;
  const ctx = summary.context;
  const sections = dashboardSections(loadDisplaySettings().systemActivity);
  return (
    <div className="home-dashboard" data-testid="home-dashboard">
      <p className="dashboard-context" data-testid="dash-context">
        {t("dash.day")}: {formatDate(ctx.day)}
        {ctx.branchName ? ` · ${t("dash.branch")}: ${String(ctx.branchName)}` : ""}
        {ctx.currencyCode ? ` · ${t("dash.currency")}: ${String(ctx.currencyCode)}` : ""}
      </p>
      <SectionCard name="general" section={summary.general} />
      <Week section={summary.general} />
      {sections.map((s) => (
        <SectionCard key={s} name={s} section={summary[s]} />
      ))}
    </div>
  );
}
