import { useEffect, useState } from "react";
import { countText, formatAmount, formatDateTime } from "../../i18n/format";
import { FLOOR_CODES } from "../../i18n/diningFloorMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Failure, Row, useReply } from "../ListScreen";
import { callReply } from "../sales/salesDeliveryPages";
import { FireChooser, FiredBatch, fireInvoice, KitchenStatus } from "../sales/posKitchenFire";
import { salesCall } from "../sales/salesCatalog";
import { capabilityHeld } from "../../menu/access";

// The waiters' live picture of the branch's room: every table by floor with
// its state, its party and its next reservation. The board follows the room
// without a click.
const PATH = "/v1/dining-floor-board";
const POLL_MS = 15000;

const asRows = (v: unknown): Row[] => (Array.isArray(v) ? (v as Row[]) : []);
const money = (v: unknown) => formatAmount(v ?? 0);

// A reservation of today by its hour and how soon it starts; a later one by
// its day and hour.
function reservationTime(next: Row): string {
  const at = String(next.startAt ?? "");
  const minutes = Math.round(Number(next.minutesUntil ?? 0));
  const d = new Date();
  const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  if (at.slice(0, 10) !== today) return formatDateTime(at);
  return next.isCurrent || minutes <= 0 ? at.slice(11, 16) : `${at.slice(11, 16)} · ${countText("floorBoard.inMinutes", minutes)}`;
}

function TableCard({ table, busy, chosen, onClose, onSeat, onOpen }: { table: Row; busy: boolean; chosen: boolean; onClose: (visitId: number) => void; onSeat: (tableId: number, guests: number) => void; onOpen: (visitId: number) => void }) {
  const state = String(table.state ?? "");
  const next = (table.nextReservation ?? null) as Row | null;
  const kitchen = (table.kitchen ?? {}) as Row;
  const visitId = Number(table.visitId ?? 0);
  const [guests, setGuests] = useState("");
  const seatable = visitId === 0 && table.isActive !== false && state !== "Blocked";
  return (
    <li
      className="card"
      data-testid="floor-table"
      data-id={String(table.id)}
      data-state={state}
      data-chosen={chosen}
      style={{ cursor: visitId > 0 ? "pointer" : undefined, outline: chosen ? "2px solid var(--accent, #2563eb)" : undefined }}
      onClick={() => visitId > 0 && onOpen(visitId)}
    >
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
          <button
            type="button"
            className="secondary"
            data-testid="floor-table-close"
            disabled={busy}
            onClick={(e) => {
              e.stopPropagation();
              onClose(visitId);
            }}
          >
            {t("floorBoard.close")}
          </button>
        </>
      )}
      {seatable && (
        <div className="field-row" onClick={(e) => e.stopPropagation()}>
          <label className="field">
            <span>{t("floorBoard.guests")}</span>
            <input name="seatGuests" type="number" min="1" step="1" value={guests} onChange={(e) => setGuests(e.target.value)} />
          </label>
          <button type="button" data-testid="floor-table-seat" disabled={busy} onClick={() => onSeat(Number(table.id), Number(guests) || 1)}>
            {t("floorBoard.seat")}
          </button>
        </div>
      )}
      {next && (
        <div data-testid="floor-table-next">
          {t("floorBoard.next")}: {String(next.contactName ?? "")} · {reservationTime(next)}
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
  const [visitId, setVisitId] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), POLL_MS);
    return () => clearInterval(timer);
  }, []);
  const floors = asRows(body?.floors);
  const summary = (body?.summary ?? {}) as Row;

  async function close(id: number) {
    setBusy(true);
    setFailure(null);
    const r = await callReply(`/v1/dining-visits/${id}/close`, { method: "POST" }, FLOOR_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    if (visitId === id) setVisitId(0);
    setTick((n) => n + 1);
  }

  // A free table takes its party: a visit opens on it.
  async function seat(tableId: number, guests: number) {
    setBusy(true);
    setFailure(null);
    const r = await callReply("/v1/dining-visits", { method: "POST", body: JSON.stringify({ diningTableId: tableId, guests }) }, FLOOR_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    const opened = Number(((r.body as Row).item as Row | undefined)?.id ?? 0);
    if (opened) setVisitId(opened);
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
              <TableCard key={String(table.id)} table={table} busy={busy} chosen={visitId > 0 && Number(table.visitId) === visitId} onClose={(v) => void close(v)} onSeat={(id, g) => void seat(id, g)} onOpen={setVisitId} />
            ))}
          </ul>
        </div>
      ))}
      {visitId > 0 && <VisitPanel key={visitId} visitId={visitId} tick={tick} onChanged={() => setTick((n) => n + 1)} />}
    </section>
  );
}

// The visit of the table chosen on the board: its checks with their
// kitchen state and amount, and each check's unsent lines to the kitchen.
function VisitPanel({ visitId, tick, onChanged }: { visitId: number; tick: number; onChanged: () => void }) {
  const { body, failure: readFailure } = useReply(`/v1/dining-visits/${visitId}`, tick, FLOOR_CODES);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [batch, setBatch] = useState<Row | null>(null);
  const [busy, setBusy] = useState(false);
  const visit = ((body as Row | null)?.item ?? null) as Row | null;
  const checks = asRows(visit?.checks);
  // The check whose unsent lines are being chosen for the kitchen.
  const [choosing, setChoosing] = useState<{ check: Row; invoice: Row } | null>(null);
  async function choose(check: Row) {
    setBusy(true);
    setFailure(null);
    setBatch(null);
    const inv = await salesCall(`/v1/sales-invoices/${Number(check.salesInvoiceId)}`);
    setBusy(false);
    if ("failure" in inv) return setFailure(inv.failure);
    setChoosing({ check, invoice: (inv.body.item as Row) ?? {} });
  }
  // The check's unsent lines (those chosen, else every one) to the kitchen.
  async function fire(check: Row, invoice: Row | null, chosen: (line: Row) => boolean) {
    setBusy(true);
    setFailure(null);
    setBatch(null);
    let lines = invoice;
    if (!lines) {
      const inv = await salesCall(`/v1/sales-invoices/${Number(check.salesInvoiceId)}`);
      if ("failure" in inv) {
        setBusy(false);
        return setFailure(inv.failure);
      }
      lines = (inv.body.item as Row) ?? {};
    }
    const r = await fireInvoice(
      {
        sessionId: Number(visit?.sessionId) || 0,
        activeOrderId: Number(check.id),
        diningTableId: Number(visit?.diningTableId) || null,
        guests: Number(visit?.guests) || 0,
        tableLabel: String(visit?.tableLabel ?? ""),
        fulfillment: "DineIn",
      },
      lines,
      chosen,
    );
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setChoosing(null);
    setBatch(r.batch);
    onChanged();
  }
  return (
    <div className="card" data-testid="floor-visit" data-id={visitId} data-status={String(visit?.status ?? "")}>
      <h3>
        {String(visit?.tableLabel ?? "")} · {t("floorBoard.guests")}: <span data-testid="floor-visit-guests">{String(visit?.guests ?? "")}</span>
      </h3>
      <ErrorLine failure={failure ?? readFailure} />
      {visit && checks.length === 0 && <p data-testid="floor-visit-empty">{t("floorBoard.noChecks")}</p>}
      <table className="list-table" data-testid="floor-visit-checks">
        <tbody>
          {checks.map((c) => (
            <tr key={String(c.id)} data-order={String(c.id)} data-invoice={String(c.salesInvoiceId ?? "")}>
              <td>#{String(c.checkNo ?? c.id)}</td>
              <td>
                <KitchenStatus order={c} />
              </td>
              <td data-testid="floor-check-total">{money(c.netTotal)}</td>
              <td>
                {capabilityHeld("canFire") && Number(c.salesInvoiceId) > 0 && (
                  <>
                    <button type="button" data-testid="floor-check-fire" disabled={busy} onClick={() => void fire(c, null, () => true)}>
                      {t("pos.fire")}
                    </button>
                    <button type="button" className="secondary" data-testid="floor-check-fire-choose" disabled={busy} onClick={() => void choose(c)}>
                      {t("pos.fireChooseOpen")}
                    </button>
                  </>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {choosing && <FireChooser key={String(choosing.check.id)} invoice={choosing.invoice} atTable mode="DineIn" busy={busy} onFire={(chosen) => void fire(choosing.check, choosing.invoice, chosen)} onCancel={() => setChoosing(null)} />}
      {batch && <FiredBatch batch={batch} />}
    </div>
  );
}
