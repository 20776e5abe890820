import { useState } from "react";
import { HOSPITAL_CODES } from "../../i18n/hospitalMessages";
import { t } from "../../i18n/translate";
import { statusWord } from "../../i18n/vocabulary";
import { useWrite } from "../editorDialog";
import { ErrorLine, Row, useReply } from "../ListScreen";
import { Picked, RecordPicker, SOURCES } from "../recordPickers";

// The medication administration record of one admission: its plans, the
// doses given, and the doses due now, each of which can be given from here.
const PLANS = "/v1/mar-medication-plans";
const DOSES = "/v1/mar-administrations";
const DUE = "/v1/mar-due-doses";

const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const rows = (b: Record<string, unknown> | null) => (Array.isArray(b?.items) ? (b?.items as Row[]) : []);

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="field">
      <span>{t(label)}</span>
      {children}
    </label>
  );
}

function PlanForm({ admissionId, onDone }: { admissionId: number; onDone: () => void }) {
  const [v, setV] = useState<Record<string, string>>({});
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...s, [k]: e.target.value }));
  const save = async () => {
    const body = {
      admissionId,
      itemTxt: v.itemTxt ?? "",
      doseTxt: v.doseTxt ?? "",
      freqHours: Number(v.freqHours || 0),
      routeTxt: v.routeTxt ?? "",
      startAt: (v.startAt ?? "").replace("T", " "),
      endAt: (v.endAt ?? "").replace("T", " "),
    };
    if (await write(PLANS, "POST", body)) {
      setV({});
      onDone();
    }
  };
  return (
    <fieldset data-testid="mar-plan-form">
      <legend>{t("mar.newPlan")}</legend>
      <Field label="mar.drug">
        <input name="itemTxt" value={v.itemTxt ?? ""} onChange={set("itemTxt")} />
      </Field>
      <Field label="mar.dose">
        <input name="doseTxt" value={v.doseTxt ?? ""} onChange={set("doseTxt")} />
      </Field>
      <Field label="mar.freqHours">
        <input name="freqHours" type="number" min="0" value={v.freqHours ?? ""} onChange={set("freqHours")} />
      </Field>
      <Field label="mar.route">
        <input name="routeTxt" value={v.routeTxt ?? ""} onChange={set("routeTxt")} />
      </Field>
      <Field label="mar.startAt">
        <input name="startAt" type="datetime-local" value={v.startAt ?? ""} onChange={set("startAt")} />
      </Field>
      <Field label="mar.endAt">
        <input name="endAt" type="datetime-local" value={v.endAt ?? ""} onChange={set("endAt")} />
      </Field>
      <button type="button" data-testid="mar-plan-save" disabled={busy} onClick={() => void save()}>
        {t("mar.addPlan")}
      </button>
      <ErrorLine failure={failure} />
    </fieldset>
  );
}

function MARRecord({ admissionId }: { admissionId: number }) {
  const [tick, setTick] = useState(0);
  const again = () => setTick((n) => n + 1);
  const q = `admissionId=${admissionId}`;
  const plans = useReply(`${PLANS}?${q}&pageSize=100`, tick, HOSPITAL_CODES);
  const doses = useReply(`${DOSES}?${q}&pageSize=100`, tick, HOSPITAL_CODES);
  const due = useReply(`${DUE}?${q}`, tick, HOSPITAL_CODES);
  const { failure, busy, write } = useWrite(HOSPITAL_CODES);
  const give = async (d: Row) => {
    const body = {
      admissionId,
      episodeId: Number(d.episodeId ?? 0),
      itemId: Number(d.itemId ?? 0),
      itemTxt: str(d.itemTxt),
      doseTxt: str(d.doseTxt),
      pharmacyOrderLineId: Number(d.pharmacyOrderLineId ?? 0),
      marMedicationPlanId: Number(d.marMedicationPlanId ?? 0),
    };
    if (await write(DOSES, "POST", body)) again();
  };
  const stop = async (p: Row) => {
    if (await write(`${PLANS}/${str(p.id)}`, "PUT", { ...p, status: "Stopped" })) again();
  };
  const remove = async (p: Row) => {
    if (await write(`${PLANS}/${str(p.id)}`, "DELETE", {})) again();
  };
  return (
    <>
      <section data-testid="mar-due">
        <h3>{t("mar.dueNow")}</h3>
        <ErrorLine failure={due.failure ?? failure} />
        {rows(due.body).length === 0 && !due.loading && <p data-testid="mar-due-empty">{t("mar.nothingDue")}</p>}
        <ul>
          {rows(due.body).map((d) => (
            <li key={`${str(d.sourceKind)}-${str(d.pharmacyOrderLineId ?? d.marMedicationPlanId)}`} data-testid="mar-due-item" data-item={str(d.itemTxt)}>
              <bdi>{str(d.itemTxt)}</bdi> · {str(d.doseTxt)} · {t(`mar.source.${str(d.sourceKind)}`)} · {t("mar.given")}: {str(d.givenCount)}
              <button type="button" data-testid="mar-give" disabled={busy} onClick={() => void give(d)}>
                {t("mar.give")}
              </button>
            </li>
          ))}
        </ul>
      </section>
      <section data-testid="mar-plans">
        <h3>{t("mar.plans")}</h3>
        <ErrorLine failure={plans.failure} />
        <table className="list-table">
          <thead>
            <tr>
              <th>{t("mar.drug")}</th>
              <th>{t("mar.dose")}</th>
              <th>{t("mar.freqHours")}</th>
              <th>{t("mar.startAt")}</th>
              <th>{t("hospital.status")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows(plans.body).map((p) => (
              <tr key={str(p.id)} data-testid="mar-plan" data-id={str(p.id)}>
                <td>
                  <bdi>{str(p.itemTxt)}</bdi>
                </td>
                <td>{str(p.doseTxt)}</td>
                <td>{str(p.freqHours)}</td>
                <td>{str(p.startAt).slice(0, 16)}</td>
                <td>{statusWord(p.status)}</td>
                <td>
                  <button type="button" className="secondary" disabled={busy} onClick={() => void stop(p)}>
                    {t("mar.stop")}
                  </button>
                  <button type="button" className="secondary" disabled={busy} onClick={() => void remove(p)}>
                    {t("list.delete")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <PlanForm admissionId={admissionId} onDone={again} />
      </section>
      <section data-testid="mar-doses">
        <h3>{t("mar.doses")}</h3>
        <ErrorLine failure={doses.failure} />
        <table className="list-table">
          <thead>
            <tr>
              <th>{t("mar.drug")}</th>
              <th>{t("mar.dose")}</th>
              <th>{t("mar.givenAt")}</th>
              <th>{t("hospital.status")}</th>
            </tr>
          </thead>
          <tbody>
            {rows(doses.body).map((d) => (
              <tr key={str(d.id)} data-testid="mar-dose" data-id={str(d.id)}>
                <td>
                  <bdi>{str(d.itemTxt)}</bdi>
                </td>
                <td>{str(d.doseTxt)}</td>
                <td>{str(d.givenAt).slice(0, 16)}</td>
                <td>{statusWord(d.status)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </>
  );
}

export function MARPage() {
  const [picked, setPicked] = useState<Picked | null>(null);
  const [admission, setAdmission] = useState(0);
  return (
    <section className="list-screen" data-testid="mar">
      <form
        className="list-toolbar"
        onSubmit={(e) => {
          e.preventDefault();
          setAdmission(picked?.id ?? 0);
        }}
      >
        <Field label="mar.admission">
          <RecordPicker {...SOURCES.admission} name="admissionId" testId="picker-admissionId" value={picked} onChange={setPicked} />
        </Field>
        <button type="submit" data-testid="mar-open">
          {t("mar.open")}
        </button>
      </form>
      {admission > 0 ? <MARRecord key={admission} admissionId={admission} /> : <p data-testid="mar-none">{t("mar.pickAdmission")}</p>}
    </section>
  );
}
