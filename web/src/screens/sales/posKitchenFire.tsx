import { useEffect, useState } from "react";
import { POS_FIRE_CODES } from "../../i18n/posFireMessages";
import { t } from "../../i18n/translate";
import { Row, screenMessageKey } from "../ListScreen";
import { SalesFailure, salesCall } from "./salesCatalog";

// Sending a sale's lines to the kitchen: the lines of its draft invoice not
// sent yet go to their production centres in one batch, and the invoice then
// marks them sent, which the post of a restaurant sale asks of every line.

const FIRE = "/v1/pos/production/fire";
const DEFAULT_CENTER = "restaurant.production.defaultCenterId";

// How the order leaves the kitchen; a table's order is eaten in.
export const FULFILLMENTS = ["Immediate", "Pickup", "Delivery"];
export const DINE_IN = "DineIn";

const fireFailure = (f: SalesFailure): SalesFailure => ({ ...f, text: t(screenMessageKey(f.code, POS_FIRE_CODES)) });

function metaOf(posMeta: unknown): Record<string, unknown> | null {
  const text = String(posMeta ?? "").trim();
  if (!text) return null;
  try {
    const j = JSON.parse(text);
    return j && typeof j === "object" && !Array.isArray(j) ? (j as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// The mark the post reads: the line's meta says so, or its notes do.
export function lineSent(posMeta: unknown, notes: unknown): boolean {
  if (metaOf(posMeta)?.kitchenSent === true) return true;
  return String(notes ?? "")
    .toLowerCase()
    .includes("[kitchen:sent]");
}

// A line the till marked as needing no kitchen (a drink at the counter).
export const noKitchenLine = (posMeta: unknown) => metaOf(posMeta)?.noKitchen === true;

// The line's meta with the mark; a line that needs no kitchen says so too.
export function sentMeta(posMeta: unknown, noKitchen = false): string {
  const text = String(posMeta ?? "").trim();
  const kept = metaOf(text) ?? {};
  if (text && !metaOf(text)) return text;
  return JSON.stringify({ ...kept, kitchenSent: true, ...(noKitchen ? { noKitchen: true } : {}) });
}

// Which items the kitchen prepares: those of a department with a centre, or
// every item once the branch names a default centre. Until both lists are
// read, every item counts as the kitchen's, so nothing skips a fire; `known`
// says they are read (a failed read counts every item as the kitchen's), so
// that a cart is not stored before its lines can be told apart.
export interface KitchenRouting {
  makes: (departmentId: number | null | undefined) => boolean;
  known: boolean;
  // Some department of the branch, or its default centre, goes to a kitchen.
  routed: boolean;
}
export function useKitchenRouting(): KitchenRouting {
  const [centred, setCentred] = useState<Set<number> | null>(null);
  const [fallback, setFallback] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void salesCall("/v1/i-departments?page=1&pageSize=500").then((r) => {
      if (!live) return;
      const rows = "failure" in r ? [] : Array.isArray(r.body.items) ? (r.body.items as Row[]) : [];
      setCentred(new Set(rows.filter((d) => Number(d.productionCenterId) > 0).map((d) => Number(d.id))));
      if ("failure" in r) setFallback(true);
    });
    void salesCall("/v1/pos/branch-settings").then((r) => {
      if (!live) return;
      if ("failure" in r) return setFallback(true);
      const settings = (r.body.settings as Row) ?? {};
      setFallback((was) => was === true || parseInt(String(settings[DEFAULT_CENTER] ?? "").trim(), 10) > 0);
    });
    return () => {
      live = false;
    };
  }, []);
  const makes = (departmentId: number | null | undefined) => {
    if (centred === null || fallback === null || fallback) return true;
    // A line whose department is not known (a parked one) is left to the server.
    if (departmentId === undefined) return true;
    return departmentId !== null && centred.has(departmentId);
  };
  return { makes, known: centred !== null && fallback !== null, routed: fallback === true || (centred?.size ?? 0) > 0 };
}

// Where the fired lines go and what they belong to.
export interface FireTarget {
  sessionId: number;
  activeOrderId: number | null;
  diningTableId: number | null;
  guests: number;
  tableLabel: string;
  fulfillment: string;
}

const itemLines = (invoice: Row) => (Array.isArray(invoice.lines) ? (invoice.lines as Row[]) : []).filter((l) => String(l.lineKind ?? "Item") === "Item").sort((a, b) => Number(a.sortOrder ?? 0) - Number(b.sortOrder ?? 0));

// The stored id and meta of each cart line of a parked invoice, in the
// order the cart shows them.
export function lineMarksOf(invoice: Row): { lineId: number; posMeta: string; sent: boolean }[] {
  // A line that needed no kitchen carries the mark but was never sent.
  return itemLines(invoice).map((l) => ({ lineId: Number(l.id) || 0, posMeta: String(l.posMeta ?? ""), sent: lineSent(l.posMeta, l.notes) && !noKitchenLine(l.posMeta) }));
}

// A stored line written back as it is, under its own id.
export function lineWriteOf(l: Row, posMeta = l.posMeta): Row {
  const keys = ["id", "lineKind", "sourceId", "code", "txt", "unitTxt", "conversionRate", "qty", "unitPrice", "discountPercent", "discountAmount", "taxId", "taxPercent", "warehouseId", "notes", "sortOrder"];
  return { ...Object.fromEntries(keys.map((k) => [k, l[k] ?? null])), posMeta: String(posMeta ?? "") };
}

// A parked draft written back as it is: what the till wrote, no payment.
export function invoiceWriteOf(invoice: Row): Row {
  const keys = ["branchId", "currencyId", "warehouseId", "workShiftId", "posCashSessionId", "salesChannel", "customerId", "diningTableId", "guests", "fulfillmentMode", "notes", "posMeta", "exchangeRate"];
  const all = Array.isArray(invoice.lines) ? (invoice.lines as Row[]) : [];
  return { ...Object.fromEntries(keys.map((k) => [k, invoice[k] ?? null])), lines: all.map((l) => lineWriteOf(l)), payLines: [] };
}

// Fires the saved invoice's unsent lines that chosen keeps, in one request:
// the server marks them sent and the check awaiting its pay in the fire's
// own transaction. A line no centre makes is marked with no ticket.
export async function fireInvoice(target: FireTarget, invoice: Row, chosen: (line: Row) => boolean): Promise<{ batch: Row } | { failure: SalesFailure }> {
  const lines = itemLines(invoice).filter((l) => Number(l.sourceId) > 0 && !lineSent(l.posMeta, l.notes) && chosen(l));
  if (lines.length === 0) return { failure: { code: "nothingToFire", text: t(POS_FIRE_CODES.nothingToFire), detail: "" } };
  const body = {
    commandKey: `fire-${globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`}`,
    activeOrderId: target.activeOrderId,
    sessionId: target.sessionId,
    salesInvoiceId: Number(invoice.id),
    diningTableId: target.diningTableId,
    guests: target.guests,
    tableLabel: target.tableLabel,
    fulfillment: target.diningTableId ? DINE_IN : target.fulfillment,
    lines: lines.map((l) => ({ itemId: Number(l.sourceId), salesInvoiceLineId: Number(l.id) || null, itemTxt: String(l.txt || l.code || ""), qty: Number(l.qty) || 0, modifiersTxt: String(l.notes ?? "") })),
  };
  const fired = await salesCall(FIRE, { method: "POST", body: JSON.stringify(body) });
  if ("failure" in fired) return { failure: fireFailure(fired.failure) };
  return { batch: (fired.body.item as Row) ?? {} };
}

const word = (prefix: string, w: unknown) => {
  const key = `${prefix}.${String(w ?? "")}`;
  const text = t(key);
  return text === key ? String(w ?? "") : text;
};

// The order's kitchen state as the server rolls it up from its tasks.
export function KitchenStatus({ order }: { order: Row }) {
  const status = String(order.kitchenStatus ?? "");
  return (
    <output data-testid="pos-order-kitchen" data-value={status}>
      {status ? word("pos.kitchen", status) : "—"}
    </output>
  );
}

// A fired batch: its check and each centre's ticket with its dishes.
export function FiredBatch({ batch }: { batch: Row }) {
  const tickets = Array.isArray(batch.tickets) ? (batch.tickets as Row[]) : [];
  return (
    <div className="message" data-testid="pos-fired" data-batch={String(batch.id ?? "")} data-order={String(batch.activeOrderId ?? "")}>
      <p>
        {t("pos.fired").replace("{no}", String(batch.checkNo ?? batch.id ?? ""))}
        {batch.pickupNo ? ` · ${t("pos.pickupNo")} ${String(batch.pickupNo)}` : ""}
      </p>
      <ul>
        {tickets.map((k) => (
          <li key={String(k.id)} data-testid="pos-fired-ticket" data-center={String(k.centerTxt ?? "")}>
            <strong>{String(k.centerTxt ?? "")}</strong>: {(Array.isArray(k.tasks) ? (k.tasks as Row[]) : []).map((task) => `${String(task.itemTxt ?? "")} × ${Number(task.qty ?? 0)}`).join("، ")}
          </li>
        ))}
      </ul>
    </div>
  );
}

// The modes a fire may take: a table's order is eaten in and nothing else;
// without a table, dine-in has no table to go to.
export const fireModes = (atTable: boolean) => (atTable ? [DINE_IN] : FULFILLMENTS);

// The fulfilment of a fire; at a table it shows the one mode it can be.
export function FulfillmentSelect({ value, onChange, atTable = false }: { value: string; onChange: (v: string) => void; atTable?: boolean }) {
  const modes = fireModes(atTable);
  return (
    <label className="field">
      <span>{t("pos.fulfillment")}</span>
      <select name="fulfillment" value={atTable ? DINE_IN : value} disabled={atTable} onChange={(e) => onChange(e.target.value)}>
        {modes.map((f) => (
          <option key={f} value={f}>
            {t(`pos.fulfillment.${f}`)}
          </option>
        ))}
      </select>
    </label>
  );
}

// The item lines of a saved invoice the kitchen has not had yet.
export const unsentLines = (invoice: Row) => itemLines(invoice).filter((l) => Number(l.sourceId) > 0 && !lineSent(l.posMeta, l.notes));

// A fire of a saved order: which of its unsent lines go (every one unless
// unticked) and how the order is fulfilled; then the send.
export function FireChooser({ invoice, atTable, mode, busy, onFire, onCancel }: { invoice: Row; atTable: boolean; mode: string; busy: boolean; onFire: (chosen: (line: Row) => boolean, fulfillment: string) => void; onCancel: () => void }) {
  const lines = unsentLines(invoice);
  const [left, setLeft] = useState<Set<number>>(() => new Set());
  const [fulfillment, setFulfillment] = useState(fireModes(atTable).includes(mode) ? mode : fireModes(atTable)[0]);
  const toggle = (id: number, on: boolean) =>
    setLeft((s) => {
      const next = new Set(s);
      if (on) next.delete(id);
      else next.add(id);
      return next;
    });
  return (
    <fieldset className="field-row" data-testid="pos-fire-choose">
      <legend>{t("pos.fireChoose")}</legend>
      {lines.length === 0 && <p>{t(POS_FIRE_CODES.nothingToFire)}</p>}
      {lines.map((l) => (
        <label key={String(l.id)} className="field">
          <input type="checkbox" name="fireLine" value={String(l.id)} checked={!left.has(Number(l.id))} onChange={(e) => toggle(Number(l.id), e.target.checked)} />
          <span>
            {String(l.txt || l.code || "")} × {Number(l.qty ?? 0)}
          </span>
        </label>
      ))}
      <FulfillmentSelect value={fulfillment} onChange={setFulfillment} atTable={atTable} />
      <button type="button" data-testid="pos-fire-send" disabled={busy || lines.every((l) => left.has(Number(l.id)))} onClick={() => onFire((l) => !left.has(Number(l.id)), atTable ? DINE_IN : fulfillment)}>
        {t("pos.fire")}
      </button>
      <button type="button" className="secondary" data-testid="pos-fire-cancel" disabled={busy} onClick={onCancel}>
        {t("pos.fireCancel")}
      </button>
    </fieldset>
  );
}
