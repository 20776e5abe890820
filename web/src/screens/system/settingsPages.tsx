import { ReactNode, useCallback, useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { loadSettings } from "../../api/settings";
import { DisplaySettings, loadDisplaySettings, saveDisplaySettings } from "../../i18n/systemSettings";
import { cachedLanguages } from "../../i18n/languages";
import { capabilityHeld } from "../../menu/access";
import { applyActivity } from "../../menu/activity";
import { chooseLanguage, t } from "../../i18n/translate";
import { auditKeyText, auditValueText, joinList, storedName } from "../../i18n/vocabulary";
import { Message } from "../../app/ui";
import { tokenText } from "./permissionPages";
import { ErrorLine, Failure, failureOf, offline } from "../ListScreen";
import { ReportPrinterChoice } from "../../printing/reportPrinter";
import { OperationalSeedCard } from "./operationalSeed";

type Json = Record<string, unknown>;

// One call of a system screen: the reply's body, or the failure as the user
// sees it.
async function call(path: string, init: RequestInit, codes: Record<string, string>): Promise<{ body: Json } | { failure: Failure }> {
  try {
    const res = await apiRequest(path, init.body ? { ...init, headers: { "Content-Type": "application/json" } } : init);
    if (!res.ok) return { failure: await failureOf(res, codes) };
    return { body: (await readBody(res)) ?? {} };
  } catch {
    return { failure: offline() };
  }
}

const fill = (text: string, values: Record<string, unknown>) => Object.entries(values).reduce((s, [k, v]) => s.replace(`{${k}}`, String(v ?? "")), text);

// ---- system settings ----

type DisplayField = { key: keyof DisplaySettings; kind: "number" | "bool" | "select"; options?: () => [string, string][] };

const ACTIVITIES = ["sales", "restaurant", "pharmacy", "clinics", "hospital", "salesMaintenance"];

const DISPLAY_TABS: Record<string, DisplayField[]> = {
  appearance: [
    { key: "language", kind: "select", options: () => cachedLanguages().map((l) => [l.code, l.displayName]) },
    {
      key: "theme",
      kind: "select",
      options: () => [
        ["light", "settings.theme.light"],
        ["dark", "settings.theme.dark"],
      ],
    },
    { key: "fontSize", kind: "number" },
  ],
  device: [{ key: "maxOpenTabs", kind: "number" }],
  session: [{ key: "sessionIdleMinutes", kind: "number" }],
  operations: [
    { key: "listPageSize", kind: "number" },
    { key: "allowListAll", kind: "bool" },
    { key: "showErrorDetailsOnFailure", kind: "bool" },
  ],
};

const TABS = ["appearance", "connection", "device", "session", "operations", "backup", "pool"];

// The client's own settings of one tab, kept in this device's store.
function DisplayTab({ fields }: { fields: DisplayField[] }) {
  const [form, setForm] = useState<DisplaySettings>(loadDisplaySettings);
  const [saved, setSaved] = useState(false);
  function save() {
    const before = loadDisplaySettings().language;
    const next = saveDisplaySettings(form);
    if (next.language !== before) chooseLanguage(next.language);
    setForm(next);
    setSaved(true);
  }
  return (
    <div className="card" data-testid="settings-display">
      {fields.map((f) => (
        <label key={f.key} className="field">
          <span>{t(`settings.${f.key}`)}</span>
          {f.kind === "bool" ? (
            <input name={f.key} type="checkbox" checked={form[f.key] === true} onChange={(e) => setForm({ ...form, [f.key]: e.target.checked })} />
          ) : f.kind === "select" ? (
            <select name={f.key} value={String(form[f.key])} onChange={(e) => setForm({ ...form, [f.key]: e.target.value })}>
              {(f.options?.() ?? []).map(([v, label]) => (
                <option key={v} value={v}>
                  {t(label)}
                </option>
              ))}
            </select>
          ) : (
            <input name={f.key} type="number" value={String(form[f.key])} onChange={(e) => setForm({ ...form, [f.key]: Number(e.target.value) })} />
          )}
        </label>
      ))}
      <div className="actions">
        <button type="button" data-testid="settings-save" onClick={save}>
          {t("settings.save")}
        </button>
      </div>
      <Message kind="info" text={saved ? t("settings.saved") : ""} testId="settings-saved" />
    </div>
  );
}

function ConnectionTab() {
  const s = loadSettings();
  // The server machine's own network address: the one other devices of the
  // network connect to.
  const [networkAddress, setNetworkAddress] = useState("");
  useEffect(() => {
    let live = true;
    void call("/v1/host/local-ip", {}, {}).then((r) => live && "body" in r && setNetworkAddress(String(r.body.ip ?? "")));
    return () => {
      live = false;
    };
  }, []);
  const rows: [string, string][] = [
    ["settings.connectionType", s.connectionType],
    ["settings.server", s.server],
    ["settings.apiPort", String(s.apiPort)],
    ["settings.database", s.database],
    ["settings.filesDatabase", s.filesDatabase],
    ["settings.serverNetworkAddress", networkAddress],
  ];
  return <KeyValues rows={rows.map(([k, v]) => [t(k), v])} testId="settings-connection" />;
}

// The installation's activity, stored in the database.
function ActivityCard() {
  const [activity, setActivity] = useState("");
  // Until the stored activity is read the choice stays closed: a choice made
  // before would be overwritten by the reading and the old one saved.
  const [loaded, setLoaded] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [note, setNote] = useState("");
  const codes = { invalidSystemActivity: "settings.invalidSystemActivity" };
  useEffect(() => {
    void call("/v1/install/system-activity", {}, codes).then((r) => {
      if ("failure" in r) return setFailure(r.failure);
      setActivity(String((r.body.data as Json)?.systemActivity ?? ""));
      setLoaded(true);
    });
  }, []);
  async function save() {
    setNote("");
    setFailure(null);
    const r = await call("/v1/install/system-activity", { method: "PUT", body: JSON.stringify({ systemActivity: activity }) }, codes);
    if ("failure" in r) return setFailure(r.failure);
    const stored = String((r.body.data as Json)?.systemActivity ?? activity);
    setActivity(stored);
    applyActivity(stored);
    setNote(t("settings.activitySaved"));
  }
  return (
    <div className="card" data-testid="settings-activity">
      <label className="field">
        <span>{t("settings.systemActivity")}</span>
        <select name="systemActivity" value={activity} disabled={!loaded} onChange={(e) => setActivity(e.target.value)}>
          {ACTIVITIES.map((a) => (
            <option key={a} value={a}>
              {t(`settings.activity.${a}`)}
            </option>
          ))}
        </select>
      </label>
      <div className="actions">
        <button type="button" data-testid="activity-save" disabled={!loaded || !activity} onClick={save}>
          {t("settings.save")}
        </button>
      </div>
      <ErrorLine failure={failure} />
      <Message kind="info" text={note} testId="activity-saved" />
      <OperationalSeedCard activity={activity} />
    </div>
  );
}

const BACKUP_CODES: Record<string, string> = {
  embeddedHostOnly: "backup.embeddedHostOnly",
  localClientOnly: "backup.localClientOnly",
  restorePending: "backup.restorePending",
  databaseBackupFailed: "backup.failed",
  databaseRestoreFailed: "backup.restoreFailed",
  backupNotFound: "backup.notFound",
  backupOutsideRoot: "backup.outsideRoot",
};

interface BackupItem {
  name: string;
  path: string;
  bytes: number;
  modTime: string;
}

function BackupTab() {
  const [info, setInfo] = useState<{ mainDatabase: string; backupRoot: string; items: BackupItem[] } | null>(null);
  const [label, setLabel] = useState("");
  const [preBackup, setPreBackup] = useState(true);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [note, setNote] = useState("");
  const [confirm, setConfirm] = useState<{ what: "restore" | "delete"; item: BackupItem } | null>(null);

  const reload = useCallback(async () => {
    const r = await call("/v1/database/backups", {}, BACKUP_CODES);
    if ("failure" in r) return setFailure(r.failure);
    const d = (r.body.data ?? {}) as Json;
    setInfo({ mainDatabase: String(d.mainDatabase ?? ""), backupRoot: String(d.backupRoot ?? ""), items: Array.isArray(d.items) ? (d.items as BackupItem[]) : [] });
  }, []);
  useEffect(() => void reload(), [reload]);

  async function run(path: string, init: RequestInit, done: (d: Json) => string) {
    setBusy(true);
    setFailure(null);
    setNote("");
    const r = await call(path, init, BACKUP_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setNote(done((r.body.data ?? {}) as Json));
    await reload();
  }
  const backup = () => run("/v1/database/backup", { method: "POST", body: JSON.stringify({ label }) }, (d) => fill(t("backup.created"), { path: d.path, bytes: d.bytes }));
  function confirmed() {
    const c = confirm!;
    setConfirm(null);
    if (c.what === "delete") return run("/v1/database/backups", { method: "DELETE", body: JSON.stringify({ path: c.item.path }) }, () => t("backup.deleted"));
    return run("/v1/database/restore", { method: "POST", body: JSON.stringify({ backupPath: c.item.path, preBackup }) }, (d) =>
      [t("backup.restoreScheduled"), d.preBackupPath ? fill(t("backup.preBackupPath"), { path: d.preBackupPath }) : ""].filter(Boolean).join(" — "),
    );
  }

  return (
    <div className="card" data-testid="settings-backup">
      {info && (
        <KeyValues
          rows={[
            [t("backup.mainDatabase"), info.mainDatabase],
            [t("backup.root"), info.backupRoot],
          ]}
          testId="backup-paths"
        />
      )}
      <div className="list-toolbar">
        <input name="label" placeholder={t("backup.label")} value={label} onChange={(e) => setLabel(e.target.value)} />
        <button type="button" data-testid="backup-create" disabled={busy} onClick={backup}>
          {t("backup.create")}
        </button>
        <label>
          <input name="preBackup" type="checkbox" checked={preBackup} onChange={(e) => setPreBackup(e.target.checked)} /> {t("backup.preBackup")}
        </label>
      </div>
      <ErrorLine failure={failure} />
      <Message kind="info" text={note} testId="backup-result" />
      {info && info.items.length === 0 && <p data-testid="backup-empty">{t("backup.none")}</p>}
      {info && info.items.length > 0 && (
        <table className="list-table" data-testid="backup-list">
          <thead>
            <tr>
              <th>{t("backup.name")}</th>
              <th>{t("backup.bytes")}</th>
              <th>{t("backup.modTime")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {info.items.map((b) => (
              <tr key={b.path} data-name={b.name}>
                <td>{b.name}</td>
                <td>{b.bytes}</td>
                <td>{b.modTime}</td>
                <td>
                  <button type="button" className="secondary" data-testid="backup-restore" disabled={busy} onClick={() => setConfirm({ what: "restore", item: b })}>
                    {t("backup.restore")}
                  </button>
                  <button type="button" className="secondary" data-testid="backup-delete" disabled={busy} onClick={() => setConfirm({ what: "delete", item: b })}>
                    {t("backup.delete")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {confirm && (
        <div className="overlay" role="dialog" aria-modal="true" data-testid="backup-confirm">
          <div className="card dialog">
            <p>{t(confirm.what === "restore" ? "backup.confirmRestore" : "backup.confirmDelete")}</p>
            <div className="actions">
              <button onClick={confirmed}>{t("common.yes")}</button>
              <button className="secondary" data-dialog-close onClick={() => setConfirm(null)}>
                {t("common.no")}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

const POOL_CODES: Record<string, string> = {
  poolOutOfRange: "pool.outOfRange",
  poolIdleExceedsOpen: "pool.idleExceedsOpen",
  poolHostOnly: "pool.hostOnly",
  installManifestNotFound: "pool.manifestNotFound",
};

function PoolTab() {
  const [pool, setPool] = useState<Json | null>(null);
  const [form, setForm] = useState({ maxOpenConns: "", maxIdleConns: "" });
  const [failure, setFailure] = useState<Failure | null>(null);
  const [saved, setSaved] = useState(false);
  const take = (d: Json) => {
    setPool(d);
    setForm({ maxOpenConns: String(d.maxOpenConns ?? ""), maxIdleConns: String(d.maxIdleConns ?? "") });
  };
  useEffect(() => {
    void call("/v1/install/server-pool", {}, POOL_CODES).then((r) => ("failure" in r ? setFailure(r.failure) : take((r.body.data ?? {}) as Json)));
  }, []);
  async function save() {
    setFailure(null);
    setSaved(false);
    const body = { maxOpenConns: Math.trunc(Number(form.maxOpenConns)), maxIdleConns: Math.trunc(Number(form.maxIdleConns)) };
    const r = await call("/v1/install/server-pool", { method: "PUT", body: JSON.stringify(body) }, POOL_CODES);
    if ("failure" in r) return setFailure(r.failure);
    take((r.body.data ?? {}) as Json);
    setSaved(true);
  }
  return (
    <div className="card" data-testid="settings-pool">
      {pool && <p data-testid="pool-profile">{fill(t("pool.profile"), { open: pool.profileMaxOpenConns, idle: pool.profileMaxIdleConns })}</p>}
      {pool?.manifestConfigured === true && <p data-testid="pool-configured">{t("pool.configured")}</p>}
      {(["maxOpenConns", "maxIdleConns"] as const).map((k) => (
        <label key={k} className="field">
          <span>{t(`pool.${k}`)}</span>
          <input name={k} type="number" value={form[k]} onChange={(e) => setForm({ ...form, [k]: e.target.value })} />
        </label>
      ))}
      <div className="actions">
        <button type="button" data-testid="pool-save" disabled={!pool} onClick={save}>
          {t("settings.save")}
        </button>
      </div>
      <ErrorLine failure={failure} />
      <Message kind="info" text={saved && pool?.requiresRestartAfterSave ? `${t("settings.saved")} — ${t("pool.restart")}` : saved ? t("settings.saved") : ""} testId="pool-saved" />
    </div>
  );
}

export function SystemSettingsPage() {
  const [tab, setTab] = useState("appearance");
  let body: ReactNode;
  if (tab === "connection") body = <ConnectionTab />;
  else if (tab === "backup") body = <BackupTab />;
  else if (tab === "pool") body = <PoolTab />;
  else
    body = (
      <>
        <DisplayTab key={tab} fields={DISPLAY_TABS[tab]} />
        {tab === "operations" && <ActivityCard />}
        {tab === "device" && <ReportPrinterChoice />}
      </>
    );
  return (
    <section className="system-settings" data-testid="system-settings">
      <div className="list-toolbar" role="tablist">
        {TABS.map((k) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} className={tab === k ? "" : "secondary"} data-testid={`settings-tab-${k}`} onClick={() => setTab(k)}>
            {t(`settings.tab.${k}`)}
          </button>
        ))}
      </div>
      {body}
    </section>
  );
}

// ---- permission audit ----

// A value of the report in the user's language: yes/no, the fixed modes and
// phases by their text, a nested object as its labelled pairs.
const show = (v: unknown): string => {
  if (v === null || v === undefined) return "";
  if (Array.isArray(v)) return joinList(v.map(show));
  if (typeof v === "object") return joinList(Object.entries(v as Json).map(([k, x]) => `${auditKeyText(k)}: ${show(x)}`));
  return auditValueText(String(v));
};
const shown = (entries: [string, unknown][]): [string, string][] => entries.map(([k, v]) => [k, show(v)]);
// Names and token lists the server wrote are shown by their text.
const NAMED = /(Txt|^txt|^missingToken|^token)$/;

// Rows of [key, value]; label gives a key's text (the rows keep the key).
function KeyValues({ rows, testId, label = (k) => k }: { rows: [string, string][]; testId?: string; label?: (key: string) => string }) {
  return (
    <div className="table-scroll">
      <table className="list-table" data-testid={testId}>
        <tbody>
          {rows.map(([k, v]) => (
            <tr key={k} data-key={k}>
              <th>{label(k)}</th>
              <td>{v}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// A list of the report: a table over the keys of its rows, or the plain
// values of a list of texts.
function RowsTable({ rows }: { rows: unknown[] }) {
  if (rows.length === 0) return <p>{t("audit.empty")}</p>;
  if (rows.every((r) => typeof r !== "object" || r === null)) return <p>{joinList(rows.map((r) => tokenText(show(r))))}</p>;
  const keys = [...new Set(rows.flatMap((r) => Object.keys(r as Json)))];
  return (
    <div className="table-scroll">
      <table className="list-table">
        <thead>
          <tr>
            {keys.map((k) => (
              <th key={k}>{auditKeyText(k)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={i}>
              {keys.map((k) => (
                <td key={k}>{NAMED.test(k) ? storedName((r as Json)[k]) : k === "username" ? String((r as Json)[k] ?? "") : show((r as Json)[k])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// The report's sections in its own order: the top-level figures first,
// then one section per object or list.
function ReportSections({ report }: { report: Json }) {
  const entries = Object.entries(report);
  const figures = entries.filter(([, v]) => v === null || typeof v !== "object");
  const sections = entries.filter(([k, v]) => v !== null && typeof v === "object" && !figures.some(([f]) => f === k));
  const nullLists = entries.filter(([k, v]) => v === null && k.endsWith("Samples"));
  return (
    <>
      <section className="card" data-testid="audit-section" data-section="summary">
        <h3>{t("audit.summary")}</h3>
        <KeyValues rows={shown(figures.filter(([k]) => !k.endsWith("Samples")))} label={auditKeyText} />
      </section>
      {[...sections, ...nullLists].map(([k, v]) => (
        <section key={k} className="card" data-testid="audit-section" data-section={k}>
          <h3>{t(`audit.section.${k}`)}</h3>
          {Array.isArray(v) || v === null ? (
            <>
              <p>{fill(t("audit.count"), { count: (v ?? []).length })}</p>
              <RowsTable rows={(v ?? []) as unknown[]} />
            </>
          ) : (
            <KeyValues rows={shown(Object.entries(v as Json))} label={auditKeyText} />
          )}
        </section>
      ))}
    </>
  );
}

const REPAIRS: [string, string][] = [
  ["reconcile", "audit.reconcile"],
  ["repair-dual-read", "audit.repairDualRead"],
  ["menu-align", "audit.menuAlign"],
];

export function OpsPermissionAuditPage() {
  const [report, setReport] = useState<Json | null>(null);
  const [preview, setPreview] = useState<Json | null>(null);
  const [result, setResult] = useState<Json | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);

  const run = useCallback(async (path: string, init: RequestInit, after: (b: Json) => void) => {
    setBusy(true);
    setFailure(null);
    const r = await call(path, init, {});
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    after(r.body);
  }, []);
  const load = useCallback(() => run("/v1/ops/permission-audit", {}, (b) => setReport((b.report ?? {}) as Json)), [run]);
  useEffect(() => void load(), [load]);

  function repair(path: string) {
    void run(`/v1/ops/permission-audit/${path}`, { method: "POST" }, (b) => {
      const { status: _s, report: rep, ...rest } = b;
      setReport((rep ?? {}) as Json);
      // The repair's own figures, one level deep.
      setResult(Object.fromEntries(Object.entries(rest).flatMap(([k, v]) => (v && typeof v === "object" ? Object.entries(v as Json) : [[k, v]]))));
    });
  }

  return (
    <section className="permission-audit" data-testid="permission-audit" data-loading={busy}>
      <div className="list-toolbar">
        <button type="button" className="secondary" data-testid="audit-refresh" disabled={busy} onClick={() => void load()}>
          {t("audit.refresh")}
        </button>
        <button type="button" className="secondary" data-testid="audit-preview" disabled={busy} onClick={() => void run("/v1/ops/permission-audit/enforcement-preview", {}, setPreview)}>
          {t("audit.preview")}
        </button>
        {/* The repairs write roles and tokens: for those who manage users. */}
        {capabilityHeld("canUsersManage") &&
          REPAIRS.map(([path, label]) => (
            <button key={path} type="button" data-testid={`audit-${path}`} disabled={busy} onClick={() => repair(path)}>
              {t(label)}
            </button>
          ))}
      </div>
      <ErrorLine failure={failure} />
      {result && (
        <section className="card" data-testid="audit-result">
          <h3>{t("audit.result")}</h3>
          <KeyValues rows={shown(Object.entries(result))} label={auditKeyText} />
        </section>
      )}
      {preview && (
        <section className="card" data-testid="audit-preview-result">
          <h3>{t("audit.preview")}</h3>
          {(["snapshot", "permissionEnforcement"] as const).map((k) => (
            <div key={k}>
              <h4>{t(`audit.section.${k}`)}</h4>
              <KeyValues rows={shown(Object.entries((preview[k] ?? {}) as Json))} label={auditKeyText} />
            </div>
          ))}
        </section>
      )}
      {report && <ReportSections report={report} />}
    </section>
  );
}
