import { useState } from "react";
import type { ScreenProps } from "../ScreenHost";
import { t } from "../../i18n/translate";
import { statusWord } from "../../i18n/vocabulary";
import { useReply } from "../ListScreen";
import type { Row } from "../ListScreen";
import { amount } from "./ledgerReportPages";

// The administrators' status board and the feed of recently written
// documents: one read each, shown as the server orders them.

function useAdminReport(path: string) {
  const [tick, setTick] = useState(0);
  const read = useReply(path, tick);
  const items = ((read.body?.items as Row[] | undefined) ?? []) as Row[];
  const summary = (read.body?.summary as Row | undefined) ?? null;
  return { ...read, items, summary, refresh: () => setTick((n) => n + 1) };
}

function Frame({ testId, refresh, failure, loading, children }: { testId: string; refresh: () => void; failure: { text: string } | null; loading: boolean; children: React.ReactNode }) {
  return (
    <section data-testid={testId}>
      <button className="secondary" data-testid={`${testId}-refresh`} onClick={refresh} disabled={loading}>
        {t("adminReport.refresh")}
      </button>
      {failure ? (
        <p className="error" data-testid={`${testId}-error`}>
          {failure.text}
        </p>
      ) : (
        children
      )}
    </section>
  );
}

function ProjectStatusReport() {
  const r = useAdminReport("/v1/reports/project-status");
  return (
    <Frame testId="report-project-status" refresh={r.refresh} failure={r.failure} loading={r.loading}>
      {r.summary && (
        <p data-testid="project-status-warn-count">
          {t("adminReport.warnCount")}: {String(r.summary.warnCount ?? 0)}
        </p>
      )}
      <table className="list-table">
        <thead>
          <tr>
            <th>{t("adminReport.area")}</th>
            <th>{t("adminReport.metric")}</th>
            <th>{t("adminReport.value")}</th>
            <th>{t("adminReport.status")}</th>
          </tr>
        </thead>
        <tbody>
          {r.items.map((row) => {
            const status = String(row.status ?? "");
            return (
              <tr key={String(row.metricKey)} data-testid={`project-status-${String(row.metricKey)}`} data-status={status} className={status === "warn" ? "row-warn" : undefined}>
                <td>{t(`adminReport.area.${String(row.area)}`)}</td>
                <td>{t(`adminReport.metric.${String(row.metricKey)}`)}</td>
                <td>{row.valueKind === "currency" ? amount(row.value) : String(row.value ?? 0)}</td>
                <td>{t(`adminReport.status.${status}`)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </Frame>
  );
}

function UserActivityReport() {
  const r = useAdminReport("/v1/reports/recent-activity?limit=50");
  return (
    <Frame testId="report-user-activity" refresh={r.refresh} failure={r.failure} loading={r.loading}>
      {r.items.length === 0 && !r.loading ? (
        <p data-testid="user-activity-empty">{t("adminReport.empty")}</p>
      ) : (
        <table className="list-table">
          <thead>
            <tr>
              <th>{t("adminReport.kind")}</th>
              <th>{t("adminReport.documentNo")}</th>
              <th>{t("adminReport.status")}</th>
              <th>{t("adminReport.at")}</th>
              <th>{t("adminReport.user")}</th>
            </tr>
          </thead>
          <tbody>
            {r.items.map((row, i) => (
              <tr key={`${String(row.entityType)}-${String(row.id)}-${i}`} data-testid="user-activity-row" data-kind={String(row.entityType)} data-id={String(row.id)}>
                <td>{t(`adminReport.kind.${String(row.entityType)}`)}</td>
                <td>{String(row.documentNo ?? "")}</td>
                <td>{statusWord(row.status)}</td>
                <td>{new Date(String(row.at)).toLocaleString()}</td>
                <td>{String(row.userName ?? "")}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Frame>
  );
}

export const AdminReportsPages = ({ entry }: ScreenProps) => (entry === "report-user-activity" ? <UserActivityReport /> : <ProjectStatusReport />);
