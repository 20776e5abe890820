import { useEffect, useState } from "react";
import { checkSettings } from "../api/checks";
import { testConnection } from "../api/connection";
import { loadSettings, normalizeForRole, saveSettings } from "../api/settings";
import { platform } from "../bridge/adapter";
import { serverMessageText } from "../i18n/serverMessages";
import { saveDisplaySettings } from "../i18n/systemSettings";
import { t } from "../i18n/translate";
import { Card, Field, Message } from "../app/ui";
import { ACTIVITIES, applyRoleReply, createEmptyRequest, currencyForDialCode, loadDraft, markInstallReady, onboardingToken, probeFolder, roleErrorKey, saveDeploymentRole, saveDraft, setupCall, WizardDraft } from "./logic";

// Hands control back to the gate, with a message to show there.
export type Done = (message?: string) => void;

const OWN_KEYS = new Set(["setup.deploymentRoleInvalid", "setup.deploymentRoleLocked", "setup.deviceRoleLocalApiUnavailable", "setup.deviceRoleSaveFailed", "databaseBackup.localClientOnly"]);

export function DeploymentRoleScreen({ onDone }: { onDone: Done }) {
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  async function choose(role: string) {
    setBusy(true);
    setMessage("");
    try {
      const reply = await saveDeploymentRole(role);
      applyRoleReply(role, reply);
      void platform().restartBackend?.();
      onDone();
    } catch (err) {
      const key = roleErrorKey((err as Error).message);
      setMessage(OWN_KEYS.has(key) ? t(key) : serverMessageText(key));
    } finally {
      setBusy(false);
    }
  }
  return (
    <Card title={t("setup.deviceRoleTitle")} testId="deployment-role">
      {(["local", "main", "sub"] as const).map((role) => {
        const cap = role[0].toUpperCase() + role.slice(1);
        return (
          <button key={role} className="choice" disabled={busy} data-role={role} onClick={() => void choose(role)}>
            <strong>{t(`setup.deviceRole${cap}`)}</strong>
            <small>{t(`setup.deviceRole${cap}Hint`)}</small>
          </button>
        );
      })}
      <Message text={message} />
    </Card>
  );
}

export function SubClientScreen({ onDone }: { onDone: Done }) {
  const start = loadSettings();
  const [server, setServer] = useState(start.server);
  const [port, setPort] = useState(String(start.apiPort));
  const [message, setMessage] = useState("");
  async function go() {
    const p = Math.trunc(Number(port));
    const typed = normalizeForRole({ ...loadSettings(), server, apiPort: p > 0 ? p : loadSettings().apiPort, connectionType: "client" }, "sub");
    const bad = checkSettings(typed);
    if (bad) return setMessage(t(bad));
    saveSettings(typed);
    const r = await testConnection(typed);
    setMessage(r.message);
    if (r.success) onDone();
  }
  return (
    <Card title={t("setup.deviceRoleSub")} testId="sub-client">
      <Field name="server" label={t("setup.server")} value={server} onChange={setServer} />
      <Field name="apiPort" label={t("setup.apiPort")} value={port} onChange={setPort} />
      <Message text={message} />
      <button onClick={() => void go()}>{t("setup.continueToLogin")}</button>
    </Card>
  );
}

const CREATE_KEYS: Record<string, string> = {
  isqlNotFound: "setup.isqlNotFound",
  folderNotEmpty: "setup.folderNotEmpty",
  sqlDirNotFound: "setup.sqlDirNotFound",
};

export function FolderScreen({ onDone }: { onDone: Done }) {
  const initial = loadSettings();
  const known = !!initial.database && !!initial.filesDatabase;
  const [state, setState] = useState<string>(known ? "legacy" : "");
  const [note, setNote] = useState(known ? t("setup.pathsAlreadyConfigured") : "");
  const [folder, setFolder] = useState("");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);

  async function pick() {
    const chosen = await platform().pickDirectory(t("setup.pickFolderTitle"));
    if (!chosen) return;
    setFolder(chosen);
    setMessage("");
    const r = await probeFolder(chosen);
    setState(r.mode);
    setNote(r.message ? t(r.message) : "");
  }

  async function create() {
    if (!folder) return setMessage(t("setup.folderRequired"));
    setBusy(true);
    const r = await setupCall("/v1/setup/create-empty", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(createEmptyRequest(folder)) }, 1, 0, []);
    if (!r.ok || !r.data) {
      setBusy(false);
      const detail = typeof r.body?.detail === "string" ? r.body.detail : "";
      const code = r.code || detail;
      setMessage(!code ? t("setup.createFailed") : CREATE_KEYS[code] ? t(CREATE_KEYS[code]) : serverMessageText(code));
      return;
    }
    const s = loadSettings();
    saveSettings({
      ...s,
      systemFolder: folder,
      database: String(r.data.mainPath ?? ""),
      filesDatabase: String(r.data.filesPath ?? ""),
      connectionType: s.connectionType === "client" ? "client" : "embedded",
    });
    setMessage("");
    setNote(t("setup.createdOk"));
    await platform().restartBackend?.();
    markInstallReady();
    setBusy(false);
    onDone(t("setup.createdOk"));
  }

  async function continueLegacy() {
    if (folder) {
      const r = await probeFolder(folder);
      if (r.mode !== "legacy") {
        setState(r.mode);
        return;
      }
      saveSettings({ ...loadSettings(), systemFolder: folder });
    }
    markInstallReady();
    onDone();
  }

  return (
    <Card title={t("setup.title")} testId="folder">
      <p>{t("setup.fallbackSubtitle")}</p>
      <button className="secondary" onClick={() => void pick()} disabled={busy}>
        {t("setup.pickFolder")}
      </button>
      {folder && (
        <p className="path" data-testid="folder-path">
          {folder}
        </p>
      )}
      <Message text={note} kind="info" />
      {state === "new" && (
        <>
          <p>{t("setup.emptyDbNote")}</p>
          <button onClick={() => void create()} disabled={busy} data-testid="create-empty">
            {t("setup.createAndContinue")}
          </button>
        </>
      )}
      {state === "legacy" && <button onClick={() => void continueLegacy()}>{t("setup.continueLegacy")}</button>}
      {state === "partial" && <p>{t("setup.partialPairHelp")}</p>}
      <Message text={message} />
    </Card>
  );
}

export function FirstRunBlocked() {
  return (
    <Card title={t("firstRun.title")} testId="first-run-blocked">
      <p>{t("setup.firstRunBootstrapIncomplete")}</p>
    </Card>
  );
}

interface Country {
  id: number;
  txt: string;
  value: number;
}

function ActivityPicker({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <fieldset className="field">
      <legend>{t("setup.activity")}</legend>
      {ACTIVITIES.map((a) => (
        <label key={a} className="radio">
          <input type="radio" name="activity" value={a} checked={value === a} onChange={() => onChange(a)} />
          {t(`setup.activity${a[0].toUpperCase()}${a.slice(1)}`)}
        </label>
      ))}
    </fieldset>
  );
}

function CountryPicker({ countries, value, onChange }: { countries: Country[]; value: number; onChange: (c: Country) => void }) {
  return (
    <label className="field">
      <span>{t("setup.country")}</span>
      <select
        name="country"
        value={value || ""}
        onChange={(e) => {
          const c = countries.find((x) => x.id === Number(e.target.value));
          if (c) onChange(c);
        }}
      >
        <option value="" />
        {countries.map((c) => (
          <option key={c.id} value={c.id}>
            {c.txt}
          </option>
        ))}
      </select>
    </label>
  );
}

const FIRST_RUN_KEYS: Record<string, string> = {
  usernameRequired: "user.usernameRequired",
  usernameExists: "user.usernameExists",
  passwordRequired: "setup.passwordRequired",
  dataError: "toast.dataError",
};

function applyActivity(activity: unknown) {
  if (typeof activity === "string" && activity) saveDisplaySettings({ systemActivity: activity });
}

export function FirstRunScreen({ onDone, evaluate }: { onDone: Done; evaluate: () => Promise<unknown> }) {
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [attempt, setAttempt] = useState(0);
  const [form, setForm] = useState({
    companyName: "",
    companyNameEn: "",
    departmentName: "",
    warehouseName: "",
    adminUsername: "admin",
    adminPassword: "",
    adminPassword2: "",
    currencyTxt: "",
    currencySymbol: "",
    activity: "sales",
    countryId: 0,
    seedSampleItems: true,
  });
  const [countries, setCountries] = useState<Country[]>([]);
  const [token, setToken] = useState("");
  const [message, setMessage] = useState("");
  const set = (patch: Partial<typeof form>) => setForm((f) => ({ ...f, ...patch }));

  function finish(message: string) {
    markInstallReady();
    onDone(message);
    void platform().restartBackend?.();
  }

  useEffect(() => {
    let live = true;
    void (async () => {
      await evaluate().catch(() => {});
      setToken(await onboardingToken());
      const r = await setupCall("/v1/setup/first-run", { method: "GET" }, 3, 1500, ["dataError", "setup.firstRunLoadFailed"]);
      if (!live) return;
      if (!r.ok) {
        if (r.code === "setup.firstRunAlreadyComplete") {
          finish(t("firstRun.alreadyComplete"));
          return;
        }
        setLoadError(serverMessageText(r.code || "setup.firstRunLoadFailed"));
        return;
      }
      const d = r.data ?? {};
      const list = Array.isArray(d.countries) ? (d.countries as Country[]) : [];
      const countryId = Number(d.countryId) || 0;
      const country = list.find((c) => c.id === countryId);
      const cur = country ? currencyForDialCode(country.value) : { name: "", symbol: "" };
      const activity = typeof d.systemActivity === "string" && (ACTIVITIES as readonly string[]).includes(d.systemActivity) ? d.systemActivity : "sales";
      const company = String(d.companyName ?? "");
      setCountries(list);
      set({
        companyName: company,
        companyNameEn: String(d.companyNameEn ?? "") || company,
        departmentName: String(d.departmentName ?? ""),
        warehouseName: String(d.warehouseName ?? ""),
        adminUsername: String(d.adminUsernameSuggested ?? "") || "admin",
        countryId,
        currencyTxt: cur.name || String(d.currencyTxt ?? ""),
        currencySymbol: cur.symbol || String(d.currencySymbol ?? ""),
        activity,
      });
      setLoaded(true);
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);

  async function save() {
    const f = form;
    const miss = !f.activity
      ? "setup.activityRequired"
      : !f.companyName.trim()
        ? "setup.companyRequired"
        : !f.countryId
          ? "setup.countryRequired"
          : !f.departmentName.trim() || !f.warehouseName.trim()
            ? "toast.dataError"
            : !f.currencyTxt.trim() || !f.currencySymbol.trim()
              ? "setup.currencyRequired"
              : !f.adminUsername.trim()
                ? "user.usernameRequired"
                : f.adminPassword !== f.adminPassword2
                  ? "user.passwordMismatch"
                  : "";
    if (miss) return setMessage(t(miss));
    const body: Record<string, unknown> = {
      companyName: f.companyName,
      companyNameEn: f.companyNameEn,
      departmentName: f.departmentName,
      warehouseName: f.warehouseName,
      countryId: f.countryId,
      systemActivity: f.activity,
      currencyTxt: f.currencyTxt,
      currencySymbol: f.currencySymbol,
      currencyValue: 1,
      adminUsername: f.adminUsername,
      seedSampleItems: f.seedSampleItems,
    };
    if (f.adminPassword.trim()) body.adminPassword = f.adminPassword;
    if (token) body.onboardingToken = token;
    const r = await setupCall("/v1/setup/first-run", { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }, 3, 2000, ["dataError", "setup.firstRunSaveFailed"]);
    if (!r.ok) {
      if (r.code === "setup.firstRunAlreadyComplete") {
        return finish(t("firstRun.alreadyComplete"));
      }
      return setMessage(FIRST_RUN_KEYS[r.code] ? t(FIRST_RUN_KEYS[r.code]) : serverMessageText(r.code));
    }
    applyActivity(r.data?.systemActivity);
    const country = countries.find((c) => c.id === f.countryId);
    saveDraft({
      ...loadDraft(),
      companyName: f.companyName,
      companyNameEn: f.companyNameEn,
      countryId: f.countryId,
      countryLabel: country?.txt ?? "",
      countryValue: country?.value ?? 0,
      activity: f.activity,
      seedSampleItems: f.seedSampleItems,
      seedSampleItemsApplied: r.data?.seedSampleItemsApplied === true,
    });
    finish(t(r.data?.seedSampleItemsApplied ? "firstRun.savedWithItems" : "firstRun.saved"));
  }

  return (
    <Card title={t("firstRun.title")} testId="first-run">
      {loadError && (
        <>
          <Message text={loadError} />
          <button onClick={() => (setLoadError(""), setAttempt((a) => a + 1))}>{t("common.retry")}</button>
        </>
      )}
      {loaded && (
        <>
          <Field name="companyName" label={t("setup.companyName")} value={form.companyName} onChange={(v) => set({ companyName: v })} />
          <Field name="companyNameEn" label={t("setup.companyNameEn")} value={form.companyNameEn} onChange={(v) => set({ companyNameEn: v })} />
          <CountryPicker
            countries={countries}
            value={form.countryId}
            onChange={(c) => {
              const cur = currencyForDialCode(c.value);
              set({ countryId: c.id, currencyTxt: cur.name, currencySymbol: cur.symbol });
            }}
          />
          <Field name="departmentName" label={t("setup.departmentName")} value={form.departmentName} onChange={(v) => set({ departmentName: v })} />
          <Field name="warehouseName" label={t("setup.warehouseName")} value={form.warehouseName} onChange={(v) => set({ warehouseName: v })} />
          <Field name="currencyTxt" label={t("setup.currencyName")} value={form.currencyTxt} onChange={(v) => set({ currencyTxt: v })} />
          <Field name="currencySymbol" label={t("setup.currencySymbol")} value={form.currencySymbol} onChange={(v) => set({ currencySymbol: v })} />
          <ActivityPicker value={form.activity} onChange={(v) => set({ activity: v })} />
          <Field name="adminUsername" label={t("setup.adminUsername")} value={form.adminUsername} onChange={(v) => set({ adminUsername: v })} />
          <Field name="adminPassword" type="password" label={t("setup.adminPassword")} value={form.adminPassword} onChange={(v) => set({ adminPassword: v })} />
          <Field name="adminPassword2" type="password" label={t("setup.adminPasswordRepeat")} value={form.adminPassword2} onChange={(v) => set({ adminPassword2: v })} />
          <label className="check">
            <input type="checkbox" name="seedSampleItems" checked={form.seedSampleItems} onChange={(e) => set({ seedSampleItems: e.target.checked })} />
            {t("setup.seedSampleItems")}
          </label>
          <Message text={message} />
          <button onClick={() => void save()}>{t("setup.finish")}</button>
        </>
      )}
    </Card>
  );
}

const STEPS = ["company", "activity", "currency", "admin"] as const;
const ONBOARDING_KEYS: Record<string, string> = {
  usernameRequired: "user.usernameRequired",
  usernameInvalid: "user.usernameRequired",
  usernameTooLong: "user.usernameRequired",
  usernameExists: "user.usernameExists",
  passwordRequired: "setup.passwordRequired",
  "setup.onboardingFailed": "toast.dataError",
  dataError: "toast.dataError",
};

export function OnboardingWizard({ onDone, evaluate }: { onDone: Done; evaluate: () => Promise<unknown> }) {
  const [draft, setDraft] = useState<WizardDraft>(() => loadDraft());
  const startCur = currencyForDialCode(draft.countryValue);
  const [currency, setCurrency] = useState({ name: startCur.name, symbol: startCur.symbol });
  const [admin, setAdmin] = useState({ username: "", password: "", password2: "" });
  const [step, setStep] = useState(0);
  const [countries, setCountries] = useState<Country[]>([]);
  const [token, setToken] = useState("");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    void (async () => {
      await evaluate().catch(() => {});
      setToken(await onboardingToken());
      const r = await setupCall("/v1/setup/countries", { method: "GET" }, 3, 1500, ["dataError", "setup.countriesFailed", "connection.mainDatabaseFailed"]);
      if (!r.ok) return setMessage(serverMessageText(r.code || "setup.countriesFailed"));
      const items = Array.isArray(r.body?.items) ? (r.body?.items as Country[]) : [];
      setCountries(items);
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const update = (patch: Partial<WizardDraft>) => {
    const next = { ...draft, ...patch };
    setDraft(next);
    saveDraft(next);
  };

  function stepError(i: number): string {
    const s = STEPS[i];
    if (s === "company") return !draft.companyName.trim() ? "setup.companyRequired" : !draft.countryId ? "setup.countryRequired" : "";
    if (s === "activity") return draft.activity ? "" : "setup.activityRequired";
    if (s === "currency") return currency.name.trim() && currency.symbol.trim() ? "" : "setup.currencyRequired";
    if (!draft.activity) return "setup.activityRequired";
    if (!draft.countryId) return "setup.countryRequired";
    if (!admin.username.trim()) return "user.usernameRequired";
    if (!admin.password.trim()) return "setup.passwordRequired";
    if (admin.password !== admin.password2) return "user.passwordMismatch";
    return "";
  }

  function next() {
    const err = stepError(step);
    if (err) return setMessage(t(err));
    setMessage("");
    saveDraft(draft);
    if (step < STEPS.length - 1) setStep(step + 1);
    else void finish();
  }

  async function finish() {
    setBusy(true);
    const body: Record<string, unknown> = {
      companyName: draft.companyName,
      companyNameEn: draft.companyNameEn.trim() ? draft.companyNameEn : draft.companyName,
      countryId: draft.countryId,
      branchName: draft.companyName,
      systemActivity: draft.activity,
      currencyTxt: currency.name,
      currencySymbol: currency.symbol,
      currencyValue: 1,
      adminUsername: admin.username,
      adminPassword: admin.password,
      seedOperationalDefaults: draft.seedOperationalDefaults,
      seedSampleItems: draft.seedSampleItems,
    };
    if (token) body.onboardingToken = token;
    const r = await setupCall("/v1/setup/onboarding", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }, 3, 2000, ["dataError", "setup.onboardingFailed"]);
    if (!r.ok) {
      setBusy(false);
      return setMessage(ONBOARDING_KEYS[r.code] ? t(ONBOARDING_KEYS[r.code]) : serverMessageText(r.code));
    }
    applyActivity(r.data?.systemActivity);
    const seeded = r.data?.seedOperationalApplied === true;
    saveDraft({ ...draft, seedOperationalApplied: seeded, seedSampleItemsApplied: r.data?.seedSampleItemsApplied === true });
    setMessage("");
    markInstallReady();
    await platform().restartBackend?.();
    setBusy(false);
    onDone(t(seeded ? "setup.onboardingSavedWithSeed" : "setup.onboardingSaved"));
  }

  const s = STEPS[step];
  return (
    <Card title={t("setup.onboardingTitle")} testId="onboarding">
      <p data-testid="onboarding-step">
        {t("setup.onboardingStep")}
        {step + 1} / {STEPS.length}
      </p>
      {s === "company" && (
        <>
          <Field name="companyName" label={t("setup.companyName")} value={draft.companyName} onChange={(v) => update({ companyName: v })} />
          <Field name="companyNameEn" label={t("setup.companyNameEn")} value={draft.companyNameEn} onChange={(v) => update({ companyNameEn: v })} />
          <CountryPicker
            countries={countries}
            value={draft.countryId}
            onChange={(c) => {
              update({ countryId: c.id, countryLabel: c.txt, countryValue: c.value });
              const cur = currencyForDialCode(c.value);
              setCurrency({ name: cur.name, symbol: cur.symbol });
            }}
          />
        </>
      )}
      {s === "activity" && <ActivityPicker value={draft.activity} onChange={(v) => update({ activity: v })} />}
      {s === "currency" && (
        <>
          <Field name="currencyTxt" label={t("setup.currencyName")} value={currency.name} onChange={(v) => setCurrency({ ...currency, name: v })} />
          <Field name="currencySymbol" label={t("setup.currencySymbol")} value={currency.symbol} onChange={(v) => setCurrency({ ...currency, symbol: v })} />
        </>
      )}
      {s === "admin" && (
        <>
          <Field name="adminUsername" label={t("setup.adminUsername")} value={admin.username} onChange={(v) => setAdmin({ ...admin, username: v })} />
          <Field name="adminPassword" type="password" label={t("setup.adminPassword")} value={admin.password} onChange={(v) => setAdmin({ ...admin, password: v })} />
          <Field name="adminPassword2" type="password" label={t("setup.adminPasswordRepeat")} value={admin.password2} onChange={(v) => setAdmin({ ...admin, password2: v })} />
          <label className="check">
            <input type="checkbox" name="seedOperationalDefaults" checked={draft.seedOperationalDefaults} onChange={(e) => update({ seedOperationalDefaults: e.target.checked })} />
            {t("setup.seedOperationalDefaults")}
          </label>
          <label className="check">
            <input type="checkbox" name="seedSampleItems" checked={draft.seedSampleItems} onChange={(e) => update({ seedSampleItems: e.target.checked })} />
            {t("setup.seedSampleItems")}
          </label>
        </>
      )}
      <Message text={message} />
      <div className="actions">
        {step > 0 && (
          <button className="secondary" onClick={() => setStep(step - 1)} disabled={busy}>
            {t("common.back")}
          </button>
        )}
        <button onClick={next} disabled={busy} data-testid="onboarding-next">
          {step < STEPS.length - 1 ? t("common.next") : t("setup.finish")}
        </button>
      </div>
    </Card>
  );
}
