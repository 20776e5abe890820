import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { HBILL_CODES } from "../../i18n/hospitalBillingMessages";
import { t } from "../../i18n/translate";
import { EditorDialog, useWrite } from "../editorDialog";
import { EditorProps, listPage, ListScreenConfig, Row } from "../ListScreen";
import { PartyPicker, Picked, RecordPicker } from "../recordPickers";

// The emergency room's visits: each new one opens an episode of its own;
// a visit's doctor, triage and notes are kept up, its status moved on and
// the services given charged to its episode.
const VISITS = "/v1/er-visits";
const STATUSES = ["Open", "Triage", "InCare", "Done", "Cancelled"];
const PATIENT = 6;

const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const num = (v: string) => (v.trim() === "" ? 0 : Number(v));
const picked = (id: unknown, txt: unknown): Picked | null => (Number(id) > 0 ? { id: Number(id), label: str(txt) } : null);

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="field">
      <span>{t(label)}</span>
      {children}
    </label>
  );
}

function NewVisit({ onDone, onCancel }: { onDone: () => void; onCancel: () => void }) {
  const [patient, setPatient] = useState<Picked | null>(null);
  const [doctor, setDoctor] = useState<Picked | null>(null);
  const [triage, setTriage] = useState("");
  const [notes, setNotes] = useState("");
  const { failure, busy, write } = useWrite(HBILL_CODES);
  const save = async () => {
    if (await write(VISITS, "POST", { patientId: patient?.id ?? 0, doctorId: doctor?.id ?? 0, triageLevel: triage, notes })) onDone();
  };
  return (
    <EditorDialog title={t("hbill.er.new")} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy}>
      <Field label="hbill.er.patient">
        <PartyPicker type={PATIENT} name="patientId" testId="picker-patientId" value={patient} onChange={setPatient} />
      </Field>
      <Field label="hbill.er.doctor">
        <PartyPicker type={0} name="doctorId" testId="picker-doctorId" value={doctor} onChange={setDoctor} />
      </Field>
      <Field label="hbill.er.triage">
        <input name="triageLevel" placeholder="3" value={triage} onChange={(e) => setTriage(e.target.value)} />
      </Field>
      <Field label="hbill.notes">
        <textarea name="notes" value={notes} onChange={(e) => setNotes(e.target.value)} />
      </Field>
    </EditorDialog>
  );
}

function VisitActions({ row, onDone, onCancel }: { row: Row; onDone: () => void; onCancel: () => void }) {
  const [doctor, setDoctor] = useState<Picked | null>(picked(row.doctorId, row.doctorTxt));
  const [triage, setTriage] = useState(str(row.triageLevel));
  const [notes, setNotes] = useState(str(row.notes));
  const [status, setStatus] = useState(str(row.status) || "Open");
  const [service, setService] = useState<Picked | null>(null);
  const [amount, setAmount] = useState("");
  const [serviceNotes, setServiceNotes] = useState("");
  const { failure, busy, write } = useWrite(HBILL_CODES);
  const base = `${VISITS}/${row.id}`;
  // The list leaves the notes out: the visit's own read brings them.
  useEffect(() => {
    let live = true;
    apiRequest(base)
      .then(async (res) => {
        if (!live || !res.ok) return;
        const item = ((await readBody(res))?.item ?? {}) as Row;
        setNotes((n) => n || str(item.notes));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [base]);
  const update = async () => {
    if (await write(base, "PUT", { doctorId: doctor?.id ?? 0, triageLevel: triage, notes })) onDone();
  };
  const move = async () => {
    if (await write(`${base}/status`, "POST", { status, doctorId: 0 })) onDone();
  };
  const charge = async () => {
    if (await write(`${base}/services`, "POST", { serviceId: service?.id ?? 0, amount: num(amount), notes: serviceNotes })) onDone();
  };
  return (
    <EditorDialog title={`${str(row.patientTxt)} #${str(row.id)}`} onSave={() => void update()} onCancel={onCancel} failure={failure} busy={busy} testId="er-visit-actions">
      <p data-testid="er-status">{t(`hbill.er.status.${str(row.status)}`)}</p>
      <p>
        {t("hbill.er.episode")}: {str(row.episodeId)}
      </p>
      <Field label="hbill.er.doctor">
        <PartyPicker type={0} name="doctorId" testId="picker-doctorId" value={doctor} onChange={setDoctor} />
      </Field>
      <Field label="hbill.er.triage">
        <input name="triageLevel" value={triage} onChange={(e) => setTriage(e.target.value)} />
      </Field>
      <Field label="hbill.notes">
        <textarea name="notes" value={notes} onChange={(e) => setNotes(e.target.value)} />
      </Field>
      <fieldset>
        <legend>{t("hbill.er.setStatus")}</legend>
        <select name="status" aria-label={t("hbill.er.setStatus")} value={status} onChange={(e) => setStatus(e.target.value)}>
          {STATUSES.map((s) => (
            <option key={s} value={s}>
              {t(`hbill.er.status.${s}`)}
            </option>
          ))}
        </select>
        <button type="button" data-testid="er-set-status" disabled={busy} onClick={() => void move()}>
          {t("hbill.er.setStatus")}
        </button>
      </fieldset>
      <fieldset>
        <legend>{t("hbill.er.service")}</legend>
        <RecordPicker path="/v1/services" name="serviceId" testId="picker-serviceId" value={service} onChange={setService} />
        <input name="serviceAmount" type="number" step="any" placeholder={t("hbill.amount")} value={amount} onChange={(e) => setAmount(e.target.value)} />
        <input name="serviceNotes" placeholder={t("hbill.notes")} value={serviceNotes} onChange={(e) => setServiceNotes(e.target.value)} />
        <button type="button" data-testid="er-add-service" disabled={busy || !service} onClick={() => void charge()}>
          {t("hbill.er.addService")}
        </button>
      </fieldset>
    </EditorDialog>
  );
}

function VisitEditor({ row, onDone, onCancel }: EditorProps) {
  return row ? <VisitActions row={row} onDone={onDone} onCancel={onCancel} /> : <NewVisit onDone={onDone} onCancel={onCancel} />;
}

const visits: ListScreenConfig = {
  testId: "er-visits",
  path: VISITS,
  columns: [
    { key: "id", label: "field.id" },
    { key: "patientTxt", label: "hbill.er.patient" },
    { key: "doctorTxt", label: "hbill.er.doctor" },
    { key: "triageLevel", label: "hbill.er.triage" },
    { key: "status", label: "hbill.status", show: (r) => t(`hbill.er.status.${str(r.status)}`) },
    { key: "arrivedAt", label: "hbill.er.arrivedAt", show: (r) => str(r.arrivedAt).slice(0, 16) },
    { key: "episodeId", label: "hbill.er.episode" },
  ],
  fields: [],
  editor: VisitEditor,
  canDelete: () => false,
  codes: HBILL_CODES,
};

export const ERVisitsPage = listPage(visits);
