import { useState } from "react";
import type { ScreenProps } from "../ScreenHost";
import { t } from "../../i18n/translate";
import { useReply } from "../ListScreen";

// The workshop reports' front page: the summary counters of the session's
// branch (only the request counts and the targets for the intake desk).

const COUNTERS = ["pendingInvoiceApprovals", "pendingMaterialRequests", "technicianStockLines", "damageEntries", "slaDispatchTargetHours", "slaRepairTargetHours", "slaOverdueDispatch", "slaOverdueRepair"];

function ByStatus({ testId, title, counts }: { testId: string; title: string; counts: Record<string, number> }) {
  const entries = Object.entries(counts);
  return (
    <section data-testid={testId}>
      <h3>{t(title)}</h3>
      {entries.length === 0 ? (
        <p>{t("wsReport.none")}</p>
      ) : (
        <dl>
          {entries.map(([status, n]) => (
            <div key={status} data-testid={`${testId}-${status}`}>
              <dt>{status}</dt>
              <dd>{n}</dd>
            </div>
          ))}
        </dl>
      )}
    </section>
  );
}

export function MaintenanceReportsPage(_: ScreenProps) {
  const [tick, setTick] = useState(0);
  const read = useReply("/v1/maintenance/reports/summary", tick);
  const s = read.body as Record<string, unknown> | null;
  return (
    <section data-testid="maintenance-reports">
      <button className="secondary" data-testid="maintenance-reports-refresh" onClick={() => setTick((n) => n + 1)} disabled={read.loading}>
        {t("wsReport.refresh")}
      </button>
      {read.failure && <p className="error">{read.failure.text}</p>}
      {s && (
        <>
          {s.reportsPartial === true && <p data-testid="maintenance-reports-partial">{t("wsReport.partial")}</p>}
          <dl className="dashboard-figures">
            {COUNTERS.map((k) => (
              <div key={k} data-testid={`maintenance-counter-${k}`}>
                <dt>{t(`wsReport.${k}`)}</dt>
                <dd>{String(s[k] ?? 0)}</dd>
              </div>
            ))}
          </dl>
          <ByStatus testId="maintenance-requests-by-status" title="wsReport.requestsByStatus" counts={(s.requestCountsByStatus ?? {}) as Record<string, number>} />
          <ByStatus testId="maintenance-tickets-by-status" title="wsReport.ticketsByStatus" counts={(s.ticketCountsByStatus ?? {}) as Record<string, number>} />
        </>
      )}
    </section>
  );
}
