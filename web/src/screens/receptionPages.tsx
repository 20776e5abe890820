import { useEffect, useState } from "react";
import { RECEPTION_CODES } from "../i18n/receptionMessages";
import { t } from "../i18n/translate";
import { ErrorLine, Row, useReply } from "./ListScreen";

// The waiting room's board: the day's Waiting patients by department in
// queue order, with the turn to call next. It reads again every half
// minute, so new arrivals show without a click.
const REFRESH_MS = 30_000;

const today = () => {
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

function roomOf(item: Row): string {
  if (!item.stayEnabled) return "";
  return [item.stayBuildingTxt, item.stayRoomNumber || item.stayRoomTxt].filter((v) => String(v ?? "") !== "").join(" / ");
}

export function ReceptionTurnsBoardPage() {
  const [date, setDate] = useState(today());
  const [tick, setTick] = useState(0);
  const { body, failure, loading } = useReply(`/v1/reception-bookings/turns?date=${encodeURIComponent(date)}`, tick, RECEPTION_CODES);
  useEffect(() => {
    const timer = window.setInterval(() => setTick((n) => n + 1), REFRESH_MS);
    return () => window.clearInterval(timer);
  }, []);
  const groups = Array.isArray(body?.groups) ? (body!.groups as Row[]) : [];
  return (
    <section className="list-screen" data-testid="reception-turns" data-loading={loading}>
      <div className="actions">
        <label className="field">
          <span>{t("reception.turns.date")}</span>
          <input type="date" name="date" value={date} onChange={(e) => setDate(e.target.value)} />
        </label>
        <button type="button" className="secondary" data-testid="turns-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("reception.turns.refresh")}
        </button>
      </div>
      <ErrorLine failure={failure} />
      {groups.map((g) => {
        const items = Array.isArray(g.items) ? (g.items as Row[]) : [];
        return (
          <div className="card" key={Number(g.departmentId)} data-testid="turns-group" data-department={Number(g.departmentId)}>
            <h2>
              {String(g.departmentTxt ?? "")}
              {String(g.nextQueueDisplay ?? "") !== "" && (
                <span data-testid="turns-next">
                  {" "}
                  {t("reception.turns.next")}: {String(g.nextQueueDisplay)}
                </span>
              )}
            </h2>
            <table className="list-table">
              <thead>
                <tr>
                  {["queue", "patient", "doctor", "room", "allergies"].map((k) => (
                    <th key={k}>{t(`reception.turns.${k}`)}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {items.map((it) => (
                  <tr key={Number(it.id)} data-testid="turns-item" data-id={Number(it.id)}>
                    <td data-testid="turns-queue">{String(it.queueDisplay ?? "")}</td>
                    <td data-testid="turns-patient">{String(it.patientDisplayName ?? "")}</td>
                    <td>{String(it.doctorTxt ?? "")}</td>
                    <td data-testid="turns-room">{roomOf(it)}</td>
                    <td>{String(it.patientAllergies ?? "")}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        );
      })}
      {!loading && groups.length === 0 && !failure && <p data-testid="turns-empty">{t("reception.turns.none")}</p>}
    </section>
  );
}
