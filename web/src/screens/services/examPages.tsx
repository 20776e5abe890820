import { useEffect, useState } from "react";
import { DateField } from "../../shared/DateField";
import { apiRequest, readBody } from "../../api/request";
import { EXAM_CODES } from "../../i18n/examMessages";
import { t } from "../../i18n/translate";
import { statusWord, cellText, storedText } from "../../i18n/vocabulary";
import { OPEN_ENTRY_EVENT, openEntryWith, takeHandoff } from "../../menu/tabs";
import { SafeHtml } from "../../shared/safeHtml";
import { childRowsTab } from "../childRows";
import { useWrite } from "../editorDialog";
import { ErrorLine, Failure, failureOf, offline, Row } from "../ListScreen";
import { ExamPrintParts, IcdPicker } from "./hospitalRegisterPages";
import { FileControl } from "../partyChildTabs";
import { ScreenProps } from "../ScreenHost";
import { Picked, RecordPicker } from "../recordPickers";

// The doctor's desk: the day's queue with the paused exams, the exam of a
// booking with its lines, field values and attachments, the exams completed
// on a day, and the two field catalogues the exam screen shows.
const EXAMS = "/v1/clinical-exams";
const BOOKING_HANDOFF = "qorvan.receptionExamBookingId";

const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const num = (v: string) => (v.trim() === "" ? 0 : Number(v));
const today = () => {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
};

// One GET reply, read again when the key changes.
function useReply(url: string | null, tick: number) {
  const [body, setBody] = useState<Row | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  useEffect(() => {
    if (!url) return;
    let live = true;
    setFailure(null);
    apiRequest(url)
      .then(async (res) => {
        if (!live) return;
        if (!res.ok) return setFailure(await failureOf(res, EXAM_CODES));
        setBody(((await readBody(res)) ?? {}) as Row);
      })
      .catch(() => live && setFailure(offline()));
    return () => {
      live = false;
    };
  }, [url, tick]);
  return { body, failure };
}

// A table's head row of these labels, and an empty cell for the actions.
function Head({ labels, actions }: { labels: string[]; actions?: boolean }) {
  return (
    <thead>
      <tr>
        {labels.map((l) => (
          <th key={l}>{t(l)}</th>
        ))}
        {actions && <th />}
      </tr>
    </thead>
  );
}

const rowsOf = (body: Row | null, key: string) => (Array.isArray(body?.[key]) ? (body![key] as Row[]) : []);

function DayBar({ day, setDay, onRefresh }: { day: string; setDay: (d: string) => void; onRefresh: () => void }) {
  return (
    <div className="list-toolbar" role="toolbar">
      <label className="field">
        <span>{t("exam.date")}</span>
        <DateField name="date" value={day} onChange={(v) => setDay(v)} />
      </label>
      <button type="button" className="secondary" data-testid="exam-refresh" onClick={onRefresh}>
        {t("exam.refresh")}
      </button>
    </div>
  );
}

// Rows of the queue, each with its button that opens the booking's exam.
function QueueTable(props: { rows: Row[]; testId: string; bookingKey: string; cells: string[]; labels: string[]; onOpen: (booking: unknown) => void }) {
  return (
    <table>
      <Head labels={props.labels} actions />
      <tbody>
        {props.rows.map((r, i) => (
          <tr key={i} data-testid={props.testId} data-booking={str(r[props.bookingKey])}>
            {props.cells.map((k) => (
              <td key={k}>{cellText(r[k])}</td>
            ))}
            <td>
              <button type="button" data-testid="exam-open" onClick={() => props.onOpen(r[props.bookingKey])}>
                {t("exam.open")}
              </button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function DoctorWaitingPage() {
  const [day, setDay] = useState(today);
  const [tick, setTick] = useState(0);
  const { body, failure } = useReply(`${EXAMS}/doctor-queue?date=${encodeURIComponent(day)}`, tick);
  const open = (bookingId: unknown) => openEntryWith("reception-exam", BOOKING_HANDOFF, { bookingId: Number(bookingId) });
  return (
    <section data-testid="doctor-waiting">
      <DayBar day={day} setDay={setDay} onRefresh={() => setTick((n) => n + 1)} />
      <ErrorLine failure={failure} />
      {body && (
        <p className="message" data-testid="doctor-queue-owner" data-doctor={Number(body.doctorId ?? 0)}>
          {t(Number(body.doctorId ?? 0) > 0 ? "exam.queueOwn" : "exam.queueNoDoctor")}
        </p>
      )}
      <h3>{t("exam.waiting")}</h3>
      <QueueTable
        rows={rowsOf(body, "waiting")}
        testId="exam-waiting-row"
        bookingKey="id"
        cells={["queueDisplay", "patientTxt", "serviceTxt", "doctorTxt", "status"]}
        labels={["exam.queueNo", "exam.patient", "exam.service", "exam.doctor", "exam.status"]}
        onOpen={open}
      />
      <h3>{t("exam.paused")}</h3>
      <QueueTable rows={rowsOf(body, "paused")} testId="exam-paused-row" bookingKey="bookingId" cells={["patientTxt", "examAt", "status"]} labels={["exam.patient", "exam.examAt", "exam.status"]} onOpen={open} />
    </section>
  );
}

const VITALS = ["temp", "pulse", "bpSystolic", "bpDiastolic", "heightCm", "weightKg", "heartRate", "respiration"] as const;
const TEXTS = ["bloodType", "diagnosisTxt", "reportTxt", "reportHtml", "clinicalNotes"] as const;
const STATUSES = ["InProgress", "ExamPaused", "Done"];

interface LineKind {
  key: "drugLines" | "labLines" | "procedureLines";
  label: string;
  // An id input is a link, picked by name; its name goes to the text member.
  inputs: { key: string; label: string; kind?: "number" | "id" | "area"; link?: { path: string; txt: string } }[];
}
const LINE_KINDS: LineKind[] = [
  {
    key: "drugLines",
    label: "exam.drugs",
    inputs: [
      // The drug is picked from the items by name; its name may be typed
      // for one the pharmacy does not stock.
      { key: "itemId", label: "exam.drug", kind: "id", link: { path: "/v1/items", txt: "itemTxt" } },
      { key: "itemTxt", label: "exam.drugTxt" },
      { key: "doseBody", label: "exam.dose", kind: "area" },
      { key: "qty", label: "exam.qty", kind: "number" },
      { key: "notes", label: "exam.notes" },
    ],
  },
  {
    key: "labLines",
    label: "exam.labs",
    inputs: [
      { key: "serviceId", label: "exam.service", kind: "id", link: { path: "/v1/services", txt: "serviceTxt" } },
      { key: "serviceTxt", label: "exam.service" },
      { key: "orderKind", label: "exam.orderKind" },
      { key: "notes", label: "exam.notes" },
    ],
  },
  {
    key: "procedureLines",
    label: "exam.procedures",
    inputs: [
      { key: "title", label: "exam.title" },
      { key: "serviceId", label: "exam.service", kind: "id", link: { path: "/v1/services", txt: "serviceTxt" } },
      { key: "serviceTxt", label: "exam.service" },
      { key: "amount", label: "exam.amount", kind: "number" },
      { key: "notes", label: "exam.notes" },
    ],
  },
];

type Lines = Record<LineKind["key"], Row[]>;
const NO_LINES: Lines = { drugLines: [], labLines: [], procedureLines: [] };

// A line's link: the record's id and, beside it, its name.
function LinePicker({ link, name, row, idKey, onChange }: { link: { path: string; txt: string }; name: string; row: Row; idKey: string; onChange: (row: Row) => void }) {
  const id = Number(row[idKey]);
  const value: Picked | null = id > 0 ? { id, label: str(row[link.txt]) || `#${id}` } : null;
  return <RecordPicker path={link.path} label={(r) => str(r.txt)} name={name} testId={`picker-${name}`} value={value} onChange={(p) => onChange({ [idKey]: p ? String(p.id) : "", [link.txt]: p ? p.label : row[link.txt] })} />;
}

function LinesEditor({ kind, rows, onChange }: { kind: LineKind; rows: Row[]; onChange: (rows: Row[]) => void }) {
  const set = (i: number, key: string, value: string) => onChange(rows.map((r, j) => (j === i ? { ...r, [key]: value } : r)));
  return (
    <fieldset data-testid={`exam-${kind.key}`}>
      <legend>{t(kind.label)}</legend>
      {rows.map((r, i) => (
        <div className="exam-line" key={i} data-testid="exam-line">
          {kind.inputs.map((f) => (
            <label key={f.key} className="field">
              <span>{t(f.label)}</span>
              {f.kind === "area" ? (
                <textarea name={`${kind.key}.${i}.${f.key}`} value={str(r[f.key])} onChange={(e) => set(i, f.key, e.target.value)} />
              ) : f.link ? (
                <LinePicker link={f.link} name={`${kind.key}.${i}.${f.key}`} row={r} idKey={f.key} onChange={(row) => onChange(rows.map((x, j) => (j === i ? { ...x, ...row } : x)))} />
              ) : (
                <input name={`${kind.key}.${i}.${f.key}`} type={f.kind ? "number" : "text"} step="any" value={str(r[f.key])} onChange={(e) => set(i, f.key, e.target.value)} />
              )}
            </label>
          ))}
          {str(r.status) && <span data-testid="exam-line-status">{statusWord(r.status)}</span>}
          <button type="button" className="secondary" onClick={() => onChange(rows.filter((_, j) => j !== i))}>
            {t("exam.removeLine")}
          </button>
        </div>
      ))}
      <button type="button" data-testid={`exam-add-${kind.key}`} onClick={() => onChange([...rows, {}])}>
        {t("exam.addLine")}
      </button>
    </fieldset>
  );
}

// What the form sends of its lines: numbers as numbers, ids 0 when blank.
function lineBody(kind: LineKind, rows: Row[]) {
  return rows.map((r) => Object.fromEntries(kind.inputs.map((f) => [f.key, f.kind === "number" || f.kind === "id" ? num(str(r[f.key])) : str(r[f.key])])));
}

const AttachmentsTab = childRowsTab({
  testId: "exam-attachments",
  path: (exam) => `${EXAMS}/${exam.id}/attachments`,
  columns: [
    { key: "txt", label: "field.txt" },
    { key: "fileId", label: "exam.file" },
  ],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "fileId", label: "exam.file", kind: "id", control: FileControl },
  ],
  codes: EXAM_CODES,
});

function bookingHandedOver(): number | null {
  const raw = takeHandoff(BOOKING_HANDOFF);
  if (!raw) return null;
  try {
    const id = Number((JSON.parse(raw) as { bookingId?: unknown }).bookingId);
    return id > 0 ? id : null;
  } catch {
    return null;
  }
}

// The catalogue's vital fields that the exam's own vital columns hold: the
// exam asks each of them once, under the catalogue's name.
const VITAL_COLUMNS: Record<string, (typeof VITALS)[number]> = {
  temp: "temp",
  pulse: "pulse",
  heartbeat: "heartRate",
  respiration: "respiration",
  bps: "bpSystolic",
  bpd: "bpDiastolic",
  height: "heightCm",
  weight: "weightKg",
};
const columnOf = (f: Row) => VITAL_COLUMNS[str(f.code).trim().toLowerCase()];

function useCatalogue(kind: "vital" | "dynamic") {
  const { body } = useReply(`/v1/exam-${kind}-fields`, 0);
  return rowsOf(body, "items").filter((f) => f.isActive !== false);
}

function CatalogueInput({ kind, f, values, onChange }: { kind: "vital" | "dynamic"; f: Row; values: Record<string, string>; onChange: (v: Record<string, string>) => void }) {
  return (
    <label className="field">
      <span title={str(f.hintTxt)}>{storedText(f.txt)}</span>
      <input
        name={`${kind}Field.${str(f.code) || str(f.id)}`}
        maxLength={Number(f.maxLength) || undefined}
        style={{ width: Number(f.widthPx) || undefined }}
        value={values[str(f.id)] ?? ""}
        onChange={(e) => onChange({ ...values, [str(f.id)]: e.target.value })}
      />
    </label>
  );
}

// The vital signs, asked once: the exam's own columns (named as the
// catalogue names them), then the catalogue's other vital fields.
function VitalSigns({
  v,
  set,
  catalogue,
  values,
  onChange,
}: {
  v: Record<string, string>;
  set: (k: string) => (e: { target: { value: string } }) => void;
  catalogue: Row[];
  values: Record<string, string>;
  onChange: (v: Record<string, string>) => void;
}) {
  const named = new Map(catalogue.filter(columnOf).map((f) => [columnOf(f), storedText(f.txt)]));
  return (
    <fieldset data-testid="exam-vitals">
      <legend>{t("exam.vitals")}</legend>
      {VITALS.map((k) => (
        <label key={k} className="field">
          <span>{named.get(k) || t(`exam.${k}`)}</span>
          <input name={k} type="number" step="any" value={v[k] ?? ""} onChange={set(k)} />
        </label>
      ))}
      {catalogue
        .filter((f) => !columnOf(f))
        .map((f) => (
          <CatalogueInput key={str(f.id)} kind="vital" f={f} values={values} onChange={onChange} />
        ))}
    </fieldset>
  );
}

// The values of the dynamic catalogue's active fields, by field id.
function FieldValues({ values, onChange }: { values: Record<string, string>; onChange: (v: Record<string, string>) => void }) {
  const fields = useCatalogue("dynamic");
  if (fields.length === 0) return null;
  return (
    <fieldset data-testid="exam-dynamic-values">
      <legend>{t("exam.fields")}</legend>
      {fields.map((f) => (
        <CatalogueInput key={str(f.id)} kind="dynamic" f={f} values={values} onChange={onChange} />
      ))}
    </fieldset>
  );
}

const valuesOf = (rows: Row[]) => Object.fromEntries(rows.map((v) => [str(v.fieldId), str(v.txt)]));
const valuesBody = (values: Record<string, string>) =>
  Object.entries(values)
    .filter(([, txt]) => txt.trim() !== "")
    .map(([fieldId, txt]) => ({ fieldId: Number(fieldId), txt }));

// The patient's exams of other visits, newest first, for the doctor to read
// beside this one.
function PatientExams({ patientId, examId }: { patientId: number; examId: number }) {
  const { body } = useReply(`${EXAMS}/by-patient/${patientId}`, 0);
  const rows = (Array.isArray(body?.items) ? (body!.items as Row[]) : []).filter((r) => Number(r.id) !== examId);
  if (rows.length === 0) return null;
  return (
    <section data-testid="exam-patient-history">
      <h3>{t("exam.patientHistory")}</h3>
      <table className="list-table">
        <tbody>
          {rows.map((r) => (
            <tr key={str(r.id)} data-testid="exam-patient-history-row" data-exam={str(r.id)}>
              <td>{str(r.examAt)}</td>
              <td>{str(r.doctorTxt)}</td>
              <td>{str(r.diagnosisTxt)}</td>
              <td>{STATUSES.includes(str(r.status)) ? t(`exam.status.${str(r.status)}`) : str(r.status)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function ExamForm({ bookingId }: { bookingId: number }) {
  const [tick, setTick] = useState(0);
  const { body, failure: readFailure } = useReply(`${EXAMS}/by-booking/${bookingId}`, tick);
  const [v, setV] = useState<Record<string, string>>({});
  const [lines, setLines] = useState<Lines>(NO_LINES);
  const [vital, setVital] = useState<Record<string, string>>({});
  const [dynamic, setDynamic] = useState<Record<string, string>>({});
  const [status, setStatus] = useState("InProgress");
  const [icd, setIcd] = useState<number[]>([]);
  const [saved, setSaved] = useState(false);
  const { failure, busy, write } = useWrite(EXAM_CODES);
  const vitalCatalogue = useCatalogue("vital");
  const exam = (body?.item ?? null) as Row | null;
  useEffect(() => {
    if (!body) return;
    const e = (body.item ?? {}) as Row;
    setV(Object.fromEntries([...VITALS, ...TEXTS].map((k) => [k, e[k] === undefined || e[k] === 0 ? "" : str(e[k])])));
    setLines({ drugLines: rowsOf(body, "drugLines"), labLines: rowsOf(body, "labLines"), procedureLines: rowsOf(body, "procedureLines") });
    setVital(valuesOf(rowsOf(body, "vitalValues")));
    setDynamic(valuesOf(rowsOf(body, "dynamicValues")));
    setIcd(rowsOf(body, "icdCodes").map((c) => Number(c.id)));
    if (STATUSES.includes(str(e.status))) setStatus(str(e.status));
  }, [body]);
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...s, [k]: e.target.value }));
  const save = async () => {
    setSaved(false);
    const payload: Row = {
      receptionBookingId: bookingId,
      status,
      ...Object.fromEntries(VITALS.map((k) => [k, num(v[k] ?? "")])),
      ...Object.fromEntries(TEXTS.map((k) => [k, v[k] ?? ""])),
      icdCodeIds: icd,
      // A catalogue field the exam's columns hold keeps the column's value.
      vitalValues: valuesBody({
        ...vital,
        ...Object.fromEntries(vitalCatalogue.filter(columnOf).map((f) => [str(f.id), v[columnOf(f)] ?? ""])),
      }),
      dynamicValues: valuesBody(dynamic),
    };
    for (const kind of LINE_KINDS) payload[kind.key] = lineBody(kind, lines[kind.key]);
    if (await write(EXAMS, "POST", payload)) {
      setSaved(true);
      setTick((n) => n + 1);
    }
  };
  return (
    <section className="exam-form" data-testid="exam-form" data-booking={bookingId} data-exam={str(exam?.id)}>
      <ErrorLine failure={readFailure} />
      {body && !exam && <p data-testid="exam-none">{t("exam.noExam")}</p>}
      <VitalSigns v={v} set={set} catalogue={vitalCatalogue} values={vital} onChange={setVital} />
      <label className="field">
        <span>{t("exam.bloodType")}</span>
        <input name="bloodType" value={v.bloodType ?? ""} onChange={set("bloodType")} />
      </label>
      <label className="field">
        <span>{t("exam.diagnosis")}</span>
        <input name="diagnosisTxt" value={v.diagnosisTxt ?? ""} onChange={set("diagnosisTxt")} />
      </label>
      {(["reportTxt", "reportHtml", "clinicalNotes"] as const).map((k) => (
        <label key={k} className="field">
          <span>{t(`exam.${k}`)}</span>
          <textarea name={k} value={v[k] ?? ""} onChange={set(k)} />
        </label>
      ))}
      <div className="field">
        <span>{t("exam.reportPreview")}</span>
        <SafeHtml html={v.reportHtml ?? ""} testId="exam-report-preview" />
      </div>
      <IcdPicker value={icd} onChange={setIcd} known={body ? rowsOf(body, "icdCodes") : []} />
      <FieldValues values={dynamic} onChange={setDynamic} />
      {LINE_KINDS.map((kind) => (
        <LinesEditor key={kind.key} kind={kind} rows={lines[kind.key]} onChange={(rows) => setLines((l) => ({ ...l, [kind.key]: rows }))} />
      ))}
      <div className="list-toolbar" role="toolbar">
        <label className="field">
          <span>{t("exam.saveAs")}</span>
          <select name="status" value={status} onChange={(e) => setStatus(e.target.value)}>
            {STATUSES.map((s) => (
              <option key={s} value={s}>
                {t(`exam.status.${s}`)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" data-testid="exam-save" disabled={busy} onClick={() => void save()}>
          {t("exam.save")}
        </button>
        {saved && <span data-testid="exam-saved">{t("exam.saved")}</span>}
        {exam && (
          <button type="button" className="secondary" data-testid="exam-submit-orders" disabled={busy} onClick={() => void write(`${EXAMS}/${str(exam.id)}/submit-orders`, "POST", {}).then((ok) => ok && setTick((n) => n + 1))}>
            {t("orders.submit")}
          </button>
        )}
      </div>
      <ErrorLine failure={failure} />
      <ExamPrintParts bookingId={bookingId} />
      {Number(exam?.patientId) > 0 && <PatientExams patientId={Number(exam!.patientId)} examId={Number(exam!.id)} />}
      <h3>{t("exam.attachments")}</h3>
      {exam ? <AttachmentsTab row={exam} /> : <p>{t("exam.attachmentsAfterSave")}</p>}
    </section>
  );
}

export function ReceptionExamPage() {
  const [booking, setBooking] = useState<number | null>(bookingHandedOver);
  const [typed, setTyped] = useState<Picked | null>(null);
  const { body } = useReply(`${EXAMS}/doctor-queue?date=${today()}`, booking ?? 0);
  // Handed over while the tab was already open.
  useEffect(() => {
    const again = () => {
      const b = bookingHandedOver();
      if (b) setBooking(b);
    };
    window.addEventListener(OPEN_ENTRY_EVENT, again);
    return () => window.removeEventListener(OPEN_ENTRY_EVENT, again);
  }, []);
  return (
    <section data-testid="reception-exam">
      <div className="list-toolbar" role="toolbar">
        <label className="field">
          <span>{t("exam.pickBooking")}</span>
          <select name="queueBooking" value={booking ?? ""} onChange={(e) => setBooking(Number(e.target.value) || null)}>
            <option value="" />
            {rowsOf(body, "waiting").map((r) => (
              <option key={str(r.id)} value={str(r.id)}>
                {str(r.queueDisplay)} {str(r.patientTxt)}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t("exam.booking")}</span>
          <RecordPicker path="/v1/reception-bookings" label={(r) => `${str(r.queueDisplay ?? r.id)} ${str(r.patientTxt)}`.trim()} name="bookingId" testId="picker-bookingId" value={typed} onChange={setTyped} />
        </label>
        <button type="button" className="secondary" data-testid="exam-open-booking" onClick={() => typed && setBooking(typed.id)}>
          {t("exam.open")}
        </button>
      </div>
      {booking && <ExamForm key={booking} bookingId={booking} />}
    </section>
  );
}

export function ExamCompletedListPage() {
  const [day, setDay] = useState(today);
  const [tick, setTick] = useState(0);
  const [opened, setOpened] = useState<number | null>(null);
  const { body, failure } = useReply(`${EXAMS}/completed?date=${encodeURIComponent(day)}`, tick);
  const one = useReply(opened ? `${EXAMS}/${opened}` : null, 0);
  const exam = (one.body?.item ?? null) as Row | null;
  return (
    <section data-testid="reception-exam-completed">
      <DayBar day={day} setDay={setDay} onRefresh={() => setTick((n) => n + 1)} />
      <ErrorLine failure={failure} />
      <table>
        <Head labels={["exam.queueNo", "exam.patient", "exam.doctor", "exam.diagnosis", "exam.examAt"]} />
        <tbody>
          {rowsOf(body, "items").map((r) => (
            <tr key={str(r.id)} data-testid="exam-completed-row" data-booking={str(r.receptionBookingId)} onClick={() => setOpened(Number(r.id))}>
              <td>{str(r.queueDisplay)}</td>
              <td>{str(r.patientTxt)}</td>
              <td>{str(r.doctorTxt)}</td>
              <td>{str(r.diagnosisTxt)}</td>
              <td>{str(r.examAt)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {opened && exam && String(exam.id) === String(opened) && (
        <article className="card" data-testid="exam-detail">
          <h3>
            {t("exam.diagnosis")}: {str(exam.diagnosisTxt)}
          </h3>
          <p>{str(exam.reportTxt)}</p>
          <SafeHtml html={str(exam.reportHtml)} testId="exam-detail-report" />
          <ul>
            {rowsOf(one.body, "drugLines").map((d) => (
              <li key={str(d.id)}>
                {str(d.itemTxt)} · {str(d.doseBody)}
              </li>
            ))}
          </ul>
          <button type="button" className="secondary" onClick={() => setOpened(null)}>
            {t("exam.close")}
          </button>
        </article>
      )}
    </section>
  );
}

const KINDS = ["text", "integer", "percent", "float", "decimal"];

function FieldEditor({ kind, row, onDone, onCancel }: { kind: "vital" | "dynamic"; row: Row; onDone: () => void; onCancel: () => void }) {
  const [v, setV] = useState<Row>(row);
  const { failure, busy, write } = useWrite(EXAM_CODES);
  const set = (k: string, value: unknown) => setV((s) => ({ ...s, [k]: value }));
  const suggest = async () => {
    const res = await apiRequest(`/v1/exam-${kind}-fields/suggest-code`);
    if (res.ok) set("code", str((await readBody(res))?.code));
  };
  const save = async () => {
    const payload = {
      id: Number(v.id ?? 0),
      code: str(v.code),
      txt: str(v.txt),
      dataKind: str(v.dataKind),
      hintTxt: str(v.hintTxt),
      widthPx: num(str(v.widthPx)),
      maxLength: num(str(v.maxLength)),
      sortOrder: num(str(v.sortOrder)),
      isActive: v.isActive !== false,
    };
    if (await write(`/v1/exam-${kind}-fields`, "POST", payload)) onDone();
  };
  const text = (k: string, type = "text") => (
    <label className="field" key={k}>
      <span>{t(`exam.field.${k}`)}</span>
      <input name={k} type={type} value={str(v[k])} onChange={(e) => set(k, e.target.value)} />
    </label>
  );
  return (
    <form className="child-row-form" data-testid="exam-field-form" onSubmit={(e) => (e.preventDefault(), void save())}>
      {text("code")}
      <button type="button" className="secondary" onClick={() => void suggest()}>
        {t("exam.field.suggest")}
      </button>
      {text("txt")}
      <label className="field">
        <span>{t("exam.field.dataKind")}</span>
        <select name="dataKind" value={str(v.dataKind)} onChange={(e) => set("dataKind", e.target.value)}>
          <option value="" />
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`exam.kind.${k}`)}
            </option>
          ))}
        </select>
      </label>
      {kind === "dynamic" && text("hintTxt")}
      {text("widthPx", "number")}
      {text("maxLength", "number")}
      {text("sortOrder", "number")}
      <label className="field">
        <span>{t("exam.field.isActive")}</span>
        <input name="isActive" type="checkbox" checked={v.isActive !== false} onChange={(e) => set("isActive", e.target.checked)} />
      </label>
      <button type="submit" data-testid="exam-field-save" disabled={busy}>
        {t("exam.save")}
      </button>
      <button type="button" className="secondary" onClick={onCancel}>
        {t("exam.close")}
      </button>
      <ErrorLine failure={failure} />
    </form>
  );
}

export function ExamFieldCatalogPage({ entry }: ScreenProps) {
  const kind = entry === "exam-dynamic-fields" ? "dynamic" : "vital";
  const [tick, setTick] = useState(0);
  const [editing, setEditing] = useState<Row | null>(null);
  const { body, failure } = useReply(`/v1/exam-${kind}-fields`, tick);
  const del = useWrite(EXAM_CODES);
  const done = () => {
    setEditing(null);
    setTick((n) => n + 1);
  };
  const remove = async (id: unknown) => {
    if (await del.write(`/v1/exam-${kind}-fields/${id}`, "DELETE", {})) setTick((n) => n + 1);
  };
  return (
    <section data-testid={`exam-${kind}-fields`}>
      <div className="list-toolbar" role="toolbar">
        <button type="button" data-testid="exam-field-new" onClick={() => setEditing({ isActive: true })}>
          {t("list.new")}
        </button>
      </div>
      <ErrorLine failure={failure ?? del.failure} />
      {editing && <FieldEditor kind={kind} row={editing} onDone={done} onCancel={() => setEditing(null)} />}
      <table>
        <Head labels={["code", "txt", "dataKind", "widthPx", "maxLength", "sortOrder", "isActive"].map((k) => `exam.field.${k}`)} actions />
        <tbody>
          {rowsOf(body, "items").map((r) => (
            <tr key={str(r.id)} data-testid="exam-field-row" data-code={str(r.code)}>
              <td>{str(r.code)}</td>
              <td>{storedText(r.txt)}</td>
              <td>{t(`exam.kind.${str(r.dataKind)}`)}</td>
              <td>{str(r.widthPx)}</td>
              <td>{str(r.maxLength)}</td>
              <td>{str(r.sortOrder)}</td>
              <td>{r.isActive ? t("common.yes") : t("common.no")}</td>
              <td>
                <button type="button" className="secondary" onClick={() => setEditing(r)}>
                  {t("list.edit")}
                </button>
                <button type="button" className="secondary" onClick={() => void remove(r.id)}>
                  {t("list.delete")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
