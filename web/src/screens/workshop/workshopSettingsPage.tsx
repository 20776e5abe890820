import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { WORKSHOP_CODES } from "../../i18n/workshopMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Failure, Row } from "../ListScreen";
import { readListReply } from "../listQuery";
import { Picked, RecordPicker, recordLabel } from "../recordPickers";
import { callReply } from "../sales/salesDeliveryPages";

// The workshop's settings of the session's branch: where material requests
// take their parts from, the cards a damage and an agent's warranty post
// to, and the repair guarantee. Each is one branch setting holding an id,
// a number or a flag.
const SETTINGS = "/v1/pos/branch-settings";

type Link = { key: string; label: string; path: string; label2: (r: Row) => string; query?: Record<string, string> };

const byName = (r: Row) => String(r.txt ?? r.id ?? "");
const WAREHOUSES = { path: "/v1/warehouses", label2: byName, query: { sortBy: "txt", sortDir: "asc" } };
const CARDS = { path: "/v1/account-cards", label2: recordLabel };

const LINKS: Link[] = [
  { key: "maintenance.repair.defaultCostWarehouseId", label: "wss.supplyWarehouse", ...WAREHOUSES },
  { key: "maintenance.damage.expenseAccountCardId", label: "wss.damageExpenseCard", ...CARDS },
  { key: "maintenance.damage.inventoryAccountCardId", label: "wss.damageInventoryCard", ...CARDS },
  { key: "maintenance.warranty.agentRecoveryRevenueAccountCardId", label: "wss.warrantyRecoveryCard", ...CARDS },
  { key: "maintenance.repair.laborTaxId", label: "wss.laborTax", path: "/v1/taxes", label2: byName },
];
const NUMBERS: [string, string][] = [
  ["maintenance.repair.guaranteeDays", "wss.guaranteeDays"],
  ["maintenance.repair.estimateVarianceWarnPercent", "wss.estimateVarianceWarnPercent"],
];
const TEST_PASSED = "maintenance.repair.requireTestPassed";

const on = (v: unknown) =>
  ["1", "true", "yes"].includes(
    String(v ?? "")
      .trim()
      .toLowerCase(),
  );

// The stored ids shown by their names: each link's whole (short) list.
async function namesOf(link: Link, ids: number[]): Promise<Map<number, string>> {
  const out = new Map<number, string>();
  if (ids.length === 0) return out;
  const res = await apiRequest(`${link.path}?${new URLSearchParams({ ...(link.query ?? {}), all: "1" })}`);
  if (!res.ok) return out;
  for (const r of readListReply<Row>(await readBody(res)).items) out.set(Number(r.id), link.label2(r));
  return out;
}

export function WorkshopSettingsPage() {
  const [tick, setTick] = useState(0);
  const [picks, setPicks] = useState<Record<string, Picked | null> | null>(null);
  const [numbers, setNumbers] = useState<Record<string, string>>({});
  const [testPassed, setTestPassed] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void (async () => {
      const r = await callReply(SETTINGS, { method: "GET" }, WORKSHOP_CODES);
      if (!live) return;
      if ("failure" in r) return setFailure(r.failure);
      const s = (r.body.settings as Row | undefined) ?? {};
      const next: Record<string, Picked | null> = {};
      for (const link of LINKS) {
        const id = Math.trunc(Number(s[link.key] ?? 0));
        const names = await namesOf(link, id > 0 ? [id] : []);
        next[link.key] = id > 0 ? { id, label: names.get(id) ?? `#${id}` } : null;
      }
      if (!live) return;
      setPicks(next);
      setNumbers(Object.fromEntries(NUMBERS.map(([k]) => [k, String(s[k] ?? "")])));
      setTestPassed(on(s[TEST_PASSED]));
    })();
    return () => {
      live = false;
    };
  }, [tick]);

  async function save() {
    setBusy(true);
    setFailure(null);
    setSaved(false);
    const settings: Record<string, string> = { [TEST_PASSED]: testPassed ? "true" : "false" };
    for (const link of LINKS) settings[link.key] = picks?.[link.key] ? String(picks[link.key]!.id) : "";
    for (const [k] of NUMBERS) settings[k] = (numbers[k] ?? "").trim();
    const r = await callReply(SETTINGS, { method: "PUT", body: JSON.stringify({ settings }) }, WORKSHOP_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setSaved(true);
    setTick((n) => n + 1);
  }

  return (
    <section className="card" data-testid="workshop-settings" data-loading={picks === null}>
      <h2>{t("wss.title")}</h2>
      <p className="message">{t("wss.branchNote")}</p>
      <ErrorLine failure={failure} />
      {picks && (
        <div className="form-grid">
          {LINKS.map((link) => (
            <label key={link.key} className="field">
              <span>{t(link.label)}</span>
              <RecordPicker path={link.path} query={link.query} label={link.label2} name={link.key} testId={`picker-${link.key}`} value={picks[link.key] ?? null} onChange={(p) => setPicks((old) => ({ ...(old ?? {}), [link.key]: p }))} />
            </label>
          ))}
          {NUMBERS.map(([k, label]) => (
            <label key={k} className="field">
              <span>{t(label)}</span>
              <input name={k} type="number" min="0" step="1" value={numbers[k] ?? ""} onChange={(e) => setNumbers((n) => ({ ...n, [k]: e.target.value }))} />
            </label>
          ))}
          <label className="field">
            <span>{t("wss.requireTestPassed")}</span>
            <input name={TEST_PASSED} type="checkbox" checked={testPassed} onChange={(e) => setTestPassed(e.target.checked)} />
          </label>
        </div>
      )}
      <div className="actions">
        <button type="button" data-testid="workshop-settings-save" disabled={busy || picks === null} onClick={() => void save()}>
          {t("wss.save")}
        </button>
      </div>
      {saved && <p data-testid="workshop-settings-saved">{t("wss.saved")}</p>}
    </section>
  );
}
