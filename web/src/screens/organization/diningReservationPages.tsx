import { useMemo, useState } from "react";
import { formatDateTime } from "../../i18n/format";
import { FLOOR_CODES, RESERVATION_STATUSES } from "../../i18n/diningFloorMessages";
import { t } from "../../i18n/translate";
import { statusWord } from "../../i18n/vocabulary";
import { ErrorLine, Failure, ListScreen, ListScreenConfig, Row } from "../ListScreen";
import { recordPicker } from "../recordPickers";
import { callReply } from "../sales/salesDeliveryPages";
import type { ScreenProps } from "../ScreenHost";

// The reservation book of the session's branch: the routes write every
// reservation into that branch and refuse one that overlaps another of its
// table.
const PATH = "/v1/dining-reservations";

const statusText = (v: unknown) => {
  const s = String(v ?? "");
  return RESERVATION_STATUSES.includes(s) ? t(`reservation.status.${s}`) : statusWord(s);
};
// The database's text of a time, to the minute.
const minuteText = (v: unknown) => formatDateTime(String(v ?? "").slice(0, 16));

// Seating the party and moving the reservation on, from its editor.
function ReservationActions({ row }: { row: Row }) {
  const [failure, setFailure] = useState<Failure | null>(null);
  const [done, setDone] = useState<string>("");
  const [status, setStatus] = useState(String(row.status ?? "Pending"));
  const [busy, setBusy] = useState(false);
  const id = Number(row.id);
  async function run(path: string, body?: Row) {
    setBusy(true);
    setFailure(null);
    const r = await callReply(path, { method: "POST", ...(body ? { body: JSON.stringify(body) } : {}) }, FLOOR_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    if (r.body.visitId) setDone(`${t("reservation.seated")} #${String(r.body.visitId)}`);
    else setDone(statusText((r.body.item as Row | undefined)?.status));
  }
  return (
    <div className="actions" data-testid="reservation-actions">
      <button type="button" data-testid="reservation-seat" disabled={busy} onClick={() => void run(`${PATH}/${id}/seat`)}>
        {t("reservation.seat")}
      </button>
      <select name="reservationStatus" value={status} onChange={(e) => setStatus(e.target.value)}>
        {RESERVATION_STATUSES.map((s) => (
          <option key={s} value={s}>
            {statusText(s)}
          </option>
        ))}
      </select>
      <button type="button" className="secondary" data-testid="reservation-set-status" disabled={busy} onClick={() => void run(`${PATH}/${id}/status`, { status })}>
        {t("reservation.setStatus")}
      </button>
      {done && <span data-testid="reservation-done">{done}</span>}
      <ErrorLine failure={failure} />
    </div>
  );
}

const reservations: ListScreenConfig = {
  testId: "dining-reservations",
  path: PATH,
  defaultSort: "startAt",
  columns: [
    { key: "startAt", label: "reservation.startAt", sort: "startAt", show: (r) => minuteText(r.startAt) },
    { key: "endAt", label: "reservation.endAt", show: (r) => minuteText(r.endAt) },
    { key: "tableTxt", label: "reservation.table", sort: "table" },
    { key: "floorTxt", label: "reservation.floor" },
    { key: "contactName", label: "reservation.contactName" },
    { key: "contactPhone", label: "reservation.contactPhone" },
    { key: "guests", label: "reservation.guests" },
    { key: "status", label: "reservation.status", sort: "status", show: (r) => statusText(r.status) },
    { key: "visitId", label: "reservation.visit" },
  ],
  fields: [
    { key: "diningTableId", label: "reservation.table", kind: "id", control: recordPicker({ path: "/v1/dining-tables", shownKey: "tableTxt" }) },
    { key: "customerId", label: "reservation.customer", kind: "id", control: recordPicker({ path: "/v1/accounts", query: { type: "2", sortBy: "txt", sortDir: "asc" }, shownKey: "customerTxt" }) },
    { key: "contactName", label: "reservation.contactName" },
    { key: "contactPhone", label: "reservation.contactPhone" },
    { key: "guests", label: "reservation.guests", kind: "number" },
    { key: "startAt", label: "reservation.startAt" },
    { key: "endAt", label: "reservation.endAt" },
    { key: "status", label: "reservation.status", kind: "select", options: RESERVATION_STATUSES.map((s) => ({ value: s, label: `reservation.status.${s}` })) },
    { key: "notes", label: "field.notes" },
  ],
  blank: { status: "Pending" },
  tabs: [{ key: "actions", label: "reservation.actions", render: ReservationActions }],
  codes: FLOOR_CODES,
};

export function DiningReservationsPage({ startNew }: ScreenProps) {
  const [activeOnly, setActiveOnly] = useState(false);
  const cfg = useMemo((): ListScreenConfig => ({ ...reservations, query: activeOnly ? { activeOnly: "1" } : {} }), [activeOnly]);
  return (
    <div className="dining-reservations" data-testid="dining-reservations-page">
      <div className="list-toolbar">
        <label>
          <input type="checkbox" data-testid="reservation-active-only" checked={activeOnly} onChange={(e) => setActiveOnly(e.target.checked)} />
          <span>{t("reservation.activeOnly")}</span>
        </label>
      </div>
      <ListScreen cfg={cfg} startNew={startNew === true} />
    </div>
  );
}
