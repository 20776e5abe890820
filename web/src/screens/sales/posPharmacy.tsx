import { FormEvent, useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { PHARMACY_CODES } from "../../i18n/posCounterMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Row } from "../ListScreen";
import { money, num } from "../documentInputs";
import { readListReply } from "../listQuery";
import { CATALOG, CatalogEntry, catalogEntry, SalesFailure, salesOffline } from "./salesCatalog";
import { GrantLine, SupervisorGrant, SupervisorPrompt } from "./posSupervisor";
import { items, tillCall } from "./posTill";

// The pharmacy counter of the till: the waiting line of prescriptions and
// the pharmacist's checklist of the session, and, for the cart, the
// alternatives of an item with their stock and the interactions between
// its items. A blocked interaction holds the sale until a supervisor
// approves it.

const QUEUE = "/v1/pos/pharm-queue";
const NEXT: Record<string, string> = { Waiting: "Dispensing", Dispensing: "Ready", Ready: "Done" };
const call = (path: string, method = "GET", body?: unknown) => tillCall(path, PHARMACY_CODES, method, body);

export function PharmacyCounter({ session }: { session: Row }) {
  return (
    <section className="card" data-testid="pos-pharmacy">
      <h3>{t("posPharm.title")}</h3>
      <PharmacyQueue sessionId={Number(session.id)} />
      <PharmacistChecklist sessionId={Number(session.id)} />
    </section>
  );
}

const NEW_ENTRY = { customerLabel: "", prescriptionNo: "", lineCount: "", note: "" };

// The session's entries and those taken without a session, newest first.
function PharmacyQueue({ sessionId }: { sessionId: number }) {
  const [entries, setEntries] = useState<Row[]>([]);
  const [includeDone, setIncludeDone] = useState(false);
  const [form, setForm] = useState(NEW_ENTRY);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [tick, setTick] = useState(0);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    const q = new URLSearchParams({ sessionId: String(sessionId), includeDone: String(includeDone) });
    void call(`${QUEUE}?${q.toString()}`).then((r) => {
      if (!live) return;
      if ("failure" in r) return setFailure(r.failure);
      setEntries(items(r));
    });
    return () => {
      live = false;
    };
  }, [sessionId, includeDone, tick]);

  async function act(path: string, method: string, body?: unknown) {
    setBusy(true);
    setFailure(null);
    const r = await call(path, method, body);
    setBusy(false);
    if ("failure" in r) setFailure(r.failure);
    setTick((n) => n + 1);
    return !("failure" in r);
  }

  async function add(e: FormEvent) {
    e.preventDefault();
    const body = { sessionId, customerLabel: form.customerLabel, prescriptionNo: form.prescriptionNo, lineCount: Math.trunc(num(form.lineCount) || 0), note: form.note };
    if (await act(QUEUE, "POST", body)) setForm(NEW_ENTRY);
  }

  const field = (key: keyof typeof NEW_ENTRY, label: string, type = "text") => (
    <label className="field">
      <span>{t(label)}</span>
      <input name={`queue${key[0].toUpperCase()}${key.slice(1)}`} type={type} value={form[key]} onChange={(e) => setForm({ ...form, [key]: e.target.value })} />
    </label>
  );
  return (
    <div data-testid="pos-pharm-queue">
      <h4>{t("posPharm.queue")}</h4>
      <form className="field-row" onSubmit={add}>
        {field("customerLabel", "posPharm.customerLabel")}
        {field("prescriptionNo", "posPharm.prescriptionNo")}
        {field("lineCount", "posPharm.lineCount", "number")}
        {field("note", "posPharm.note")}
        <button type="submit" data-testid="pos-queue-add" disabled={busy}>
          {t("posPharm.add")}
        </button>
      </form>
      <label className="field">
        <input type="checkbox" name="includeDone" checked={includeDone} onChange={(e) => setIncludeDone(e.target.checked)} />
        <span>{t("posPharm.includeDone")}</span>
      </label>
      <table className="list-table" data-testid="pos-queue-entries">
        <thead>
          <tr>
            <th>#</th>
            <th>{t("posPharm.customerLabel")}</th>
            <th>{t("posPharm.prescriptionNo")}</th>
            <th>{t("posPharm.lineCount")}</th>
            <th>{t("posPharm.status")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {entries.map((q) => {
            const status = String(q.status ?? "Waiting");
            return (
              <tr key={String(q.id)} data-entry={String(q.id)} data-status={status}>
                <td>{String(q.id)}</td>
                <td>{String(q.customerLabel ?? "")}</td>
                <td>{String(q.prescriptionNo ?? "")}</td>
                <td>{String(q.lineCount ?? 0)}</td>
                <td>{t(`posPharm.status.${status}`)}</td>
                <td>
                  {NEXT[status] && (
                    <button type="button" className="secondary" data-testid="pos-queue-advance" disabled={busy} onClick={() => void act(`${QUEUE}/${q.id}/status`, "POST", {})}>
                      {t("posPharm.advance")}: {t(`posPharm.status.${NEXT[status]}`)}
                    </button>
                  )}
                  <button type="button" className="secondary" data-testid="pos-queue-remove" disabled={busy} onClick={() => void act(`${QUEUE}/${q.id}`, "DELETE")}>
                    {t("posPharm.remove")}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {entries.length === 0 && <p data-testid="pos-queue-empty">{t("posPharm.queueEmpty")}</p>}
      <ErrorLine failure={failure} />
    </div>
  );
}

const CHECKS = ["checkRx", "checkInteract", "checkCounsel"] as const;
type Checklist = Record<(typeof CHECKS)[number], boolean> & { note: string };
const BLANK: Checklist = { checkRx: false, checkInteract: false, checkCounsel: false, note: "" };
const checklistOf = (r: Row): Checklist => ({ checkRx: r.checkRx === true, checkInteract: r.checkInteract === true, checkCounsel: r.checkCounsel === true, note: String(r.note ?? "") });

// The pharmacist's ticks of this session, saved whole.
function PharmacistChecklist({ sessionId }: { sessionId: number }) {
  const [list, setList] = useState<Checklist>(BLANK);
  const [saved, setSaved] = useState(false);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    void call(`/v1/pos/pharm-assist?sessionId=${sessionId}`).then((r) => {
      if (!live) return;
      if ("failure" in r) return setFailure(r.failure);
      setList(checklistOf((r.body.item as Row) ?? {}));
    });
    return () => {
      live = false;
    };
  }, [sessionId]);

  async function save(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    setSaved(false);
    const r = await call("/v1/pos/pharm-assist", "PUT", { sessionId, ...list });
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setList(checklistOf((r.body.item as Row) ?? {}));
    setSaved(true);
  }

  return (
    <form data-testid="pos-pharm-checklist" onSubmit={save}>
      <h4>{t("posPharm.checklist")}</h4>
      <div className="field-row">
        {CHECKS.map((k) => (
          <label key={k} className="field">
            <input type="checkbox" name={k} checked={list[k]} onChange={(e) => (setSaved(false), setList({ ...list, [k]: e.target.checked }))} />
            <span>{t(`posPharm.${k}`)}</span>
          </label>
        ))}
        <label className="field">
          <span>{t("posPharm.note")}</span>
          <input name="checklistNote" maxLength={222} value={list.note} onChange={(e) => (setSaved(false), setList({ ...list, note: e.target.value }))} />
        </label>
        <button type="submit" data-testid="pos-checklist-save" disabled={busy}>
          {t("posPharm.saveChecklist")}
        </button>
      </div>
      {saved && (
        <p className="message" data-testid="pos-checklist-saved">
          {t("posPharm.checklistSaved")}
        </p>
      )}
      <ErrorLine failure={failure} />
    </form>
  );
}

// A cart item as the pharmacy panes name it.
export interface CartItem {
  id: number;
  label: string;
}

// The cart's items checked against each other on every change; hold says
// whether the sale must wait (a check under way, or a blocked interaction
// no supervisor approved yet).
export function CartPharmacy({ items: cart, warehouseId, onAdd, onHold }: { items: CartItem[]; warehouseId: number | null; onAdd: (e: CatalogEntry) => void; onHold: (hold: boolean) => void }) {
  return (
    <div data-testid="pos-cart-pharmacy">
      <Interactions items={cart} onHold={onHold} />
      <Alternatives items={cart} warehouseId={warehouseId} onAdd={onAdd} />
    </div>
  );
}

const distinctIds = (cart: CartItem[]) => [...new Set(cart.map((c) => c.id).filter((id) => id > 0))];

function Interactions({ items: cart, onHold }: { items: CartItem[]; onHold: (hold: boolean) => void }) {
  const ids = distinctIds(cart);
  const key = ids.join(",");
  const [checked, setChecked] = useState<{ key: string; hits: Row[]; blocked: boolean } | null>(null);
  const [grant, setGrant] = useState<{ key: string; grant: SupervisorGrant } | null>(null);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  useEffect(() => {
    setFailure(null);
    if (ids.length < 2) return setChecked({ key, hits: [], blocked: false });
    let live = true;
    void call("/v1/pos/drug-interactions/check", "POST", { itemIds: ids }).then((r) => {
      if (!live) return;
      if ("failure" in r) {
        setFailure(r.failure);
        return setChecked({ key, hits: [], blocked: false });
      }
      setChecked({ key, hits: Array.isArray(r.body.hits) ? (r.body.hits as Row[]) : [], blocked: r.body.blocked === true });
    });
    return () => {
      live = false;
    };
  }, [key]);
  const current = checked?.key === key ? checked : null;
  const approved = grant?.key === key ? grant.grant : null;
  const hold = !current || (current.blocked && !approved);
  useEffect(() => onHold(hold), [hold]);
  useEffect(() => () => onHold(false), []);

  const name = (id: unknown) => cart.find((c) => c.id === Number(id))?.label ?? `#${String(id)}`;
  const said = (m: unknown) => (m === "sameIngredient" || m === "drugInteraction" ? t(`posPharm.${m}`) : String(m ?? ""));
  const hits = current?.hits ?? [];
  return (
    <div data-testid="pos-interactions" data-blocked={String(!!current?.blocked)}>
      {hits.length > 0 && (
        <table className="list-table">
          <caption>{t("posPharm.interactions")}</caption>
          <tbody>
            {hits.map((h, i) => (
              <tr key={i} data-level={String(h.level)} data-ingredient={String(h.ingredientId ?? "")}>
                <td>{t(`posPharm.level.${h.level === "Block" ? "Block" : "Warn"}`)}</td>
                <td>{said(h.message)}</td>
                <td>
                  {name(h.itemId)} ↔ {name(h.otherItemId)}
                </td>
                <td>{String(h.ingredientTxt ?? "")}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {current?.blocked &&
        (approved ? (
          <GrantLine grant={approved} />
        ) : (
          <>
            <p className="message error" data-testid="pos-interaction-blocked">
              {t("posPharm.blocked")}
            </p>
            <SupervisorPrompt key={key} reason={t("posPharm.blockReason")} onGrant={(g) => setGrant({ key, grant: g })} />
          </>
        ))}
      <ErrorLine failure={failure} />
    </div>
  );
}

// The items that can stand in for a cart item, with their stock in the
// session's warehouse; one is added to the cart as the catalogue sells it.
function Alternatives({ items: cart, warehouseId, onAdd }: { items: CartItem[]; warehouseId: number | null; onAdd: (e: CatalogEntry) => void }) {
  const [of, setOf] = useState("");
  const [search, setSearch] = useState("");
  const [found, setFound] = useState<Row[] | null>(null);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const ids = distinctIds(cart);
  const origin = ids.includes(Number(of)) ? Number(of) : 0;
  useEffect(() => {
    setFound(null);
    setFailure(null);
    if (!origin) return;
    let live = true;
    const timer = setTimeout(async () => {
      const q = new URLSearchParams({ itemId: String(origin) });
      if (warehouseId) q.set("warehouseId", String(warehouseId));
      if (search.trim()) q.set("search", search.trim());
      const r = await call(`/v1/pos/item-alternatives?${q.toString()}`);
      if (!live) return;
      if ("failure" in r) return setFailure(r.failure);
      setFound(items(r));
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [origin, search, warehouseId]);

  async function add(alt: Row) {
    setFailure(null);
    const q = new URLSearchParams({ search: String(alt.code || alt.txt || ""), page: "1", pageSize: "20" });
    if (warehouseId) q.set("warehouseId", String(warehouseId));
    try {
      const res = await apiRequest(`${CATALOG}?${q.toString()}`);
      const entry = res.ok ? readListReply<Row>(await readBody(res)).items.find((r) => Number(r.id) === Number(alt.itemId)) : undefined;
      if (!entry) return setFailure({ code: "itemIdRequired", text: t("posPharm.err.itemIdRequired"), detail: "" });
      onAdd(catalogEntry(entry));
    } catch {
      setFailure(salesOffline());
    }
  }

  if (ids.length === 0) return null;
  return (
    <div data-testid="pos-alternatives">
      <h4>{t("posPharm.alternatives")}</h4>
      <div className="field-row">
        <label className="field">
          <span>{t("posPharm.alternativesOf")}</span>
          <select name="alternativesOf" value={origin ? String(origin) : ""} onChange={(e) => setOf(e.target.value)}>
            <option value="">—</option>
            {ids.map((id) => (
              <option key={id} value={id}>
                {cart.find((c) => c.id === id)?.label}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t("posPharm.search")}</span>
          <input name="alternativesSearch" type="search" value={search} onChange={(e) => setSearch(e.target.value)} />
        </label>
      </div>
      {found && found.length === 0 && <p data-testid="pos-alternatives-none">{t("posPharm.noAlternatives")}</p>}
      {found && found.length > 0 && (
        <table className="list-table" data-testid="pos-alternatives-list">
          <thead>
            <tr>
              <th>{t("pos.item")}</th>
              <th>{t("pos.unitPrice")}</th>
              <th>{t("posPharm.stock")}</th>
              <th />
              <th />
            </tr>
          </thead>
          <tbody>
            {found.map((a) => (
              <tr key={String(a.itemId)} data-item={String(a.itemId)} data-source={String(a.source)}>
                <td>{[a.code, a.txt].filter(Boolean).join(" - ")}</td>
                <td>{money(a.unitPrice)}</td>
                <td data-testid="pos-alternative-stock" data-value={String(Number(a.stockQty ?? 0))}>
                  {String(Number(a.stockQty ?? 0))}
                </td>
                <td>
                  {t(`posPharm.source.${a.source === "link" ? "link" : "ingredient"}`)}
                  {a.needsPrescription === true && ` · ${t("posPharm.needsPrescription")}`}
                  {a.isNarcotic === true && ` · ${t("posPharm.narcotic")}`}
                </td>
                <td>
                  <button type="button" className="secondary" data-testid="pos-alternative-add" onClick={() => void add(a)}>
                    {t("posPharm.addAlternative")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <ErrorLine failure={failure} />
    </div>
  );
}
