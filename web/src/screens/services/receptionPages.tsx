import { FormEvent, useEffect, useMemo, useState } from "react";
import { DateField } from "../../shared/DateField";
import { RECEPTION_CODES, RECEPTION_STATUSES } from "../../i18n/receptionMessages";
import { t } from "../../i18n/translate";
import { statusWord } from "../../i18n/vocabulary";
import { EditorProps, ErrorLine, Failure, ListScreen, ListScreenConfig, Row, useReply } from "../ListScreen";
import { PartyPicker, Picked, RecordPicker, storedPick } from "../recordPickers";
import { loadOptions, money, num, Option } from "../documentInputs";
import { callReply, MoneyInFields } from "../sales/salesDeliveryPages";
import type { ScreenProps } from "../ScreenHost";
import { EpisodeChargesPanel } from "./hospitalPages";
import { PrintDocumentButton } from "../../printing/documentPrint";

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
          <DateField name="date" value={date} onChange={(v) => setDate(v)} />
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

// The desk's day: the bookings of a day with their counts, the booking
// editor (patient, services, appointment, status, notes, stay), the status
// moves, a saved line's price and its phase ticks.
const PATH = "/v1/reception-bookings";
const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));
const statusText = (v: unknown) => (RECEPTION_STATUSES.includes(text(v)) || text(v) === "ExamPaused" ? t(`reception.status.${text(v)}`) : statusWord(v));
// The database's text of a time as the input's value (to the minute).
const inputTime = (v: unknown) => text(v).slice(0, 16).replace(" ", "T");
const nowInput = () => {
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${today()}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
};
const pickedOf = (id: unknown, label: unknown): Picked | null => (Number(id) > 0 ? { id: Number(id), label: text(label) || `#${text(id)}` } : null);
const json = (method: string, body: Row) => ({ method, body: JSON.stringify(body) });

interface LineDraft {
  key: number;
  id: number;
  service: Picked | null;
  department: Picked | null;
  doctor: Picked | null;
  baseAmount: string;
  discountAmount: string;
  // The chosen service's catalogue price as filled in: a line still at it
  // follows another service chosen.
  filledPrice: string;
}

let draftKeys = 0;
function lineOf(l: Row): LineDraft {
  return {
    key: ++draftKeys,
    id: Number(l.id) || 0,
    service: pickedOf(l.serviceId, l.serviceTxt),
    department: pickedOf(l.departmentId, l.departmentTxt),
    doctor: pickedOf(l.doctorId, l.doctorTxt),
    baseAmount: text(l.baseAmount ?? l.amount ?? ""),
    discountAmount: text(l.discountAmount ?? "0"),
    filledPrice: "",
  };
}
// A booking takes only the departments shown in booking and the doctors
// shown at reception: the pickers offer nothing the booking would refuse.
const BOOKABLE_DEPARTMENTS = { showInBooking: "true" };
const BOOKABLE_DOCTORS = { type: "0", showInReception: "true", sortBy: "txt", sortDir: "asc" };
const emptyLine = (): LineDraft => ({ key: ++draftKeys, id: 0, service: null, department: null, doctor: null, baseAmount: "", discountAmount: "0", filledPrice: "" });

// What the catalogue books a service at: its phases' sum, else its direct price.
const servicePrice = (r: Row) => {
  const n = Number(r.salePrice ?? r.directSalePrice);
  return Number.isFinite(n) ? String(n) : "";
};
const serviceLabel = (r: Row) => [r.code, r.txt].filter((x) => text(x) !== "").join(" - ");

// The phases of a saved line, ticked one at a time.
function LinePhases({ lineId, onChanged }: { lineId: number; onChanged: () => void }) {
  const [item, setItem] = useState<Row | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const url = `/v1/reception-booking-lines/${lineId}/phase-progress`;
  useEffect(() => {
    void callReply(url, {}, RECEPTION_CODES).then((r) => ("failure" in r ? setFailure(r.failure) : setItem(r.body.item as Row)));
  }, [url]);
  async function tick(servicePhaseId: number, isCompleted: boolean) {
    setFailure(null);
    const r = await callReply(url, json("PUT", { phases: [{ servicePhaseId, isCompleted }] }), RECEPTION_CODES);
    if ("failure" in r) return setFailure(r.failure);
    setItem(r.body.item as Row);
    onChanged();
  }
  const phases = Array.isArray(item?.phases) ? (item!.phases as Row[]) : [];
  return (
    <div className="card" data-testid="line-phases" data-line={lineId}>
      {item && phases.length === 0 && <p>{t("reception.phases.none")}</p>}
      {phases.map((p) => (
        <label key={Number(p.servicePhaseId)} className="field inline">
          <input type="checkbox" data-testid="phase-tick" data-phase={Number(p.servicePhaseId)} checked={p.isCompleted === true} onChange={(e) => void tick(Number(p.servicePhaseId), e.target.checked)} />
          <span>{text(p.txt) || `#${text(p.phaseNumber)}`}</span>
        </label>
      ))}
      <ErrorLine failure={failure} />
    </div>
  );
}

const COLLECT_MODES = ["full", "partial", "installmentFull", "installmentRemain"];

// The payment methods a desk takes money by.
function usePayMethods(): Option[] {
  const [methods, setMethods] = useState<Option[]>([]);
  useEffect(() => {
    let live = true;
    void loadOptions("/v1/payment-methods?page=1&pageSize=500")
      .then((o) => live && setMethods(o))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return methods;
}

// A labelled input of the collection.
function Field(p: { name: string; label: string; value: string; set: (v: string) => void; type?: string; min?: string; max?: string }) {
  return (
    <label className="field">
      <span>{t(p.label)}</span>
      {p.type === "date" ? (
        <DateField name={p.name} value={p.value} onChange={p.set} />
      ) : (
        <input name={p.name} type={p.type} step={p.type === "number" ? "any" : undefined} min={p.min} max={p.max} value={p.value} onChange={(e) => p.set(e.target.value)} />
      )}
    </label>
  );
}

// The money of a saved booking: a collection in full, in part or by
// installments, with the method's channel fields; the receipt's number
// shows once it is made.
function CollectPanel({ booking, onCollected }: { booking: Row; onCollected: (item: Row) => void }) {
  const first = Number(booking.salesInvoiceId) <= 0;
  const [mode, setMode] = useState("full");
  const [amount, setAmount] = useState("");
  const [discount, setDiscount] = useState("0");
  const [method, setMethod] = useState("");
  const methods = usePayMethods();
  const [ref, setRef] = useState("");
  const [cheque, setCheque] = useState("");
  const [wallet, setWallet] = useState("");
  const [tendered, setTendered] = useState("");
  const [firstDue, setFirstDue] = useState(today());
  const [count, setCount] = useState("3");
  const [period, setPeriod] = useState("30");
  const [receipt, setReceipt] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const plan = mode === "installmentFull" || mode === "installmentRemain";
  async function collect(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    const body: Row = {
      mode,
      paidAmount: num(amount),
      discountAmount: first ? num(discount) : 0,
      paymentMethodId: Number(method) || null,
      instrumentRef: ref,
      chequeNo: cheque,
      walletCode: wallet,
      cashTendered: num(tendered),
    };
    if (plan) Object.assign(body, { installmentFirstDue: firstDue, installmentCount: Number(count) || 0, installmentPeriodDays: Number(period) || 0 });
    const r = await callReply(`${PATH}/${Number(booking.id)}/pay`, json("POST", body), RECEPTION_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setReceipt(text(r.body.receiptDocumentNo));
    onCollected(r.body.item as Row);
  }
  return (
    <form className="card" data-testid="booking-collect" onSubmit={collect}>
      <h3>{t("reception.collect")}</h3>
      {!first && (
        <span data-testid="booking-remaining">
          {t("reception.collect.remaining")}: {money(booking.remainingAmount)}
        </span>
      )}
      <div className="form-grid">
        <label className="field">
          <span>{t("reception.collect.mode")}</span>
          <select name="collectMode" value={mode} onChange={(e) => setMode(e.target.value)}>
            {COLLECT_MODES.map((m) => (
              <option key={m} value={m}>
                {t(`reception.collect.${m}`)}
              </option>
            ))}
          </select>
        </label>
        <MoneyInFields amountName="collectPaid" amountLabel="reception.collect.paid" methodLabel="reception.collect.method" amount={amount} setAmount={setAmount} method={method} setMethod={setMethod} methods={methods} />
        {first && <Field name="collectDiscount" label="reception.collect.discount" type="number" min="0" value={discount} set={setDiscount} />}
        <Field name="instrumentRef" label="reception.collect.instrumentRef" value={ref} set={setRef} />
        <Field name="chequeNo" label="reception.collect.chequeNo" value={cheque} set={setCheque} />
        <Field name="walletCode" label="reception.collect.walletCode" value={wallet} set={setWallet} />
        <Field name="cashTendered" label="reception.collect.cashTendered" type="number" min="0" value={tendered} set={setTendered} />
        {plan && (
          <>
            <Field name="installmentFirstDue" label="reception.collect.firstDue" type="date" value={firstDue} set={setFirstDue} />
            <Field name="installmentCount" label="reception.collect.count" type="number" min="1" max="60" value={count} set={setCount} />
            <Field name="installmentPeriodDays" label="reception.collect.period" type="number" min="1" max="365" value={period} set={setPeriod} />
          </>
        )}
      </div>
      {receipt !== "" && (
        <p data-testid="collect-receipt">
          {t("reception.collect.receipt")}: {receipt}
        </p>
      )}
      <ErrorLine failure={failure} />
      <div className="actions">
        <button type="submit" data-testid="collect-save" disabled={busy}>
          {t("reception.collect.take")}
        </button>
      </div>
    </form>
  );
}

// The booking's visit episode charges; the episode is opened on request
// when the booking has none yet.
function VisitCharges({ booking }: { booking: Row }) {
  const [episode, setEpisode] = useState(Number(booking.visitEpisodeId) || 0);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function open() {
    setBusy(true);
    setFailure(null);
    const r = await callReply(`${PATH}/${Number(booking.id)}/ensure-visit-episode`, json("POST", {}), RECEPTION_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setEpisode(Number(r.body.visitEpisodeId) || 0);
  }
  if (episode > 0) return <EpisodeChargesPanel episodeId={episode} />;
  return (
    <div className="actions" data-testid="booking-episode">
      <button type="button" className="secondary" data-testid="booking-episode-open" disabled={busy} onClick={() => void open()}>
        {t("reception.episode.open")}
      </button>
      <ErrorLine failure={failure} />
    </div>
  );
}

function BookingEditor({ row, onDone, onCancel }: EditorProps) {
  const savedId = Number(row?.id) || 0;
  const [booking, setBooking] = useState<Row | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const [patient, setPatient] = useState<Picked | null>(storedPick(row, "patientId", "patientTxt"));
  const [lines, setLines] = useState<LineDraft[]>(() => [emptyLine()]);
  const [linesDirty, setLinesDirty] = useState(savedId === 0);
  const [appointment, setAppointment] = useState(row ? inputTime(row.appointmentAt) : nowInput());
  const [status, setStatus] = useState(text(row?.status) || "Booked");
  const [note1, setNote1] = useState(text(row?.note1));
  const [note2, setNote2] = useState(text(row?.note2));
  const [stay, setStay] = useState({ enabled: false, room: null as Picked | null, nights: "1", hours: "1", billing: "Daily", occupancy: "Prepaid" });
  const [phasesOf, setPhasesOf] = useState(0);
  const [saved, setSaved] = useState(false);

  // The editor holds what the server holds, stamp and all.
  function take(b: Row) {
    setBooking(b);
    setPatient(pickedOf(b.patientId, b.patientTxt));
    setLines((Array.isArray(b.lines) ? (b.lines as Row[]) : []).map(lineOf));
    setLinesDirty(false);
    setAppointment(inputTime(b.appointmentAt));
    setStatus(text(b.status) || "Booked");
    setNote1(text(b.note1));
    setNote2(text(b.note2));
    setStay({
      enabled: b.stayEnabled === true,
      room: pickedOf(b.stayRoomId, b.stayRoomNumber || b.stayRoomTxt),
      nights: text(b.stayNights || 1),
      hours: text(b.stayHours || 1),
      billing: text(b.stayBillingMode) || "Daily",
      occupancy: text(b.stayOccupancyMode) || "Prepaid",
    });
  }
  async function load() {
    const r = await callReply(`${PATH}/${savedId}`, {}, RECEPTION_CODES);
    if ("failure" in r) return setFailure(r.failure);
    take(r.body.item as Row);
  }
  useEffect(() => {
    if (savedId > 0) void load();
  }, [savedId]);

  const editLine = (key: number, change: Partial<LineDraft>) => {
    setLines((old) => old.map((l) => (l.key === key ? { ...l, ...change } : l)));
    if (!("discountAmount" in change) && !("baseAmount" in change)) setLinesDirty(true);
  };

  async function run(path: string, init: RequestInit, after: (body: Row) => void) {
    setBusy(true);
    setFailure(null);
    setSaved(false);
    const r = await callReply(path, init, RECEPTION_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    after(r.body);
  }

  function save() {
    const body: Row = {
      patientId: patient?.id ?? 0,
      appointmentAt: appointment.replace("T", " "),
      status,
      note1,
      note2,
      stayEnabled: stay.enabled,
      stayRoomId: stay.room?.id ?? 0,
      stayNights: Number(stay.nights) || 0,
      stayHours: Number(stay.hours) || 0,
      stayBillingMode: stay.billing,
      stayOccupancyMode: stay.occupancy,
    };
    // A saved booking's lines are sent only when the list itself changed:
    // sending them replaces them, phase ticks and all.
    if (linesDirty)
      body.lines = lines.map((l, i) => ({
        serviceId: l.service?.id ?? 0,
        departmentId: l.department?.id ?? 0,
        doctorId: l.doctor?.id ?? 0,
        ...(l.baseAmount.trim() !== "" ? { baseAmount: Number(l.baseAmount), discountAmount: Number(l.discountAmount) || 0 } : {}),
        isPrimary: i === 0,
      }));
    if (savedId > 0) {
      body.expectedDateTime = text(booking?.dateTime ?? row?.dateTime);
      void run(`${PATH}/${savedId}`, json("PUT", body), () => onDone());
    } else {
      void run(PATH, json("POST", body), () => onDone());
    }
  }

  const moveTo = (s: string) => void run(`${PATH}/${savedId}/status`, json("POST", { status: s }), (b) => take(b.item as Row));
  const saveLine = (l: LineDraft) =>
    void run(`${PATH}/${savedId}/lines/${l.id}`, json("PATCH", { baseAmount: Number(l.baseAmount) || 0, discountAmount: Number(l.discountAmount) || 0, expectedDateTime: text(booking?.dateTime) }), (b) => {
      take(b.booking as Row);
      setSaved(true);
    });

  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="booking-editor">
      <div className="card dialog wide">
        <div className="field">
          <span>{t("reception.patient")}</span>
          <PartyPicker type={6} name="patientId" testId="booking-patient" value={patient} onChange={setPatient} />
        </div>
        <h3>{t("reception.lines")}</h3>
        <div className="table-scroll line-grid">
          <table className="list-table" data-testid="booking-lines">
            <thead>
              <tr>
                {["service", "department", "doctor", "line.base", "line.discount", "line.amount"].map((k) => (
                  <th key={k}>{t(`reception.${k}`)}</th>
                ))}
                <th />
              </tr>
            </thead>
            <tbody>
              {lines.map((l, i) => {
                const net = Math.max(0, (Number(l.baseAmount) || 0) - (Number(l.discountAmount) || 0));
                return (
                  <tr key={l.key} data-testid="booking-line" data-line={l.id}>
                    <td>
                      <RecordPicker
                        path="/v1/services"
                        label={serviceLabel}
                        name={`lineService${i}`}
                        testId={`line-service-${i}`}
                        value={l.service}
                        onChange={(p) => editLine(l.key, { service: p })}
                        onPickRow={(r) => {
                          const price = servicePrice(r);
                          // A price typed by hand stays; a filled one follows the service.
                          if (price !== "" && (l.baseAmount.trim() === "" || l.baseAmount === l.filledPrice)) editLine(l.key, { baseAmount: price, filledPrice: price });
                        }}
                      />
                    </td>
                    <td>
                      <RecordPicker
                        path="/v1/departments"
                        query={BOOKABLE_DEPARTMENTS}
                        label={(r) => text(r.txt)}
                        name={`lineDepartment${i}`}
                        testId={`line-department-${i}`}
                        value={l.department}
                        onChange={(p) => editLine(l.key, { department: p })}
                      />
                    </td>
                    <td>
                      <RecordPicker path="/v1/accounts" query={BOOKABLE_DOCTORS} name={`lineDoctor${i}`} testId={`line-doctor-${i}`} value={l.doctor} onChange={(p) => editLine(l.key, { doctor: p })} />
                    </td>
                    <td>
                      <input name={`lineBase${i}`} aria-label={t("reception.line.base")} type="number" step="any" min="0" value={l.baseAmount} onChange={(e) => editLine(l.key, { baseAmount: e.target.value })} />
                    </td>
                    <td>
                      <input name={`lineDiscount${i}`} aria-label={t("reception.line.discount")} type="number" step="any" min="0" value={l.discountAmount} onChange={(e) => editLine(l.key, { discountAmount: e.target.value })} />
                    </td>
                    <td data-testid="line-net">{net.toFixed(2)}</td>
                    <td className="actions">
                      {savedId > 0 && l.id > 0 && !linesDirty && (
                        <>
                          <button type="button" className="secondary" data-testid="line-save" disabled={busy} onClick={() => saveLine(l)}>
                            {t("reception.line.save")}
                          </button>
                          <button type="button" className="secondary" data-testid="line-phases-open" onClick={() => setPhasesOf(phasesOf === l.id ? 0 : l.id)}>
                            {t("reception.line.phases")}
                          </button>
                        </>
                      )}
                      {lines.length > 1 && (
                        <button
                          type="button"
                          className="secondary"
                          data-testid="line-remove"
                          onClick={() => {
                            setLines((old) => old.filter((x) => x.key !== l.key));
                            setLinesDirty(true);
                          }}
                        >
                          {t("reception.line.remove")}
                        </button>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
        <button
          type="button"
          className="secondary"
          data-testid="line-add"
          onClick={() => {
            setLines((old) => [...old, emptyLine()]);
            setLinesDirty(true);
          }}
        >
          {t("reception.line.add")}
        </button>
        {phasesOf > 0 && <LinePhases lineId={phasesOf} onChanged={() => void load()} />}
        <div className="form-grid">
          <label className="field">
            <span>{t("reception.appointment")}</span>
            <input name="appointmentAt" type="datetime-local" value={appointment} onChange={(e) => setAppointment(e.target.value)} />
          </label>
          <label className="field">
            <span>{t("reception.status")}</span>
            <select name="status" value={status} onChange={(e) => setStatus(e.target.value)}>
              {RECEPTION_STATUSES.map((s) => (
                <option key={s} value={s}>
                  {statusText(s)}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>{t("reception.note1")}</span>
            <input name="note1" value={note1} onChange={(e) => setNote1(e.target.value)} />
          </label>
          <label className="field">
            <span>{t("reception.note2")}</span>
            <input name="note2" value={note2} onChange={(e) => setNote2(e.target.value)} />
          </label>
          <label className="field inline">
            <input type="checkbox" name="stayEnabled" checked={stay.enabled} onChange={(e) => setStay({ ...stay, enabled: e.target.checked })} />
            <span>{t("reception.stay")}</span>
          </label>
          {stay.enabled && (
            <>
              <div className="field">
                <span>{t("reception.stay.room")}</span>
                <RecordPicker path="/v1/rooms" label={(r) => text(r.number || r.txt)} name="stayRoomId" testId="stay-room" value={stay.room} onChange={(p) => setStay({ ...stay, room: p })} />
              </div>
              <label className="field">
                <span>{t("reception.stay.billing")}</span>
                <select name="stayBillingMode" value={stay.billing} onChange={(e) => setStay({ ...stay, billing: e.target.value })}>
                  {["Daily", "Hourly"].map((m) => (
                    <option key={m} value={m}>
                      {t(`reception.stay.${m}`)}
                    </option>
                  ))}
                </select>
              </label>
              <label className="field">
                <span>{t(stay.billing === "Hourly" ? "reception.stay.hours" : "reception.stay.nights")}</span>
                {stay.billing === "Hourly" ? (
                  <input name="stayHours" type="number" min="1" value={stay.hours} onChange={(e) => setStay({ ...stay, hours: e.target.value })} />
                ) : (
                  <input name="stayNights" type="number" min="1" value={stay.nights} onChange={(e) => setStay({ ...stay, nights: e.target.value })} />
                )}
              </label>
              <label className="field">
                <span>{t("reception.stay.occupancy")}</span>
                <select name="stayOccupancyMode" value={stay.occupancy} onChange={(e) => setStay({ ...stay, occupancy: e.target.value })}>
                  {["Prepaid", "Open"].map((m) => (
                    <option key={m} value={m}>
                      {t(`reception.stay.${m}`)}
                    </option>
                  ))}
                </select>
              </label>
              {booking && (
                <span data-testid="stay-amount">
                  {t("reception.stay.amount")}: {text(booking.stayAmount)}
                </span>
              )}
            </>
          )}
        </div>
        {savedId > 0 && (
          <div className="actions" data-testid="booking-status-actions">
            <span>{t("reception.setStatus")}:</span>
            {RECEPTION_STATUSES.filter((s) => s !== "Booked").map((s) => (
              <button key={s} type="button" className="secondary" data-testid={`status-${s}`} disabled={busy} onClick={() => moveTo(s)}>
                {statusText(s)}
              </button>
            ))}
            <span data-testid="booking-status">{statusText(booking?.status)}</span>
          </div>
        )}
        {savedId > 0 && booking && (
          <div className="actions" data-testid="booking-desk-actions">
            {booking.stayEnabled === true && (
              <>
                <button type="button" className="secondary" data-testid="stay-check-in" disabled={busy} onClick={() => void run(`${PATH}/${savedId}/stay-check-in`, json("POST", {}), (b) => take(b.item as Row))}>
                  {t("reception.stay.checkIn")}
                </button>
                <button type="button" className="secondary" data-testid="stay-check-out" disabled={busy} onClick={() => void run(`${PATH}/${savedId}/stay-check-out`, json("POST", {}), (b) => take(b.item as Row))}>
                  {t("reception.stay.checkOut")}
                </button>
                <span data-testid="stay-times">
                  {t("reception.stay.checkedIn")}: {text(booking.stayCheckIn).slice(0, 16)} {t("reception.stay.checkedOut")}: {text(booking.stayCheckOut).slice(0, 16)}
                </span>
              </>
            )}
            <PrintDocumentButton title={`${t("print.booking")} #${text(booking.id)}`} />
            <button
              type="button"
              className="secondary"
              data-testid="booking-move"
              disabled={busy}
              onClick={() => void run(`${PATH}/${savedId}/appointment`, json("PATCH", { appointmentAt: appointment, expectedDateTime: text(booking.dateTime) }), (b) => take(b.item as Row))}
            >
              {t("reception.move")}
            </button>
            <button type="button" className="secondary" data-testid="booking-delete" disabled={busy} onClick={() => void run(`${PATH}/${savedId}`, { method: "DELETE" }, () => onDone())}>
              {t("reception.delete")}
            </button>
          </div>
        )}
        {savedId > 0 && booking && <CollectPanel booking={booking} onCollected={take} />}
        {savedId > 0 && booking && <VisitCharges key={savedId} booking={booking} />}
        {saved && <p data-testid="booking-saved">{t("reception.saved")}</p>}
        <ErrorLine failure={failure} />
        <div className="actions">
          <button type="button" data-testid="booking-save" disabled={busy} onClick={save}>
            {t("reception.save")}
          </button>
          <button type="button" className="secondary" data-testid="booking-close" data-dialog-close onClick={savedId > 0 && booking ? onDone : onCancel}>
            {t("reception.close")}
          </button>
        </div>
      </div>
    </div>
  );
}

const COUNTS = ["total", "outside", "waiting", "done"];

// The room stays whose planned check-out has come, each checked out here;
// the list is read again with the bookings.
function StaysDueOut({ tick, onChanged }: { tick: number; onChanged: () => void }) {
  const [own, setOwn] = useState(0);
  const { body } = useReply(`${PATH}/stay-checkout-due`, tick + own, RECEPTION_CODES);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  if (rows.length === 0 && !failure) return null;
  async function checkOut(id: number) {
    setBusy(true);
    setFailure(null);
    const r = await callReply(`${PATH}/${id}/stay-check-out`, { method: "POST", body: "{}" }, RECEPTION_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setOwn((n) => n + 1);
    onChanged();
  }
  return (
    <section className="card" data-testid="reception-stays-due">
      <h3>{t("reception.staysDueOut")}</h3>
      <ErrorLine failure={failure} />
      <table className="list-table">
        <tbody>
          {rows.map((r) => (
            <tr key={String(r.id)} data-testid="reception-stay-due" data-booking={String(r.id)}>
              <td>{text(r.patientTxt)}</td>
              <td>{[text(r.roomNumber), text(r.roomTxt), text(r.buildingTxt)].filter(Boolean).join(" · ")}</td>
              <td>{text(r.checkoutDueAt).slice(0, 16)}</td>
              <td>
                <button type="button" className="secondary" data-testid="reception-stay-due-out" disabled={busy} onClick={() => void checkOut(Number(r.id))}>
                  {t("reception.stay.checkOut")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

export function ReceptionPage({ startNew }: ScreenProps) {
  const [date, setDate] = useState(today());
  const [department, setDepartment] = useState<Picked | null>(null);
  const [doctor, setDoctor] = useState<Picked | null>(null);
  const [tick, setTick] = useState(0);
  const query = useMemo(() => {
    const q: Record<string, string> = { date };
    if (department) q.departmentId = String(department.id);
    if (doctor) q.doctorId = String(doctor.id);
    return q;
  }, [date, department, doctor]);
  const { body } = useReply(`${PATH}?${new URLSearchParams(query).toString()}`, tick, RECEPTION_CODES);
  const stats = (body?.stats ?? {}) as Row;
  const cfg = useMemo(
    (): ListScreenConfig => ({
      testId: "reception-bookings",
      path: PATH,
      query,
      codes: RECEPTION_CODES,
      columns: [
        { key: "queueDisplay", label: "reception.queue" },
        { key: "appointmentAt", label: "reception.appointment", show: (r) => text(r.appointmentAt).slice(11, 16) },
        { key: "patientTxt", label: "reception.patient" },
        { key: "departmentTxt", label: "reception.department" },
        { key: "doctorTxt", label: "reception.doctor" },
        { key: "serviceTxt", label: "reception.service" },
        { key: "status", label: "reception.status", show: (r) => statusText(r.status) },
        { key: "grandTotal", label: "reception.total" },
      ],
      fields: [],
      canDelete: () => false,
      // The counts follow every save.
      editor: (p: EditorProps) => (
        <BookingEditor
          {...p}
          onDone={() => {
            setTick((n) => n + 1);
            p.onDone();
          }}
        />
      ),
    }),
    [query],
  );
  return (
    <div className="reception-page" data-testid="reception-page">
      <div className="list-toolbar">
        <label className="field">
          <span>{t("reception.day")}</span>
          <DateField name="receptionDate" value={date} onChange={(v) => setDate(v)} />
        </label>
        <div className="field">
          <span>{t("reception.department")}</span>
          <RecordPicker path="/v1/departments" label={(r) => text(r.txt)} name="filterDepartment" testId="filter-department" value={department} onChange={setDepartment} />
        </div>
        <div className="field">
          <span>{t("reception.doctor")}</span>
          <PartyPicker type={0} name="filterDoctor" testId="filter-doctor" value={doctor} onChange={setDoctor} />
        </div>
        <span className="counts" data-testid="reception-counts">
          {COUNTS.map((k) => (
            <span key={k} data-testid={`count-${k}`}>
              {t(`reception.count.${k}`)}: {text(stats[k] ?? 0)}{" "}
            </span>
          ))}
        </span>
      </div>
      <StaysDueOut tick={tick} onChanged={() => setTick((n) => n + 1)} />
      <ListScreen cfg={cfg} startNew={startNew === true} />
    </div>
  );
}

// The installments of the patients' bookings: every part with its status,
// each paid here by a receipt posted at once, and the parts due by today.
const INSTALLMENTS = "/v1/reception-installments";
const INSTALLMENT_FILTERS = ["All", "Open", "Overdue", "Paid"];

function InstallmentPayDialog({ part, onPaid, onClose }: { part: Row; onPaid: (reply: Row) => void; onClose: () => void }) {
  const [amount, setAmount] = useState(text(part.remaining));
  const [method, setMethod] = useState("");
  const [note, setNote] = useState("");
  const methods = usePayMethods();
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function pay(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    const r = await callReply(`${INSTALLMENTS}/${Number(part.id)}/pay`, json("POST", { paidAmount: num(amount), paymentMethodId: Number(method) || null, payNote: note }), RECEPTION_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onPaid(r.body);
  }
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="reception-installment-pay">
      <form className="card dialog" onSubmit={pay}>
        <h2>
          {t("reception.installments.pay")} {text(part.patientTxt)}
        </h2>
        <MoneyInFields amountName="paidAmount" amountLabel="reception.installments.amount" methodLabel="reception.collect.method" amount={amount} setAmount={setAmount} method={method} setMethod={setMethod} methods={methods} />
        <Field name="payNote" label="reception.note1" value={note} set={setNote} />
        <ErrorLine failure={failure} />
        <div className="actions">
          <button type="submit" data-testid="reception-installment-pay-save" disabled={busy}>
            {t("reception.installments.save")}
          </button>
          <button type="button" className="secondary" data-dialog-close onClick={onClose}>
            {t("reception.installments.cancel")}
          </button>
        </div>
      </form>
    </div>
  );
}

export function ReceptionInstallmentsPage() {
  const [tick, setTick] = useState(0);
  const [status, setStatus] = useState("All");
  const { body, failure, loading } = useReply(`${INSTALLMENTS}?status=${encodeURIComponent(status)}`, tick, RECEPTION_CODES);
  const due = useReply(`${PATH}/due-installments`, tick, RECEPTION_CODES);
  const [paying, setPaying] = useState<Row | null>(null);
  const [receipts, setReceipts] = useState<Record<number, string>>({});
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  const dueRows = Array.isArray(due.body?.items) ? (due.body!.items as Row[]) : [];
  const [notified, setNotified] = useState("");
  const [notifyFailure, setNotifyFailure] = useState<Failure | null>(null);
  const [notifying, setNotifying] = useState(false);
  async function notifyDue() {
    setNotifying(true);
    setNotified("");
    setNotifyFailure(null);
    const r = await callReply(`${INSTALLMENTS}/notify-due`, { method: "POST" }, RECEPTION_CODES);
    setNotifying(false);
    if ("failure" in r) return setNotifyFailure(r.failure);
    setNotified(text(r.body.queued ?? 0));
  }
  return (
    <section className="list-screen" data-testid="reception-installments" data-loading={loading}>
      <div className="actions">
        <label className="field">
          <span>{t("reception.installments.filter")}</span>
          <select name="installmentStatus" value={status} onChange={(e) => setStatus(e.target.value)}>
            {INSTALLMENT_FILTERS.map((f) => (
              <option key={f} value={f}>
                {t(`reception.installments.${f}`)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="secondary" data-testid="reception-installment-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("reception.installments.refresh")}
        </button>
        <span data-testid="reception-installment-due">
          {t("reception.installments.due")}: {text(due.body?.dueCount ?? dueRows.length)}
        </span>
        <button type="button" className="secondary" data-testid="reception-installment-notify" disabled={notifying} onClick={() => void notifyDue()}>
          {t("reception.installments.notifyDue")}
        </button>
        {notified !== "" && (
          <span data-testid="reception-installment-notified">
            {t("reception.installments.notified")}: {notified}
          </span>
        )}
      </div>
      <ErrorLine failure={failure ?? notifyFailure} />
      <table className="list-table" data-testid="reception-installment-table">
        <thead>
          <tr>
            {["booking", "patient", "service", "dueDate", "amount", "paid", "remaining", "status", "receipt"].map((k) => (
              <th key={k}>{t(`reception.installments.${k}`)}</th>
            ))}
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => {
            const id = Number(r.id);
            return (
              <tr key={id} data-testid="reception-installment-row" data-id={id} data-booking={Number(r.bookingId)} data-status={text(r.status)}>
                <td>#{text(r.bookingId)}</td>
                <td>{text(r.patientTxt)}</td>
                <td>{text(r.serviceTxt)}</td>
                <td>{text(r.dueDate)}</td>
                <td data-testid="reception-installment-amount">{money(r.amount)}</td>
                <td>{money(r.paidAmount)}</td>
                <td>{money(r.remaining)}</td>
                <td data-testid="reception-installment-status">{t(`reception.installments.${text(r.status) || "Open"}`)}</td>
                <td data-testid="reception-installment-receipt">{receipts[id] ?? ""}</td>
                <td>
                  {text(r.status) !== "Paid" && (
                    <button type="button" data-testid="reception-installment-pay-open" onClick={() => setPaying(r)}>
                      {t("reception.installments.pay")}
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {!loading && rows.length === 0 && !failure && <p data-testid="reception-installment-empty">{t("reception.installments.none")}</p>}
      {paying && (
        <InstallmentPayDialog
          part={paying}
          onClose={() => setPaying(null)}
          onPaid={(reply) => {
            setReceipts((m) => ({ ...m, [Number(paying.id)]: text(reply.receiptDocumentNo) }));
            setPaying(null);
            setTick((n) => n + 1);
          }}
        />
      )}
    </section>
  );
}
