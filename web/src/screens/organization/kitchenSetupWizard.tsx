import { useCallback, useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { PRODUCTION_CENTER_CODES } from "../../i18n/kitchenSetupMessages";
import { t } from "../../i18n/translate";
import { CENTER_KINDS, CENTERS, kindText } from "./productionCenterPages";
import { failureOf, writeRecord } from "../ListScreen";
import type { ScreenProps } from "../ScreenHost";

// The kitchen in three steps: the branch's production centres, the centre
// each item department's items go to, and the branch's default centre and
// automatic ticket printing.
type Row = Record<string, unknown>;
const DEPARTMENTS = "/v1/i-departments";
const SETTINGS = "/v1/pos/branch-settings";
const DEFAULT_CENTER = "restaurant.production.defaultCenterId";
const AUTO_PRINT = "restaurant.production.autoPrint";
const STEPS = ["centers", "departments", "settings"] as const;
type Step = (typeof STEPS)[number];

async function rowsOf(path: string): Promise<Row[]> {
  const res = await apiRequest(`${path}?all=1`);
  const body = res.ok ? await readBody(res) : null;
  return Array.isArray(body?.items) ? (body.items as Row[]) : [];
}

function Problem({ text }: { text: string }) {
  return text ? (
    <p className="error" role="alert" data-testid="kitchen-error">
      {text}
    </p>
  ) : null;
}

function CentersStep({ centers, reload }: { centers: Row[]; reload: () => void }) {
  const [name, setName] = useState("");
  const [kind, setKind] = useState(CENTER_KINDS[0]);
  const [problem, setProblem] = useState("");
  const add = async () => {
    const failed = await writeRecord(CENTERS, "POST", { txt: name, type: kind }, PRODUCTION_CENTER_CODES);
    setProblem(failed ? failed.text : "");
    if (!failed) {
      setName("");
      reload();
    }
  };
  return (
    <section data-testid="kitchen-step-centers">
      <ul data-testid="kitchen-centers">
        {centers.length === 0 && <li>{t("kitchen.noCenters")}</li>}
        {centers.map((c) => (
          <li key={String(c.id)} data-id={String(c.id)}>
            {String(c.txt ?? "")} — {kindText(c.type)}
          </li>
        ))}
      </ul>
      <label>
        <span>{t("field.txt")}</span>
        <input name="centerTxt" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label>
        <span>{t("pc.type")}</span>
        <select name="centerType" value={kind} onChange={(e) => setKind(e.target.value)}>
          {CENTER_KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`pc.type.${k}`)}
            </option>
          ))}
        </select>
      </label>
      <button type="button" data-testid="kitchen-add-center" onClick={() => void add()}>
        {t("kitchen.addCenter")}
      </button>
      <Problem text={problem} />
    </section>
  );
}

function CenterSelect({ name, value, centers, onChange, disabled = false }: { name: string; value: string; centers: Row[]; onChange: (v: string) => void; disabled?: boolean }) {
  return (
    <select name={name} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      <option value="">{t("kitchen.noCenter")}</option>
      {centers.map((c) => (
        <option key={String(c.id)} value={String(c.id)}>
          {String(c.txt ?? "")}
        </option>
      ))}
    </select>
  );
}

function DepartmentsStep({ centers }: { centers: Row[] }) {
  const [departments, setDepartments] = useState<Row[]>([]);
  const [problem, setProblem] = useState("");
  const load = useCallback(() => void rowsOf(DEPARTMENTS).then(setDepartments), []);
  useEffect(load, [load]);
  const route = async (d: Row, center: string) => {
    const body = { txt: d.txt, value: d.value ?? null, productionCenterId: center ? Number(center) : null };
    const failed = await writeRecord(`${DEPARTMENTS}/${String(d.id)}`, "PUT", body, PRODUCTION_CENTER_CODES);
    setProblem(failed ? failed.text : "");
    load();
  };
  return (
    <section data-testid="kitchen-step-departments">
      {departments.length === 0 && <p>{t("kitchen.noDepartments")}</p>}
      <table data-testid="kitchen-departments">
        <tbody>
          {departments.map((d) => (
            <tr key={String(d.id)} data-id={String(d.id)}>
              <td>{String(d.txt ?? "")}</td>
              <td>
                <CenterSelect name={`department-${String(d.id)}`} value={d.productionCenterId ? String(d.productionCenterId) : ""} centers={centers} onChange={(v) => void route(d, v)} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <Problem text={problem} />
    </section>
  );
}

function SettingsStep({ centers }: { centers: Row[] }) {
  const [center, setCenter] = useState("");
  const [autoPrint, setAutoPrint] = useState(true);
  const [problem, setProblem] = useState("");
  const [saved, setSaved] = useState(false);
  // The fields wait for the stored settings: a reply that came after a
  // choice would put the stored value back under it, and save that.
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let live = true;
    void apiRequest(SETTINGS)
      .then(async (res) => {
        const body = res.ok ? await readBody(res) : null;
        if (!live) return;
        const s = (body?.settings ?? {}) as Row;
        setCenter(String(s[DEFAULT_CENTER] ?? ""));
        setAutoPrint(String(s[AUTO_PRINT] ?? "true") !== "false");
      })
      .catch(() => {})
      .finally(() => {
        if (live) setLoaded(true);
      });
    return () => {
      live = false;
    };
  }, []);
  const save = async () => {
    setSaved(false);
    const res = await apiRequest(SETTINGS, {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ settings: { [DEFAULT_CENTER]: center, [AUTO_PRINT]: autoPrint ? "true" : "false" } }),
    });
    if (res.ok) {
      setProblem("");
      setSaved(true);
    } else {
      setProblem((await failureOf(res, PRODUCTION_CENTER_CODES)).text);
    }
  };
  return (
    <section data-testid="kitchen-step-settings">
      <label>
        <span>{t("kitchen.defaultCenter")}</span>
        <CenterSelect name="defaultCenter" value={center} centers={centers} onChange={setCenter} disabled={!loaded} />
      </label>
      <label>
        <input type="checkbox" name="autoPrint" checked={autoPrint} disabled={!loaded} onChange={(e) => setAutoPrint(e.target.checked)} />
        <span>{t("kitchen.autoPrint")}</span>
      </label>
      <button type="button" data-testid="kitchen-save-settings" disabled={!loaded} onClick={() => void save()}>
        {t("kitchen.save")}
      </button>
      {saved && <p data-testid="kitchen-saved">{t("kitchen.saved")}</p>}
      <Problem text={problem} />
    </section>
  );
}

export function KitchenSetupWizardPage(_props: ScreenProps) {
  const [step, setStep] = useState<Step>("centers");
  const [centers, setCenters] = useState<Row[]>([]);
  const reload = useCallback(() => void rowsOf(CENTERS).then(setCenters), []);
  useEffect(reload, [reload]);
  const at = STEPS.indexOf(step);
  return (
    <div className="kitchen-setup" data-testid="kitchen-setup-page">
      <h2>{t("kitchen.title")}</h2>
      <nav className="list-toolbar">
        {STEPS.map((s) => (
          <button type="button" key={s} className={s === step ? undefined : "secondary"} aria-pressed={s === step} data-testid={`kitchen-tab-${s}`} onClick={() => setStep(s)}>
            {t(`kitchen.step.${s}`)}
          </button>
        ))}
      </nav>
      {step === "centers" && <CentersStep centers={centers} reload={reload} />}
      {step === "departments" && <DepartmentsStep centers={centers} />}
      {step === "settings" && <SettingsStep centers={centers} />}
      <div className="list-toolbar">
        <button type="button" className="secondary" disabled={at === 0} onClick={() => setStep(STEPS[at - 1])}>
          {t("kitchen.back")}
        </button>
        <button type="button" data-testid="kitchen-next" disabled={at === STEPS.length - 1} onClick={() => setStep(STEPS[at + 1])}>
          {t("kitchen.next")}
        </button>
      </div>
    </div>
  );
}
