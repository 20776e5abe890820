import { useEffect, useState } from "react";
import { formatAmount, formatDateTime } from "../../i18n/format";
import { apiRequest, readBody } from "../../api/request";
import { HOSPITAL_CODES } from "../../i18n/hospitalMessages";
import { t } from "../../i18n/translate";
import { bedKindText, statusWord, storedText } from "../../i18n/vocabulary";
import { EditorDialog, useWrite } from "../editorDialog";
import { AdmissionDepositsPanel, DepositRefundPanel, DischargeConfirm, EpisodeBillingPanel } from "./hospitalBillingPanels";
import { EditorProps, ErrorLine, Failure, failureOf, listPage, ListScreenConfig, offline, Row } from "../ListScreen";
import { NightAccrualButtons } from "./nightAccrualButtons";
import { suggestedCode } from "../sales/posCampaignPages";
import { PartyPicker, Picked, RecordPicker, SOURCES } from "../recordPickers";
import { BedUpkeepDialog, CaseDetailsPanel, CssdOrdersPanel, DischargeReportView, NicuPanel } from "./wardPanels";
import { PrintDocumentButton } from "../../printing/documentPrint";

// The ward's beds and admissions, the operating room's cases and the room
// occupancy board: beds and admissions hold rooms through the rooms'
// status words, which the board reads back.
const BEDS = "/v1/beds";
const ADMISSIONS = "/v1/admissions";
const CASES = "/v1/surgical-cases";

const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const num = (v: string) => (v.trim() === "" ? 0 : Number(v));
const money = (v: unknown) => (typeof v === "number" ? formatAmount(v) : "");
const PATIENT = 6;

const roomLabel = (r: Row) => [r.number, r.txt].filter((x) => x !== undefined && x !== null && x !== "").join(" - ");
const bedLabel = (r: Row) => [r.roomNumber, r.code || `#${str(r.id)}`].filter((x) => x !== "").join(" / ");

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="field">
      <span>{t(label)}</span>
      {children}
    </label>
  );
}

function RoomPicker({ name, value, onChange }: { name: string; value: Picked | null; onChange: (p: Picked | null) => void }) {
  return <RecordPicker path="/v1/rooms" label={roomLabel} name={name} testId={`picker-${name}`} value={value} onChange={onChange} />;
}
function BedPicker({ name, room, value, onChange }: { name: string; room: Picked | null; value: Picked | null; onChange: (p: Picked | null) => void }) {
  return <RecordPicker path={BEDS} query={room ? { roomId: String(room.id) } : {}} label={bedLabel} name={name} testId={`picker-${name}`} value={value} onChange={onChange} />;
}

// A bed is made here; an open one is edited or retired.
function BedEditor({ row, onDone, onCancel }: EditorProps) {
  const [room, setRoom] = useState<Picked | null>(null);
  const [code, setCode] = useState("");
  const [kind, setKind] = useState("");
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  useEffect(() => {
    if (row) return;
    let live = true;
    suggestedCode(`${BEDS}/suggest-code`)
      .then((p) => live && setCode((c) => c || str(p.code)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [row]);
  if (row) return <BedUpkeepDialog row={row} onDone={onDone} onCancel={onCancel} />;
  const save = async () => {
    if (await write(BEDS, "POST", { roomId: room?.id ?? 0, code, kind })) onDone();
  };
  return (
    <EditorDialog title={t("list.new")} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy}>
      <Field label="hospital.room">
        <RoomPicker name="roomId" value={room} onChange={setRoom} />
      </Field>
      <Field label="field.code">
        <input name="code" value={code} onChange={(e) => setCode(e.target.value)} />
      </Field>
      <Field label="hospital.kind">
        <input name="kind" value={kind} onChange={(e) => setKind(e.target.value)} />
      </Field>
    </EditorDialog>
  );
}

const beds: ListScreenConfig = {
  testId: "beds",
  path: BEDS,
  columns: [
    { key: "code", label: "field.code" },
    { key: "roomNumber", label: "hospital.room" },
    { key: "kind", label: "hospital.kind", show: (r) => bedKindText(r.kind) },
    { key: "status", label: "hospital.status", show: (r) => statusWord(r.status) },
  ],
  fields: [],
  editor: BedEditor,
  canDelete: () => false,
  codes: HOSPITAL_CODES,
};

function AdmitForm({ onDone, onCancel }: { onDone: () => void; onCancel: () => void }) {
  const [patient, setPatient] = useState<Picked | null>(null);
  const [room, setRoom] = useState<Picked | null>(null);
  const [bed, setBed] = useState<Picked | null>(null);
  const [v, setV] = useState<Record<string, string>>({ billingMode: "Daily" });
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...s, [k]: e.target.value }));
  const save = async () => {
    const body = {
      patientId: patient?.id ?? 0,
      roomId: room?.id ?? 0,
      bedId: bed?.id ?? 0,
      dailyRate: num(v.dailyRate ?? ""),
      billingMode: v.billingMode,
      hours: num(v.hours ?? ""),
      companionAmount: num(v.companionAmount ?? ""),
      companionNotes: v.companionNotes ?? "",
    };
    if (await write(ADMISSIONS, "POST", body)) onDone();
  };
  return (
    <EditorDialog title={t("hospital.admit")} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy}>
      <Field label="hospital.patient">
        <PartyPicker type={PATIENT} name="patientId" testId="picker-patientId" value={patient} onChange={setPatient} />
      </Field>
      <Field label="hospital.room">
        <RoomPicker name="roomId" value={room} onChange={setRoom} />
      </Field>
      <Field label="hospital.bed">
        <BedPicker name="bedId" room={room} value={bed} onChange={setBed} />
      </Field>
      <Field label="hospital.billingMode">
        <select name="billingMode" value={v.billingMode} onChange={set("billingMode")}>
          {["Daily", "Hourly"].map((m) => (
            <option key={m} value={m}>
              {t(`hospital.billingMode.${m}`)}
            </option>
          ))}
        </select>
      </Field>
      {(
        [
          ["dailyRate", "hospital.dailyRate"],
          ["hours", "hospital.hours"],
          ["companionAmount", "hospital.companionAmount"],
        ] as const
      ).map(([k, label]) => (
        <Field label={label} key={k}>
          <input name={k} type="number" step="any" value={v[k] ?? ""} onChange={set(k)} />
        </Field>
      ))}
      <Field label="hospital.companionNotes">
        <input name="companionNotes" value={v.companionNotes ?? ""} onChange={set("companionNotes")} />
      </Field>
    </EditorDialog>
  );
}

// A visit episode's charges: the lines with their total, a hand-made supply
// added or removed, and the approved ones issued as the episode invoice.
export function EpisodeChargesPanel({ episodeId }: { episodeId: number }) {
  const [lines, setLines] = useState<Row[]>([]);
  const [total, setTotal] = useState<number>(0);
  const [v, setV] = useState<Record<string, string>>({ qty: "1" });
  const [manualOnly, setManualOnly] = useState(false);
  const [invoice, setInvoice] = useState<string>("");
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const base = `/v1/visit-episodes/${episodeId}`;
  const reload = async () => {
    const res = await apiRequest(`${base}/charge-lines`);
    if (!res.ok) return;
    const rows = ((await readBody(res))?.items ?? []) as Row[];
    setLines(rows);
    setTotal(rows.filter((r) => str(r.status).trim().toLowerCase() === "approved").reduce((a, r) => a + Number(r.amount ?? 0), 0));
    const billed = rows.find((r) => Number(r.salesInvoiceId) > 0);
    if (billed) {
      const inv = await apiRequest(`/v1/sales-invoices/${billed.salesInvoiceId}`);
      if (inv.ok) setInvoice(str(((await readBody(inv))?.item as Row | undefined)?.documentNo));
    }
  };
  useEffect(() => {
    void reload().catch(() => undefined);
  }, [episodeId]);
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...s, [k]: e.target.value }));
  const add = async () => {
    const body = { sourceKind: "ManualSupply", lineKind: "ManualCharge", notes: v.notes ?? "", qty: num(v.qty ?? ""), unitPrice: num(v.unitPrice ?? "") };
    if (await write(`${base}/charge-lines`, "POST", body)) await reload();
  };
  const remove = async (id: unknown) => {
    if (await write(`${base}/charge-lines/${id}/delete`, "POST", {})) await reload();
  };
  const issue = async () => {
    if (await write(`${base}/issue-invoice`, "POST", manualOnly ? { sourceKind: "ManualSupply" } : {})) await reload();
  };
  return (
    <fieldset data-testid="episode-charges">
      <legend>
        {t("hospital.episode")} #{episodeId}
      </legend>
      <table>
        <tbody>
          {lines.map((l) => (
            <tr key={str(l.id)} data-testid="charge-line" data-status={str(l.status)}>
              <td>{storedText(l.notes)}</td>
              <td>{str(l.qty)}</td>
              <td>{money(l.amount)}</td>
              <td data-testid="charge-status">{statusWord(l.status)}</td>
              <td>
                {str(l.sourceKind) === "ManualSupply" && str(l.status) !== "Invoiced" && (
                  <button type="button" className="secondary" onClick={() => void remove(l.id)}>
                    {t("list.delete")}
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p data-testid="charges-total">
        {t("hospital.approvedTotal")}: {money(total)}
      </p>
      {invoice && <p data-testid="charges-invoice">{invoice}</p>}
      <Field label="hospital.supply">
        <input name="supplyNotes" value={v.notes ?? ""} onChange={set("notes")} />
      </Field>
      <Field label="hospital.qty">
        <input name="supplyQty" type="number" step="any" value={v.qty ?? ""} onChange={set("qty")} />
      </Field>
      <Field label="hospital.unitPrice">
        <input name="supplyPrice" type="number" step="any" value={v.unitPrice ?? ""} onChange={set("unitPrice")} />
      </Field>
      <button type="button" data-testid="charges-add" disabled={busy} onClick={() => void add()}>
        {t("hospital.addSupply")}
      </button>
      <Field label="hospital.manualOnly">
        <input name="manualOnly" type="checkbox" checked={manualOnly} onChange={(e) => setManualOnly(e.target.checked)} />
      </Field>
      <button type="button" data-testid="charges-issue" disabled={busy} onClick={() => void issue()}>
        {t("hospital.issueInvoice")}
      </button>
      <ErrorLine failure={failure} />
      <EpisodeBillingPanel episodeId={episodeId} onChange={() => void reload().catch(() => undefined)} />
    </fieldset>
  );
}

// An admitted patient: moved to another room, or discharged.
function AdmissionActions({ row, onDone, onCancel }: { row: Row; onDone: () => void; onCancel: () => void }) {
  const [room, setRoom] = useState<Picked | null>(null);
  const [bed, setBed] = useState<Picked | null>(null);
  const [charge, setCharge] = useState("");
  const [refund, setRefund] = useState(false);
  const [method, setMethod] = useState<Picked | null>(null);
  const [depositTick, setDepositTick] = useState(0);
  const [confirming, setConfirming] = useState(false);
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const admitted = row.status === "Admitted";
  const transfer = async () => {
    const body = { roomId: room?.id ?? 0, bedId: bed?.id ?? 0, transferCharge: num(charge), cashRefund: refund, paymentMethodId: method?.id ?? 0 };
    if (await write(`${ADMISSIONS}/${row.id}/transfer-room`, "POST", body)) onDone();
  };
  const discharge = async () => {
    if (await write(`${ADMISSIONS}/${row.id}/discharge`, "POST", {})) onDone();
  };
  return (
    <EditorDialog title={`${str(row.patientTxt)} · ${str(row.roomNumber)}`} onSave={onCancel} onCancel={onCancel} failure={failure} busy={busy} testId="admission-actions">
      <p data-testid="admission-status">{statusWord(row.status)}</p>
      <PrintDocumentButton title={`${str(row.patientTxt)} · ${str(row.roomNumber)}`} />
      {Number(row.episodeId) > 0 && <EpisodeChargesPanel key={depositTick} episodeId={Number(row.episodeId)} />}
      <AdmissionDepositsPanel admissionId={row.id} onChange={() => setDepositTick((n) => n + 1)} />
      <DepositRefundPanel admissionId={row.id} tick={depositTick} onChange={() => setDepositTick((n) => n + 1)} />
      {admitted && (
        <fieldset data-testid="admission-transfer">
          <legend>{t("hospital.transfer")}</legend>
          <Field label="hospital.room">
            <RoomPicker name="transferRoomId" value={room} onChange={setRoom} />
          </Field>
          <Field label="hospital.bed">
            <BedPicker name="transferBedId" room={room} value={bed} onChange={setBed} />
          </Field>
          <Field label="hospital.transferCharge">
            <input name="transferCharge" type="number" step="any" value={charge} onChange={(e) => setCharge(e.target.value)} />
          </Field>
          <Field label="hospital.cashRefund">
            <input name="cashRefund" type="checkbox" checked={refund} onChange={(e) => setRefund(e.target.checked)} />
          </Field>
          {refund && (
            <Field label="hospital.paymentMethod">
              <RecordPicker path="/v1/payment-methods" name="paymentMethodId" testId="picker-paymentMethodId" value={method} onChange={setMethod} />
            </Field>
          )}
          <button type="button" data-testid="admission-do-transfer" disabled={busy || !room} onClick={() => void transfer()}>
            {t("hospital.doTransfer")}
          </button>
        </fieldset>
      )}
      {admitted && <NightAccrualButtons admissionId={row.id} />}
      <NicuPanel admissionId={row.id} bedId={row.bedId} />
      <DischargeReportView admissionId={row.id} />
      {admitted && !confirming && (
        <button type="button" data-testid="admission-discharge" disabled={busy} onClick={() => setConfirming(true)}>
          {t("hospital.discharge")}
        </button>
      )}
      {admitted && confirming && <DischargeConfirm admissionId={row.id} onConfirm={discharge} onCancel={() => setConfirming(false)} />}
    </EditorDialog>
  );
}

function AdmissionEditor({ row, onDone, onCancel }: EditorProps) {
  return row ? <AdmissionActions row={row} onDone={onDone} onCancel={onCancel} /> : <AdmitForm onDone={onDone} onCancel={onCancel} />;
}

const admissions: ListScreenConfig = {
  testId: "admissions",
  path: ADMISSIONS,
  columns: [
    { key: "id", label: "field.id" },
    { key: "patientTxt", label: "hospital.patient" },
    { key: "roomNumber", label: "hospital.room" },
    { key: "status", label: "hospital.status", show: (r) => statusWord(r.status) },
    { key: "admitAt", label: "hospital.admitAt", show: (r) => formatDateTime(r.admitAt) },
    { key: "dischargeAt", label: "hospital.dischargeAt", show: (r) => formatDateTime(r.dischargeAt) },
    { key: "dailyRate", label: "hospital.dailyRate", show: (r) => money(r.dailyRate) },
  ],
  fields: [],
  editor: AdmissionEditor,
  canDelete: () => false,
  codes: HOSPITAL_CODES,
};

function ScheduleForm({ onDone, onCancel }: { onDone: () => void; onCancel: () => void }) {
  const [v, setV] = useState<Record<string, string>>({});
  const [room, setRoom] = useState<Picked | null>(null);
  const [surgeon, setSurgeon] = useState<Picked | null>(null);
  const [episode, setEpisode] = useState<Picked | null>(null);
  const [operation, setOperation] = useState<Picked | null>(null);
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...s, [k]: e.target.value }));
  const save = async () => {
    const body = {
      episodeId: episode?.id ?? 0,
      medicalOperationId: operation?.id ?? 0,
      orRoomId: room?.id ?? 0,
      primarySurgeonId: surgeon?.id ?? 0,
      scheduledAt: v.scheduledAt ?? "",
      amount: num(v.amount ?? ""),
    };
    if (await write(CASES, "POST", body)) onDone();
  };
  return (
    <EditorDialog title={t("list.new")} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy}>
      <Field label="hospital.episode">
        <RecordPicker {...SOURCES.episode} name="episodeId" testId="picker-episodeId" value={episode} onChange={setEpisode} />
      </Field>
      <Field label="hospital.operation">
        <RecordPicker {...SOURCES.operation} name="medicalOperationId" testId="picker-medicalOperationId" value={operation} onChange={setOperation} />
      </Field>
      <Field label="hospital.orRoom">
        <RoomPicker name="orRoomId" value={room} onChange={setRoom} />
      </Field>
      <Field label="hospital.surgeon">
        <PartyPicker type={0} name="primarySurgeonId" testId="picker-primarySurgeonId" value={surgeon} onChange={setSurgeon} />
      </Field>
      <Field label="hospital.scheduledAt">
        <input name="scheduledAt" type="datetime-local" value={v.scheduledAt ?? ""} onChange={set("scheduledAt")} />
      </Field>
      <Field label="hospital.amount">
        <input name="amount" type="number" step="any" value={v.amount ?? ""} onChange={set("amount")} />
      </Field>
    </EditorDialog>
  );
}

function CaseActions({ row, onDone, onCancel }: { row: Row; onDone: () => void; onCancel: () => void }) {
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const complete = async () => {
    if (await write(`${CASES}/${row.id}/complete`, "POST", {})) onDone();
  };
  return (
    <EditorDialog title={`${str(row.medicalOperationTxt)} #${str(row.id)}`} onSave={onCancel} onCancel={onCancel} failure={failure} busy={busy} testId="case-actions">
      <p data-testid="case-status">{statusWord(row.status)}</p>
      <CaseDetailsPanel caseId={row.id} onDone={onDone} />
      <CssdOrdersPanel caseId={row.id} />
      {row.status !== "Completed" && (
        <button type="button" data-testid="case-complete" disabled={busy} onClick={() => void complete()}>
          {t("hospital.complete")}
        </button>
      )}
    </EditorDialog>
  );
}

function CaseEditor({ row, onDone, onCancel }: EditorProps) {
  return row ? <CaseActions row={row} onDone={onDone} onCancel={onCancel} /> : <ScheduleForm onDone={onDone} onCancel={onCancel} />;
}

const cases: ListScreenConfig = {
  testId: "surgical-cases",
  path: CASES,
  columns: [
    { key: "id", label: "field.id" },
    { key: "medicalOperationTxt", label: "hospital.operation" },
    { key: "orRoomNumber", label: "hospital.orRoom" },
    { key: "primarySurgeonTxt", label: "hospital.surgeon" },
    { key: "status", label: "hospital.status", show: (r) => statusWord(r.status) },
    { key: "scheduledAt", label: "hospital.scheduledAt" },
    { key: "amount", label: "hospital.amount", show: (r) => money(r.amount) },
  ],
  fields: [],
  editor: CaseEditor,
  canDelete: () => false,
  codes: HOSPITAL_CODES,
};

// Every active room with who is in it, grouped as the server orders them.
export function RoomOccupancyPage() {
  const [items, setItems] = useState<Row[] | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  useEffect(() => {
    let live = true;
    apiRequest("/v1/room-occupancy")
      .then(async (res) => {
        if (!live) return;
        if (!res.ok) return setFailure(await failureOf(res, HOSPITAL_CODES));
        setItems(((await readBody(res))?.items ?? []) as Row[]);
      })
      .catch(() => live && setFailure(offline()));
    return () => {
      live = false;
    };
  }, []);
  return (
    <section className="room-board" data-testid="room-occupancy">
      <ErrorLine failure={failure} />
      {items?.length === 0 && !failure && <p data-testid="list-empty">{t("list.empty")}</p>}
      {(items ?? []).map((r) => (
        <article className="card room-card" key={str(r.id)} data-testid="room-card" data-room={str(r.number)} data-occupancy={str(r.currentOccupancy)}>
          <h3>
            {str(r.number)} {str(r.txt)}
          </h3>
          <p>{str(r.buildingTxt) || t("hospital.noBuilding")}</p>
          <p data-testid="room-status">{statusWord(r.status)}</p>
          <p>
            {t("hospital.occupancy")}: {str(r.currentOccupancy)} · {t("hospital.beds")}: {str(r.bedsOccupied)}/{str(r.bedsTotal)}
          </p>
          <p data-testid="room-patients">{str(r.patientTxt)}</p>
        </article>
      ))}
    </section>
  );
}

export const BedsPage = listPage(beds);
export const AdmissionsPage = listPage(admissions);
export const SurgicalCasesPage = listPage(cases);
