import { FormEvent, ReactNode, useState } from "react";
import { DateField } from "../../shared/DateField";
import { dayOf } from "../../i18n/format";
import { REGISTER_CODES } from "../../i18n/hospitalRegisterMessages";
import { t } from "../../i18n/translate";
import { statusWord } from "../../i18n/vocabulary";
import { ErrorLine, Failure, Row, useReply } from "../ListScreen";
import { callReply } from "../sales/salesDeliveryPages";
import { FileControl } from "../partyChildTabs";
import { Picked, PickerSource, RecordPicker, SOURCES } from "../recordPickers";

// The hospital's registers as tabs of its advanced screen, the exam report
// templates and the doctor's day schedule. Report templates are HTML that
// any signed-in user may write: they are only ever shown from a sandboxed
// frame (no scripts), with the placeholder values escaped.

const call = (path: string, method = "GET", body?: Row) => callReply(path, { method, body: body === undefined ? undefined : JSON.stringify(body) }, REGISTER_CODES);

// A form field of a register: a number, a link picked by name, or a text.
interface Field {
  name: string;
  numeric?: boolean;
  link?: PickerSource;
  long?: boolean;
}

interface Register {
  id: string;
  path: string;
  columns: string[];
  fields: Field[];
  statuses?: string[];
  // Buttons of a row beside its status.
  actions?: (row: Row, done: () => void, fail: (f: Failure) => void) => ReactNode;
}

function bodyOf(fields: Field[], values: Record<string, string>): Row {
  const out: Row = {};
  for (const f of fields) {
    const v = values[f.name] ?? "";
    if (f.numeric || f.link) out[f.name] = v.trim() === "" ? 0 : Number(v);
    else out[f.name] = v;
  }
  return out;
}

function FieldInputs({ fields, values, set }: { fields: Field[]; values: Record<string, string>; set: (name: string, v: string) => void }) {
  const [labels, setLabels] = useState<Record<string, string>>({});
  const picked = (name: string): Picked | null => {
    const id = Number(values[name] ?? "");
    return id > 0 ? { id, label: labels[name] ?? `#${id}` } : null;
  };
  return (
    <>
      {fields.map((f) => (
        <label className="field" key={f.name}>
          <span>{t(`reg.f.${f.name}`)}</span>
          {f.long ? (
            <textarea name={f.name} value={values[f.name] ?? ""} onChange={(e) => set(f.name, e.target.value)} />
          ) : f.link ? (
            <RecordPicker
              {...f.link}
              name={f.name}
              testId={`picker-${f.name}`}
              value={picked(f.name)}
              onChange={(p) => {
                setLabels((o) => ({ ...o, [f.name]: p?.label ?? "" }));
                set(f.name, p ? String(p.id) : "");
              }}
            />
          ) : (
            <input name={f.name} type={f.numeric ? "number" : "text"} value={values[f.name] ?? ""} onChange={(e) => set(f.name, e.target.value)} />
          )}
        </label>
      ))}
    </>
  );
}

function StatusCell({ register, row, done, fail }: { register: Register; row: Row; done: () => void; fail: (f: Failure) => void }) {
  const [value, setValue] = useState(String(row.status ?? ""));
  if (!register.statuses) return <td data-testid="reg-status">{statusWord(row.status)}</td>;
  async function save() {
    const r = await call(`${register.path}/${Number(row.id)}/status`, "POST", { status: value });
    if ("failure" in r) return fail(r.failure);
    done();
  }
  return (
    <td data-testid="reg-status" data-status={String(row.status ?? "")}>
      <select name="status" aria-label={t("reg.setStatus")} value={value} onChange={(e) => setValue(e.target.value)}>
        {register.statuses.map((s) => (
          <option key={s} value={s}>
            {statusWord(s)}
          </option>
        ))}
      </select>
      <button type="button" className="secondary" data-testid="reg-set-status" onClick={() => void save()}>
        {t("reg.setStatus")}
      </button>
    </td>
  );
}

function RegisterTab({ register }: { register: Register }) {
  const [tick, setTick] = useState(0);
  const { body, failure, loading } = useReply(register.path, tick, REGISTER_CODES);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  const [values, setValues] = useState<Record<string, string>>({});
  const [actionFailure, setActionFailure] = useState<Failure | null>(null);
  const done = () => {
    setActionFailure(null);
    setTick((n) => n + 1);
  };
  async function add(e: FormEvent) {
    e.preventDefault();
    setActionFailure(null);
    const r = await call(register.path, "POST", bodyOf(register.fields, values));
    if ("failure" in r) return setActionFailure(r.failure);
    setValues({});
    done();
  }
  return (
    <div data-testid={`reg-${register.id}`}>
      <form className="card" data-testid={`reg-${register.id}-new`} onSubmit={add}>
        <FieldInputs fields={register.fields} values={values} set={(n, v) => setValues((o) => ({ ...o, [n]: v }))} />
        <div className="actions">
          <button type="submit" data-testid={`reg-${register.id}-add`}>
            {t("reg.add")}
          </button>
          <button type="button" className="secondary" onClick={() => setTick((n) => n + 1)}>
            {t("reg.refresh")}
          </button>
        </div>
      </form>
      <ErrorLine failure={failure ?? actionFailure} />
      <table className="list-table" data-testid={`reg-${register.id}-table`} data-loading={loading}>
        <thead>
          <tr>
            {register.columns.map((k) => (
              <th key={k}>{t(`reg.f.${k}`)}</th>
            ))}
            <th>{t("reg.f.status")}</th>
            {register.actions && <th />}
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={Number(r.id)} data-testid="reg-row" data-id={Number(r.id)}>
              {register.columns.map((k) => (
                <td key={k} data-col={k}>
                  {String(r[k] ?? "")}
                </td>
              ))}
              <StatusCell register={register} row={r} done={done} fail={setActionFailure} />
              {register.actions && <td>{register.actions(r, done, setActionFailure)}</td>}
            </tr>
          ))}
        </tbody>
      </table>
      {!loading && rows.length === 0 && !failure && <p data-testid={`reg-${register.id}-empty`}>{t("reg.none")}</p>}
    </div>
  );
}

function rowButton(label: string, testId: string, path: (row: Row) => string, method: string) {
  return (row: Row, done: () => void, fail: (f: Failure) => void) => (
    <button type="button" className="secondary" data-testid={testId} onClick={() => void call(path(row), method, method === "DELETE" ? undefined : {}).then((r) => ("failure" in r ? fail(r.failure) : done()))}>
      {t(label)}
    </button>
  );
}

const DIETS: Register = {
  id: "diets",
  path: "/v1/diet-orders",
  columns: ["id", "admissionId", "patientTxt", "dietTxt"],
  fields: [{ name: "admissionId", link: SOURCES.admission }, { name: "patientId", link: SOURCES.patient }, { name: "dietTxt" }, { name: "notes" }],
  statuses: ["Active", "Served", "Cancelled", "Held"],
};
const TRIPS: Register = {
  id: "trips",
  path: "/v1/ambulance-trips",
  columns: ["id", "patientTxt", "fromTxt", "toTxt", "notes"],
  fields: [{ name: "patientId", link: SOURCES.patient }, { name: "fromTxt" }, { name: "toTxt" }, { name: "notes" }],
  statuses: ["Scheduled", "Dispatched", "Done", "Cancelled"],
};
const UNITS: Register = {
  id: "units",
  path: "/v1/blood-bank-units",
  columns: ["id", "code", "bloodType", "expiresAt"],
  fields: [{ name: "code" }, { name: "bloodType" }, { name: "notes" }],
};
const TRANSFUSIONS: Register = {
  id: "transfusions",
  path: "/v1/blood-transfusions",
  columns: ["id", "episodeId", "patientTxt", "unitCode"],
  fields: [{ name: "episodeId", link: SOURCES.episode }, { name: "patientId", link: SOURCES.patient }, { name: "unitId", link: SOURCES.bloodUnit }, { name: "notes" }],
};
const CONSENTS: Register = {
  id: "consents",
  path: "/v1/patient-consents",
  columns: ["id", "patientTxt", "episodeId", "kindTxt", "signedAt", "notes"],
  fields: [{ name: "patientId", link: SOURCES.patient }, { name: "episodeId", link: SOURCES.episode }, { name: "kindTxt" }, { name: "notes", long: true }],
  actions: rowButton("reg.withdraw", "reg-withdraw", (r) => `/v1/patient-consents/${Number(r.id)}`, "DELETE"),
};
const ICD: Register = {
  id: "icd",
  path: "/v1/icd-codes",
  columns: ["id", "code", "txt"],
  fields: [{ name: "code" }, { name: "txt" }],
};
const TRANSFERS: Register = {
  id: "transfers",
  path: "/v1/branch-transfers",
  columns: ["id", "patientTxt", "fromBranchTxt", "toBranchTxt", "notes"],
  fields: [{ name: "patientId", link: SOURCES.patient }, { name: "fromBranchId", link: SOURCES.branch }, { name: "toBranchId", link: SOURCES.branch }, { name: "notes" }],
  actions: (row, done, fail) => (String(row.status ?? "").toLowerCase() === "confirmed" ? null : rowButton("reg.confirm", "reg-confirm", (r) => `/v1/branch-transfers/${Number(r.id)}/confirm`, "POST")(row, done, fail)),
};

function BloodBankTab() {
  return (
    <div data-testid="reg-blood">
      <h3>{t("reg.units")}</h3>
      <RegisterTab register={UNITS} />
      <h3>{t("reg.transfusions")}</h3>
      <RegisterTab register={TRANSFUSIONS} />
    </div>
  );
}

const MERGE_FIELDS: Field[] = [{ name: "sourceId", link: SOURCES.patient }, { name: "targetId", link: SOURCES.patient }, { name: "notes" }];

function MergeTab() {
  const [tick, setTick] = useState(0);
  const { body, failure } = useReply("/v1/patient-merges", tick, REGISTER_CODES);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  const [values, setValues] = useState<Record<string, string>>({});
  const [preview, setPreview] = useState<Row | null>(null);
  const [actionFailure, setActionFailure] = useState<Failure | null>(null);
  const [merged, setMerged] = useState("");
  const ids = bodyOf(MERGE_FIELDS, values);
  async function look() {
    setActionFailure(null);
    setPreview(null);
    const r = await call(`/v1/patient-merges/preview?sourceId=${Number(ids.sourceId)}&targetId=${Number(ids.targetId)}`);
    if ("failure" in r) return setActionFailure(r.failure);
    setPreview(r.body);
  }
  async function merge(e: FormEvent) {
    e.preventDefault();
    setActionFailure(null);
    const r = await call("/v1/patient-merges", "POST", ids);
    if ("failure" in r) return setActionFailure(r.failure);
    setMerged(String(r.body.affectedCount ?? 0));
    setPreview(null);
    setValues({});
    setTick((n) => n + 1);
  }
  const counts = (preview?.counts as Record<string, number>) ?? {};
  return (
    <div data-testid="reg-merge">
      <form className="card" onSubmit={merge}>
        <FieldInputs fields={MERGE_FIELDS} values={values} set={(n, v) => setValues((o) => ({ ...o, [n]: v }))} />
        <div className="actions">
          <button type="button" className="secondary" data-testid="reg-merge-preview" onClick={() => void look()}>
            {t("reg.preview")}
          </button>
          <button type="submit" data-testid="reg-merge-run" disabled={!preview}>
            {t("reg.merge")}
          </button>
          {merged !== "" && (
            <span data-testid="reg-merged">
              {t("reg.merged")}: {merged}
            </span>
          )}
        </div>
      </form>
      {preview && (
        <table className="list-table" data-testid="reg-merge-counts">
          <tbody>
            {Object.entries(counts).map(([k, n]) => (
              <tr key={k} data-key={k}>
                <td>{k}</td>
                <td>{n}</td>
              </tr>
            ))}
            <tr data-key="total">
              <td>{t("reg.total")}</td>
              <td data-testid="reg-merge-total">{String(preview.total ?? 0)}</td>
            </tr>
          </tbody>
        </table>
      )}
      <ErrorLine failure={failure ?? actionFailure} />
      <table className="list-table" data-testid="reg-merge-table">
        <thead>
          <tr>
            {["id", "sourceTxt", "targetTxt", "status", "notes"].map((k) => (
              <th key={k}>{t(`reg.f.${k}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={Number(r.id)} data-testid="reg-row" data-id={Number(r.id)}>
              {["id", "sourceTxt", "targetTxt", "status", "notes"].map((k) => (
                <td key={k} data-col={k}>
                  {String(r[k] ?? "")}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export const HOSPITAL_REGISTER_TABS = ["diets", "trips", "blood", "consents", "icd", "merge", "transfers"] as const;
export type HospitalRegisterTab = (typeof HOSPITAL_REGISTER_TABS)[number];

export function HospitalRegisterTabBody({ tab }: { tab: HospitalRegisterTab }) {
  switch (tab) {
    case "diets":
      return <RegisterTab register={DIETS} />;
    case "trips":
      return <RegisterTab register={TRIPS} />;
    case "blood":
      return <BloodBankTab />;
    case "consents":
      return <RegisterTab register={CONSENTS} />;
    case "icd":
      return <RegisterTab register={ICD} />;
    case "merge":
      return <MergeTab />;
    case "transfers":
      return <RegisterTab register={TRANSFERS} />;
  }
}

// --- Report templates and their printing ---

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
export const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);

// The template with each {{name}} replaced by its value, escaped; unknown
// placeholders are left empty.
export function fillReportTemplate(html: string, values: Record<string, string>): string {
  return html.replace(/\{\{\s*([A-Za-z][A-Za-z0-9]*)\s*\}\}/g, (_, name: string) => escapeHtml(values[name] ?? ""));
}

// The filled report in a frame that runs no script of the template; the
// same origin lets the page ask the frame to print.
export function ReportFrame({ html, testId = "report-frame" }: { html: string; testId?: string }) {
  return <iframe title="report" data-testid={testId} sandbox="allow-same-origin allow-modals" srcDoc={`<!doctype html><html dir="rtl"><body>${html}</body></html>`} style={{ width: "100%", minHeight: "24em", border: "1px solid #ccc" }} />;
}

export function printReportFrame(testId = "report-frame") {
  const frame = document.querySelector<HTMLIFrameElement>(`iframe[data-testid="${testId}"]`);
  frame?.contentWindow?.print();
}

const TEMPLATES = "/v1/exam-report-templates";

export function ExamReportTemplatesPage() {
  const [tick, setTick] = useState(0);
  const [search, setSearch] = useState("");
  const { body, failure } = useReply(`${TEMPLATES}?all=true&search=${encodeURIComponent(search)}`, tick, REGISTER_CODES);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  const [editing, setEditing] = useState<number>(0);
  const [name, setName] = useState("");
  const [html, setHtml] = useState("");
  const [sample, setSample] = useState("");
  const [actionFailure, setActionFailure] = useState<Failure | null>(null);
  const open = (r: Row | null) => {
    setActionFailure(null);
    setEditing(r ? Number(r.id) : 0);
    setName(r ? String(r.txt ?? "") : "");
    setHtml(r ? String(r.html ?? "") : "");
  };
  async function save(e: FormEvent) {
    e.preventDefault();
    setActionFailure(null);
    const r = editing ? await call(`${TEMPLATES}/${editing}`, "PUT", { txt: name, html }) : await call(TEMPLATES, "POST", { txt: name, html });
    if ("failure" in r) return setActionFailure(r.failure);
    setEditing(Number(r.body.id ?? 0));
    setTick((n) => n + 1);
  }
  async function remove(id: number) {
    setActionFailure(null);
    const r = await call(`${TEMPLATES}/${id}`, "DELETE");
    if ("failure" in r) return setActionFailure(r.failure);
    if (id === editing) open(null);
    setTick((n) => n + 1);
  }
  return (
    <section className="list-screen" data-testid="exam-report-templates">
      <h2>{t("tpl.title")}</h2>
      <div className="actions">
        <label className="field">
          <span>{t("tpl.search")}</span>
          <input name="search" value={search} onChange={(e) => setSearch(e.target.value)} />
        </label>
        <button type="button" data-testid="tpl-new" onClick={() => open(null)}>
          {t("tpl.new")}
        </button>
      </div>
      <ErrorLine failure={failure ?? actionFailure} />
      <table className="list-table" data-testid="tpl-table">
        <tbody>
          {rows.map((r) => (
            <tr key={Number(r.id)} data-testid="tpl-row" data-id={Number(r.id)}>
              <td>{String(r.txt ?? "")}</td>
              <td>
                <button type="button" className="secondary" data-testid="tpl-edit" onClick={() => open(r)}>
                  {t("tpl.edit")}
                </button>
                <button type="button" className="secondary" data-testid="tpl-delete" onClick={() => void remove(Number(r.id))}>
                  {t("tpl.delete")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <form className="card" data-testid="tpl-editor" onSubmit={save}>
        <label className="field">
          <span>{t("tpl.name")}</span>
          <input name="txt" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="field">
          <span>{t("tpl.html")}</span>
          <textarea name="html" rows={8} dir="ltr" value={html} onChange={(e) => setHtml(e.target.value)} />
        </label>
        <div className="actions">
          <button type="submit" data-testid="tpl-save">
            {t("tpl.save")}
          </button>
        </div>
      </form>
      <div className="card" data-testid="tpl-preview">
        <h3>{t("tpl.preview")}</h3>
        <label className="field">
          <span>{t("tpl.samplePatient")}</span>
          <input name="patientName" value={sample} onChange={(e) => setSample(e.target.value)} />
        </label>
        <ReportFrame html={fillReportTemplate(html, { patientName: sample })} testId="tpl-frame" />
        <div className="actions">
          <button type="button" data-testid="tpl-print" onClick={() => printReportFrame("tpl-frame")}>
            {t("tpl.print")}
          </button>
        </div>
      </div>
    </section>
  );
}

// --- The doctor's schedule ---

export function DoctorSchedulePage() {
  const [doctor, setDoctor] = useState<Picked | null>(null);
  const [date, setDate] = useState("");
  const [shown, setShown] = useState<{ doctor: number; date: string } | null>(null);
  const [tick, setTick] = useState(0);
  const path = shown ? `/v1/doctor-schedule/${shown.doctor}${shown.date ? `?date=${encodeURIComponent(shown.date)}` : ""}` : null;
  const { body, failure, loading } = useReply(path, tick, REGISTER_CODES);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  const [maxPerSlot, setMax] = useState("");
  const [slotMinutes, setMinutes] = useState("");
  const [saved, setSaved] = useState(false);
  const [actionFailure, setActionFailure] = useState<Failure | null>(null);
  function show(e: FormEvent) {
    e.preventDefault();
    setSaved(false);
    setMax("");
    setMinutes("");
    setShown({ doctor: doctor?.id ?? 0, date });
    setTick((n) => n + 1);
  }
  async function saveCapacity() {
    if (!shown) return;
    setActionFailure(null);
    setSaved(false);
    const r = await call(`/v1/doctor-schedule-capacity/${shown.doctor}`, "PUT", { maxPerSlot: Number(maxPerSlot) || 0, slotMinutes: Number(slotMinutes) || 0 });
    if ("failure" in r) return setActionFailure(r.failure);
    setSaved(true);
    setTick((n) => n + 1);
  }
  return (
    <section className="list-screen" data-testid="doctor-schedule">
      <h2>{t("sched.title")}</h2>
      <form className="card" onSubmit={show}>
        <label className="field">
          <span>{t("sched.doctorId")}</span>
          <RecordPicker {...SOURCES.employee} name="doctorId" testId="picker-doctorId" value={doctor} onChange={setDoctor} />
        </label>
        <label className="field">
          <span>{t("sched.date")}</span>
          <DateField name="date" value={date} onChange={(v) => setDate(v)} />
        </label>
        <div className="actions">
          <button type="submit" data-testid="sched-show">
            {t("sched.show")}
          </button>
        </div>
      </form>
      <ErrorLine failure={failure ?? actionFailure} />
      {body && (
        <div className="card" data-testid="sched-capacity">
          <label className="field">
            <span>{t("sched.maxPerSlot")}</span>
            <input name="maxPerSlot" type="number" placeholder={String(body.maxPerSlot ?? "")} value={maxPerSlot} onChange={(e) => setMax(e.target.value)} />
          </label>
          <label className="field">
            <span>{t("sched.slotMinutes")}</span>
            <input name="slotMinutes" type="number" placeholder={String(body.slotMinutes ?? "")} value={slotMinutes} onChange={(e) => setMinutes(e.target.value)} />
          </label>
          <span data-testid="sched-current">
            {String(body.maxPerSlot ?? "")} / {String(body.slotMinutes ?? "")}
          </span>
          <div className="actions">
            <button type="button" data-testid="sched-save" onClick={() => void saveCapacity()}>
              {t("sched.saveCapacity")}
            </button>
            {saved && <span data-testid="sched-saved">{t("sched.saved")}</span>}
          </div>
        </div>
      )}
      {body && (
        <table className="list-table" data-testid="sched-table" data-loading={loading}>
          <thead>
            <tr>
              {["queueNo", "appointmentAt", "patientTxt", "status"].map((k) => (
                <th key={k}>{k === "patientTxt" || k === "status" ? t(`reg.f.${k}`) : t(`sched.${k}`)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={Number(r.id)} data-testid="sched-row" data-id={Number(r.id)}>
                <td>{String(r.queueNo ?? "")}</td>
                <td>{String(r.appointmentAt ?? "")}</td>
                <td>{String(r.patientTxt ?? "")}</td>
                <td>{statusWord(r.status)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {body && !loading && rows.length === 0 && <p data-testid="sched-empty">{t("sched.none")}</p>}
    </section>
  );
}

// --- Parts of the doctor's exam screen ---

// The exam's values a report template may name.
export interface ExamReportValues {
  patientName?: string;
  patientCode?: string;
  patientGender?: string;
  patientAge?: string;
  examDate?: string;
  dayName?: string;
  doctorName?: string;
}

// Picks a report template, fills it with the exam's values (escaped) and
// prints it from the sandboxed frame.
export function ExamReportPrint({ values }: { values: ExamReportValues }) {
  const { body, failure } = useReply(`${TEMPLATES}?all=true`, 0, REGISTER_CODES);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  const [chosen, setChosen] = useState(0);
  const picked = rows.find((r) => Number(r.id) === chosen) ?? rows[0];
  const filled = picked ? fillReportTemplate(String(picked.html ?? ""), values as Record<string, string>) : "";
  return (
    <div className="card" data-testid="exam-report-print">
      <h3>{t("tpl.title")}</h3>
      <ErrorLine failure={failure} />
      <select name="reportTemplate" value={picked ? Number(picked.id) : 0} onChange={(e) => setChosen(Number(e.target.value))}>
        {rows.map((r) => (
          <option key={Number(r.id)} value={Number(r.id)}>
            {String(r.txt ?? "")}
          </option>
        ))}
      </select>
      <ReportFrame html={filled} testId="exam-report-frame" />
      <div className="actions">
        <button type="button" data-testid="exam-report-print-button" disabled={!picked} onClick={() => printReportFrame("exam-report-frame")}>
          {t("tpl.print")}
        </button>
      </div>
    </div>
  );
}

// The exam's diagnoses chosen from the ICD catalogue: the chosen ids in the
// order they were picked. The catalogue is large, so the server searches it
// a page at a time; the names of chosen codes come from the exam (known) or
// from the searches that offered them.
export function IcdPicker({ value, onChange, known = [] }: { value: number[]; onChange: (ids: number[]) => void; known?: Row[] }) {
  const [search, setSearch] = useState("");
  const q = search.trim();
  const { body } = useReply(q === "" ? null : `/v1/icd-codes?pageSize=20&search=${encodeURIComponent(q)}`, 0, REGISTER_CODES);
  const shown = q === "" || !Array.isArray(body?.items) ? [] : (body!.items as Row[]);
  const [seen, setSeen] = useState<Map<number, Row>>(new Map());
  const byId = new Map(seen);
  for (const c of known) byId.set(Number(c.id), c);
  const pick = (c: Row) => {
    setSeen((m) => new Map(m).set(Number(c.id), c));
    onChange([...value, Number(c.id)]);
  };
  return (
    <div className="card" data-testid="icd-picker">
      <h3>{t("reg.tab.icd")}</h3>
      <ul data-testid="icd-chosen">
        {value.map((id) => (
          <li key={id} data-id={id}>
            {String(byId.get(id)?.code ?? "")} {String(byId.get(id)?.txt ?? "")}
            <button type="button" className="secondary" onClick={() => onChange(value.filter((v) => v !== id))}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <input name="icdSearch" placeholder={t("tpl.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
      <div data-testid="icd-options">
        {shown.map((c) => (
          <button key={Number(c.id)} type="button" className="secondary" disabled={value.includes(Number(c.id))} onClick={() => pick(c)}>
            {String(c.code ?? "")} {String(c.txt ?? "")}
          </button>
        ))}
      </div>
    </div>
  );
}

const PRINT_KINDS = ["basics", "lab", "drugs", "report", "growth", "ophthalmology"] as const;
const PAPERS = ["A4", "A5", "thermal"] as const;

// The doctor's print layout of each printout kind: paper, background image
// and the fields' placement as JSON.
export function DoctorPrintLayouts({ doctorId }: { doctorId: number }) {
  const path = doctorId > 0 ? `/v1/accounts/${doctorId}/doctor-exam-print-templates` : null;
  const [tick, setTick] = useState(0);
  const { body, failure } = useReply(path, tick, REGISTER_CODES);
  const [kind, setKind] = useState<(typeof PRINT_KINDS)[number]>("basics");
  const [edits, setEdits] = useState<Record<string, { paperSize: string; bgImageId: string; fieldsJson: string }>>({});
  const [saved, setSaved] = useState(false);
  const [actionFailure, setActionFailure] = useState<Failure | null>(null);
  if (!path) return null;
  // The GET answers a bare list.
  const stored = Array.isArray(body) ? (body as Row[]) : [];
  const row = stored.find((r) => r.reportKind === kind);
  // An empty layout shows as an empty box; it is stored as an empty list.
  const storedFields = String(row?.fieldsJson ?? "").trim();
  const current = edits[kind] ?? { paperSize: String(row?.paperSize ?? "A5"), bgImageId: row?.bgImageId == null ? "" : String(row.bgImageId), fieldsJson: storedFields === "[]" ? "" : storedFields };
  const edit = (k: keyof typeof current, v: string) => setEdits((o) => ({ ...o, [kind]: { ...current, [k]: v } }));
  async function save() {
    setSaved(false);
    setActionFailure(null);
    const item = { reportKind: kind, paperSize: current.paperSize, fieldsJson: current.fieldsJson.trim() === "" ? "[]" : current.fieldsJson, bgImageId: current.bgImageId.trim() === "" ? null : Number(current.bgImageId) };
    const r = await callReply(path!, { method: "PUT", body: JSON.stringify([item]) }, REGISTER_CODES);
    if ("failure" in r) return setActionFailure(r.failure);
    setEdits((o) => {
      const next = { ...o };
      delete next[kind];
      return next;
    });
    setSaved(true);
    setTick((n) => n + 1);
  }
  return (
    <div className="card" data-testid="doctor-print-layouts">
      <h3>{t("tpl.layouts")}</h3>
      <label className="field">
        <span>{t("tpl.layoutKind")}</span>
        <select name="reportKind" value={kind} onChange={(e) => setKind(e.target.value as (typeof PRINT_KINDS)[number])}>
          {PRINT_KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`tpl.layoutKind.${k}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>{t("tpl.paper")}</span>
        <select name="paperSize" value={current.paperSize} onChange={(e) => edit("paperSize", e.target.value)}>
          {PAPERS.map((p) => (
            <option key={p} value={p}>
              {t(`tpl.paper.${p}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>{t("tpl.background")}</span>
        <FileControl name="bgImageId" value={current.bgImageId} onChange={(v) => edit("bgImageId", v)} row={row ?? null} />
      </label>
      <label className="field">
        <span>{t("tpl.layoutFields")}</span>
        <textarea name="fieldsJson" dir="ltr" placeholder={t("tpl.layoutFieldsHint")} value={current.fieldsJson} onChange={(e) => edit("fieldsJson", e.target.value)} />
      </label>
      <ErrorLine failure={failure ?? actionFailure} />
      <div className="actions">
        <button type="button" data-testid="doctor-print-save" onClick={() => void save()}>
          {t("tpl.save")}
        </button>
        {saved && <span data-testid="doctor-print-saved">{t("sched.saved")}</span>}
      </div>
    </div>
  );
}

// The booking's names and day as a report names them.
// Whole years from a birth date to a day, both yyyy-mm-dd; "" when either is missing.
export function ageOn(birthDate: string, day: string): string {
  const b = /^(\d{4})-(\d{2})-(\d{2})/.exec(birthDate);
  const d = /^(\d{4})-(\d{2})-(\d{2})/.exec(day);
  if (!b || !d) return "";
  const years = Number(d[1]) - Number(b[1]) - (`${d[2]}${d[3]}` < `${b[2]}${b[3]}` ? 1 : 0);
  return years >= 0 ? String(years) : "";
}

function reportValuesOf(booking: Row | null, patient: Row | null): ExamReportValues {
  if (!booking) return {};
  const at = String(booking.appointmentAt ?? "");
  const day = at.slice(0, 10);
  const date = /^\d{4}-\d{2}-\d{2}$/.test(day) ? new Date(`${day}T12:00:00`) : null;
  const gender = String(patient?.gender ?? "").trim();
  const genderKey = `party.gender.${gender}`;
  return {
    patientName: String(booking.patientTxt ?? ""),
    patientCode: String(booking.patientCode ?? ""),
    patientGender: gender && t(genderKey) !== genderKey ? t(genderKey) : gender,
    patientAge: ageOn(dayOf(patient?.birthDate), day || dayOf(new Date().toISOString())),
    doctorName: String(booking.doctorTxt ?? ""),
    examDate: day,
    dayName: date ? date.toLocaleDateString("ar", { weekday: "long" }) : "",
  };
}

// Below the exam: its report printed from a template, and the doctor's
// print layouts.
export function ExamPrintParts({ bookingId }: { bookingId: number }) {
  const { body } = useReply(`/v1/reception-bookings/${bookingId}`, 0, REGISTER_CODES);
  const booking = (body?.item ?? null) as Row | null;
  // The patient's record: the age and gender the reports name.
  const patientId = Number(booking?.patientId ?? 0);
  const patient = useReply(patientId > 0 ? `/v1/accounts/${patientId}` : null, 0, REGISTER_CODES);
  const patientRow = ((patient.body?.item ?? patient.body) as Row | null) ?? null;
  return (
    <div data-testid="exam-print-parts">
      <ExamReportPrint values={reportValuesOf(booking, patientRow)} />
      <DoctorPrintLayouts doctorId={Number(booking?.doctorId ?? 0)} />
    </div>
  );
}
