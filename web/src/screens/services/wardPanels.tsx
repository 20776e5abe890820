import { useEffect, useState } from "react";
import { formatAmount, formatDateTime } from "../../i18n/format";
import { HOSPITAL_CODES } from "../../i18n/hospitalMessages";
import { t } from "../../i18n/translate";
import { EditorDialog, useWrite } from "../editorDialog";
import { ErrorLine, Row, useReply } from "../ListScreen";
import { Picked, RecordPicker, SOURCES } from "../recordPickers";

// The ward's and the theatre's panels inside the bed, admission and
// surgical case dialogs: a bed's edit and retirement, a case's details with
// its team and its sterilisation orders, a newborn's growth readings and
// the discharge summary to print.
const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const num = (v: string) => (v.trim() === "" ? 0 : Number(v));
const money = (v: unknown) => (typeof v === "number" ? formatAmount(v) : "");
const rows = (b: Record<string, unknown> | null) => (Array.isArray(b?.items) ? (b?.items as Row[]) : []);
const CSSD_STATUSES = ["Requested", "Sterilized", "Issued", "Returned", "Open"];
// An instant of the server as the local clock reading a datetime input shows.
const localInput = (v: unknown) => {
  const d = new Date(str(v));
  if (str(v) === "" || Number.isNaN(d.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
};

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="field">
      <span>{t(label)}</span>
      {children}
    </label>
  );
}

const roomLabel = (r: Row) => [r.number, r.txt].filter((x) => x !== undefined && x !== null && x !== "").join(" - ");

export function BedUpkeepDialog({ row, onDone, onCancel }: { row: Row; onDone: () => void; onCancel: () => void }) {
  const [room, setRoom] = useState<Picked | null>({ id: Number(row.roomId ?? 0), label: str(row.roomNumber) });
  const [code, setCode] = useState(str(row.code));
  const [kind, setKind] = useState(str(row.kind));
  const [active, setActive] = useState(row.isActive !== false);
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const save = async () => {
    if (await write(`/v1/beds/${str(row.id)}`, "PUT", { roomId: room?.id ?? 0, code, kind, isActive: active })) onDone();
  };
  const retire = async () => {
    if (await write(`/v1/beds/${str(row.id)}`, "DELETE", {})) onDone();
  };
  return (
    <EditorDialog title={str(row.code) || `#${str(row.id)}`} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy} testId="bed-upkeep">
      <Field label="hospital.room">
        <RecordPicker path="/v1/rooms" label={roomLabel} name="roomId" testId="picker-roomId" value={room} onChange={setRoom} />
      </Field>
      <Field label="field.code">
        <input name="code" value={code} onChange={(e) => setCode(e.target.value)} />
      </Field>
      <Field label="hospital.kind">
        <input name="kind" value={kind} onChange={(e) => setKind(e.target.value)} />
      </Field>
      <Field label="ward.active">
        <input name="isActive" type="checkbox" checked={active} onChange={(e) => setActive(e.target.checked)} />
      </Field>
      <button type="button" className="secondary" data-testid="bed-retire" disabled={busy} onClick={() => void retire()}>
        {t("ward.retire")}
      </button>
    </EditorDialog>
  );
}

interface Member {
  employee: Picked | null;
  roleTxt: string;
  shareAmount: string;
}

// The case's details and whole team, saved together while not completed.
export function CaseDetailsPanel({ caseId, onDone }: { caseId: unknown; onDone: () => void }) {
  const read = useReply(`/v1/surgical-cases/${Number(caseId)}`, 0, HOSPITAL_CODES);
  const [v, setV] = useState<Record<string, string> | null>(null);
  const [team, setTeam] = useState<Member[]>([]);
  const [links, setLinks] = useState<Record<"operation" | "room" | "surgeon", Picked | null>>({ operation: null, room: null, surgeon: null });
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  useEffect(() => {
    const item = read.body?.item as Row | undefined;
    if (!item) return;
    const linked = (id: unknown, label: unknown): Picked | null => (Number(id) > 0 ? { id: Number(id), label: str(label) || `#${str(id)}` } : null);
    setLinks({
      operation: linked(item.medicalOperationId, item.medicalOperationTxt),
      room: linked(item.orRoomId, item.orRoomNumber),
      surgeon: linked(item.primarySurgeonId, item.primarySurgeonTxt),
    });
    setV({
      medicalOperationId: str(item.medicalOperationId),
      orRoomId: str(item.orRoomId),
      primarySurgeonId: str(item.primarySurgeonId),
      scheduledAt: localInput(item.scheduledAt),
      amount: str(item.amount),
      notes: str(item.notes),
    });
    const members = Array.isArray(item.team) ? (item.team as Row[]) : [];
    setTeam(members.map((m) => ({ employee: { id: Number(m.employeeId), label: str(m.employeeTxt) }, roleTxt: str(m.roleTxt), shareAmount: str(m.shareAmount) })));
  }, [read.body]);
  if (!v) return <ErrorLine failure={read.failure} />;
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...(s ?? {}), [k]: e.target.value }));
  const completed = str((read.body?.item as Row | undefined)?.status).toLowerCase() === "completed";
  const save = async () => {
    const body = {
      medicalOperationId: links.operation?.id ?? 0,
      orRoomId: links.room?.id ?? 0,
      primarySurgeonId: links.surgeon?.id ?? 0,
      scheduledAt: v.scheduledAt,
      amount: num(v.amount),
      notes: v.notes,
      team: team.map((m) => ({ employeeId: m.employee?.id ?? 0, roleTxt: m.roleTxt, shareAmount: num(m.shareAmount) })),
    };
    if (await write(`/v1/surgical-cases/${Number(caseId)}`, "PUT", body)) onDone();
  };
  const member = (i: number, m: Partial<Member>) => setTeam((all) => all.map((x, j) => (j === i ? { ...x, ...m } : x)));
  return (
    <fieldset data-testid="case-details" disabled={completed}>
      <legend>{t("ward.caseDetails")}</legend>
      <Field label="hospital.operation">
        <RecordPicker {...SOURCES.operation} name="medicalOperationId" testId="picker-medicalOperationId" value={links.operation} onChange={(p) => setLinks({ ...links, operation: p })} />
      </Field>
      <Field label="hospital.orRoom">
        <RecordPicker path="/v1/rooms" label={roomLabel} name="orRoomId" testId="picker-orRoomId" value={links.room} onChange={(p) => setLinks({ ...links, room: p })} />
      </Field>
      <Field label="hospital.surgeon">
        <RecordPicker {...SOURCES.employee} name="primarySurgeonId" testId="picker-primarySurgeonId" value={links.surgeon} onChange={(p) => setLinks({ ...links, surgeon: p })} />
      </Field>
      <Field label="hospital.scheduledAt">
        <input name="scheduledAt" type="datetime-local" value={v.scheduledAt} onChange={set("scheduledAt")} />
      </Field>
      <Field label="hospital.amount">
        <input name="amount" type="number" step="any" value={v.amount} onChange={set("amount")} />
      </Field>
      <Field label="ward.notes">
        <input name="notes" value={v.notes} onChange={set("notes")} />
      </Field>
      <table className="list-table" data-testid="case-team">
        <thead>
          <tr>
            <th>{t("ward.member")}</th>
            <th>{t("ward.role")}</th>
            <th>{t("ward.share")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {team.map((m, i) => (
            <tr key={i}>
              <td>
                <RecordPicker path="/v1/accounts" query={{ type: "5" }} name={`employee${i}`} testId={`picker-employee${i}`} value={m.employee} onChange={(p) => member(i, { employee: p })} />
              </td>
              <td>
                <input name={`role${i}`} value={m.roleTxt} onChange={(e) => member(i, { roleTxt: e.target.value })} />
              </td>
              <td>
                <input name={`share${i}`} type="number" step="any" value={m.shareAmount} onChange={(e) => member(i, { shareAmount: e.target.value })} />
              </td>
              <td>
                <button type="button" className="secondary" onClick={() => setTeam((all) => all.filter((_, j) => j !== i))}>
                  {t("list.delete")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <button type="button" className="secondary" onClick={() => setTeam((all) => [...all, { employee: null, roleTxt: "", shareAmount: "" }])}>
        {t("ward.addMember")}
      </button>
      <button type="button" data-testid="case-save" disabled={busy} onClick={() => void save()}>
        {t("ward.saveCase")}
      </button>
      <ErrorLine failure={failure} />
    </fieldset>
  );
}

// The sterilisation orders of the case, and a new one for it.
export function CssdOrdersPanel({ caseId }: { caseId: unknown }) {
  const [tick, setTick] = useState(0);
  const [itemTxt, setItemTxt] = useState("");
  const list = useReply("/v1/cssd-orders", tick, HOSPITAL_CODES);
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const mine = rows(list.body).filter((o) => Number(o.surgicalCaseId) === Number(caseId));
  const add = async () => {
    if (await write("/v1/cssd-orders", "POST", { itemTxt, qty: 1, source: "OR", surgicalCaseId: Number(caseId) })) {
      setItemTxt("");
      setTick((n) => n + 1);
    }
  };
  const move = async (id: unknown, status: string) => {
    if (await write(`/v1/cssd-orders/${str(id)}/status`, "POST", { status })) setTick((n) => n + 1);
  };
  return (
    <fieldset data-testid="case-cssd">
      <legend>{t("ward.sterilisation")}</legend>
      <ErrorLine failure={list.failure ?? failure} />
      <ul>
        {mine.map((o) => (
          <li key={str(o.id)} data-testid="cssd-order" data-status={str(o.status)}>
            <bdi>{str(o.itemTxt)}</bdi> × {str(o.qty)} · {str(o.notes)}
            <select value={str(o.status)} disabled={busy} onChange={(e) => void move(o.id, e.target.value)} aria-label={t("hospital.status")}>
              {CSSD_STATUSES.map((s) => (
                <option key={s} value={s}>
                  {t(`ward.cssd.${s}`)}
                </option>
              ))}
            </select>
          </li>
        ))}
      </ul>
      <input name="cssdItemTxt" value={itemTxt} onChange={(e) => setItemTxt(e.target.value)} placeholder={t("ward.setName")} />
      <button type="button" disabled={busy || itemTxt.trim() === ""} onClick={() => void add()}>
        {t("ward.requestSet")}
      </button>
    </fieldset>
  );
}

// The newborn's readings of the admission, and a new one taken now.
export function NicuPanel({ admissionId, bedId }: { admissionId: unknown; bedId?: unknown }) {
  const [tick, setTick] = useState(0);
  const [v, setV] = useState<Record<string, string>>({});
  const list = useReply(`/v1/admissions/${Number(admissionId)}/nicu-growth`, tick, HOSPITAL_CODES);
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...s, [k]: e.target.value }));
  const add = async () => {
    const body = { bedId: Number(bedId ?? 0), weightKg: num(v.weightKg ?? ""), lengthCm: num(v.lengthCm ?? ""), headCm: num(v.headCm ?? ""), notes: v.notes ?? "" };
    if (await write(`/v1/admissions/${Number(admissionId)}/nicu-growth`, "POST", body)) {
      setV({});
      setTick((n) => n + 1);
    }
  };
  return (
    <fieldset data-testid="nicu-growth">
      <legend>{t("ward.nicu")}</legend>
      <ErrorLine failure={list.failure ?? failure} />
      <table className="list-table">
        <thead>
          <tr>
            <th>{t("ward.at")}</th>
            <th>{t("ward.weightKg")}</th>
            <th>{t("ward.lengthCm")}</th>
            <th>{t("ward.headCm")}</th>
            <th>{t("ward.notes")}</th>
          </tr>
        </thead>
        <tbody>
          {rows(list.body).map((r) => (
            <tr key={str(r.id)} data-testid="nicu-reading">
              <td>{formatDateTime(r.at)}</td>
              <td>{str(r.weightKg)}</td>
              <td>{str(r.lengthCm)}</td>
              <td>{str(r.headCm)}</td>
              <td>{str(r.notes)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {(["weightKg", "lengthCm", "headCm"] as const).map((k) => (
        <Field key={k} label={`ward.${k}`}>
          <input name={k} type="number" step="any" value={v[k] ?? ""} onChange={set(k)} />
        </Field>
      ))}
      <Field label="ward.notes">
        <input name="nicuNotes" value={v.notes ?? ""} onChange={set("notes")} />
      </Field>
      <button type="button" data-testid="nicu-add" disabled={busy} onClick={() => void add()}>
        {t("ward.addReading")}
      </button>
    </fieldset>
  );
}

// The discharge summary laid out for printing.
export function DischargeReportView({ admissionId }: { admissionId: unknown }) {
  const [open, setOpen] = useState(false);
  const read = useReply(open ? `/v1/admissions/${Number(admissionId)}/discharge-report` : null, 0, HOSPITAL_CODES);
  const r = (read.body?.report as Row | undefined) ?? null;
  const list = (k: string) => (r && Array.isArray(r[k]) ? (r[k] as unknown[]) : []);
  return (
    <div data-testid="discharge-report">
      <button type="button" className="secondary" onClick={() => setOpen((o) => !o)}>
        {t("ward.dischargeReport")}
      </button>
      <ErrorLine failure={read.failure} />
      {open && r && (
        <article className="card print-sheet" data-testid="discharge-sheet">
          <h3>{t("ward.dischargeReport")}</h3>
          <p>
            {t("hospital.patient")}: <bdi>{str(r.patientTxt)}</bdi> · {t("ward.doctor")}: <bdi>{str(r.doctorTxt)}</bdi> · {t("hospital.room")}: <bdi>{str(r.roomTxt)}</bdi>
          </p>
          <p>
            {t("hospital.admitAt")}: {formatDateTime(r.admitAt)} · {t("hospital.dischargeAt")}: {formatDateTime(r.dischargeAt)}
          </p>
          <p>
            {t("ward.diagnosis")}: <bdi>{str(r.diagnosisTxt)}</bdi>
          </p>
          <p>
            {t("ward.icd")}:{" "}
            {list("icdCodes")
              .map((c) => `${str((c as Row).code)} ${str((c as Row).txt)}`)
              .join("، ")}
          </p>
          <p>
            {t("ward.procedures")}: {list("procedures").map(str).join("، ")}
          </p>
          <p>
            {t("ward.drugs")}: {list("drugs").map(str).join("، ")}
          </p>
          <table className="list-table">
            <tbody>
              {list("charges").map((c, i) => (
                <tr key={i}>
                  <td>{str((c as Row).lineKind)}</td>
                  <td>
                    <bdi>{str((c as Row).notes)}</bdi>
                  </td>
                  <td>{money((c as Row).amount)}</td>
                  <td>{str((c as Row).status)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <p data-testid="discharge-total">
            {t("ward.billed")}: {money(r.chargesTotal)}
          </p>
          <button type="button" onClick={() => window.print()}>
            {t("ward.print")}
          </button>
        </article>
      )}
    </div>
  );
}
