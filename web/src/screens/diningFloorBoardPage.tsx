import { useEffect, useState } from "react";
import { FLOOR_CODES } from "../i18n/diningFloorMessages";
import { t } from "../i18n/translate";
import { ErrorLine, Failure, Row, useReply } from "./ListScreen";
import { callReply } from "./salesDeliveryPages";

// The waiters' live picture of the branch's room: every table by floor with
// its state, its party and its next reservation. The board follows the room
// without a click.
const PATH = "/v1/dining-floor-board";
const POLL_MS = 15000;

const asRows = (v: unknown): Row[] => (Array.isArray(v) ? (v as Row[]) : []);
const money = (v: unknown) => Number(v ?? 0).toFixed(2);

function TableCard({ table, busy, onClose }: { table: Row; busy: boolean; onClose: (visitId: number) => void }) {
  const state = String(table.state ?? "");
  const next = (table.nextReservation ?? null) as Row | null;
  const kitchen = (table.kitchen ?? {}) as Row;
  const visitId = Number(table.visitId ?? 0);
  return (
    <li className="card" data-testid="floor-table" data-id={String(table.id)} data-state={state}>
      <strong data-testid="floor-table-label">{String(table.label ?? "")}</strong>
      <div data-testid="floor-table-state">{t(`floorBoard.state.${state}`)}</div>
      {visitId > 0 && (
        <>
          <div>
            {t("floorBoard.guests")}: <span data-testid="floor-table-guests">{String(table.guests ?? 0)}</span>
          </div>
          <div>
            {t("floorBoard.minutes")}: {String(table.occupancyMinutes ?? 0)}
          </div>
          <div>
            {t("floorBoard.checks")}: {String(table.openChecks ?? 0)} · {t("floorBoard.total")}: {money(table.netTotal)}
          </div>
          {Number(kitchen.readyTasks ?? 0) > 0 && (
            <div>
              {t("floorBoard.kitchenReady")}: {String(kitchen.readyTasks)}
            </div>
          )}
          <button type="button" className="secondary" data-testid="floor-table-close" disabled={busy} onClick={() => onClose(visitId)}>
            {t("floorBoard.close")}
          </button>
        </>
      )}
      {next && (
        <div data-testid="floor-table-next">
          {t("floorBoard.next")}: {String(next.contactName ?? "")} · {String(next.startAt ?? "").slice(11, 16)}
          {!next.isCurrent && ` · ${t("floorBoard.inMinutes")} ${String(next.minutesUntil ?? 0)}`}
        </div>
      )}
    </li>
  );
}

export function DiningFloorBoardPage() {
  const [tick, setTick] = useState(0);
  const [search, setSearch] = useState("");
  const query = search.trim() ? `?search=${encodeURIComponent(search.trim())}` : "";
  const { body, failure: readFailure, loading } = useReply(PATH + query, tick, FLOOR_CODES);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), POLL_MS);
    return () => clearInterval(timer);
  }, []);
  const floors = asRows(body?.floors);
  const summary = (body?.summary ?? {}) as Row;

  async function close(visitId: number) {
    setBusy(true);
    setFailure(null);
    const r = await callReply(`/v1/dining-visits/${visitId}/close`, { method: "POST" }, FLOOR_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setTick((n) => n + 1);
  }

  return (
    <section className="list-screen" data-testid="dining-floor-board" data-loading={loading}>
      <div className="list-toolbar">
        <input name="floorBoardSearch" placeholder={t("floorBoard.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
        <button type="button" className="secondary" data-testid="floor-board-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("floorBoard.refresh")}
        </button>
      </div>
      <div className="actions" data-testid="floor-board-summary">
        {(["tables", "free", "occupied", "reserved", "blocked"] as const).map((k) => (
          <span key={k} data-testid={`floor-summary-${k}`}>
            {t(`floorBoard.summary.${k}`)}: {String(summary[k] ?? 0)}
          </span>
        ))}
      </div>
      <ErrorLine failure={failure ?? readFailure} />
      {!loading && floors.length === 0 && !readFailure && <p data-testid="floor-board-empty">{t("floorBoard.empty")}</p>}
      {floors.map((f) => (
        <div key={String(f.id)} className="board-column" data-testid="floor-board-floor" data-id={String(f.id)}>
          <h3>{String(f.txt ?? "") || t("floorBoard.noFloor")}</h3>
          <ul style={{ listStyle: "none", padding: 0, display: "grid", gap: "0.5rem", gridTemplateColumns: "repeat(auto-fill, minmax(12rem, 1fr))" }}>
            {asRows(f.tables).map((table) => (
              <TableCard key={String(table.id)} table={table} busy={busy} onClose={(v) => void close(v)} />
            ))}
          </ul>
        </div>
      ))}
    </section>
  );
}
