import { useEffect, useState } from "react";
import { POS_ORDER_CODES } from "../../i18n/posOrderMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Row, screenMessageKey } from "../ListScreen";
import { CatalogEntry, SalesFailure, salesCall } from "./salesCatalog";
import { Picked, RecordPicker, storedPick } from "../recordPickers";
import { capabilityHeld } from "../../menu/access";
import { FireChooser, FiredBatch, fireInvoice, KitchenStatus } from "./posKitchenFire";
import { ReceiptButton } from "../../printing/receipt";
import { claimHeld, ForceClaim, heldFailure, useHeldLock } from "./posHeldLock";

// The till's open orders: a cart parked at the counter or at a table on a
// draft invoice, the list of the branch's open orders, resuming one into the
// cart with its lines, its kitchen status, moving it to another table,
// merging it into another order, and discarding the sale.

const ORDERS = "/v1/pos/active-orders";
const DISCARD = "/v1/pos/discard-sale";
const INVOICES = "/v1/sales-invoices";
const VISITS = "/v1/dining-visits";
const CHECKS = "/v1/pos/checks";
const POLL_MS = 5000;

const orderFailure = (f: SalesFailure): SalesFailure => ({ ...f, text: t(screenMessageKey(f.code, POS_ORDER_CODES)) });

async function orderCall(path: string, body: unknown): Promise<{ body: Row } | { failure: SalesFailure }> {
  const r = await salesCall(path, { method: "POST", body: JSON.stringify(body) });
  return "failure" in r ? { failure: orderFailure(r.failure) } : r;
}

// Where a parked cart waits.
export interface ParkPlace {
  atTable: boolean;
  tableId: number;
  label: string;
  guests: number;
}

// A parked sale taken back into the cart: its order and its invoice.
export interface ResumedSale {
  order: Row;
  invoice: Row;
}

const tableOf = (order: Row) => (Number(order.diningTableId) > 0 ? Number(order.diningTableId) : 0);

export function placeOf(order: Row): ParkPlace {
  return { atTable: tableOf(order) > 0, tableId: tableOf(order), label: String(order.tableLabel ?? ""), guests: Number(order.guests) || 0 };
}

// The order as the create route takes it: a full write of what the order
// holds, so that parking a resumed order again keeps its place and status.
export function orderBody(session: Row, place: ParkPlace, invoiceId: number, order: Row | null): Row {
  const atTable = place.atTable && place.tableId > 0;
  // A counter order has no table, so no label and no guests either.
  const label = atTable ? place.label.trim() || `${t("pos.table")} ${place.tableId}` : "";
  return {
    ...(order ? { id: Number(order.id) } : {}),
    sessionId: Number(session.id),
    diningTableId: atTable ? place.tableId : null,
    tableLabel: label,
    guests: atTable ? Math.max(0, Math.trunc(place.guests) || 0) : 0,
    salesInvoiceId: invoiceId,
    kitchenStatus: order ? String(order.kitchenStatus ?? "") : "",
    fulfillment: "",
  };
}

// The cart lines of a parked invoice, as the catalogue would have given them.
export function cartLinesOf(invoice: Row): { entry: CatalogEntry; qty: string }[] {
  const lines = Array.isArray(invoice.lines) ? (invoice.lines as Row[]) : [];
  const id = (v: unknown) => (Number(v) > 0 ? Number(v) : null);
  return lines
    .filter((l) => String(l.lineKind ?? "Item") === "Item")
    .sort((a, b) => Number(a.sortOrder ?? 0) - Number(b.sortOrder ?? 0))
    .map((l) => ({
      entry: {
        id: Number(l.sourceId),
        code: String(l.code ?? ""),
        txt: String(l.txt ?? ""),
        itemUnitId: null,
        unitTxt: String(l.unitTxt ?? ""),
        conversionRate: Number(l.conversionRate) > 0 ? Number(l.conversionRate) : 1,
        salePrice: Number(l.unitPrice ?? 0) || 0,
        taxId: id(l.taxId),
        taxPercent: Number(l.taxPercent ?? 0) || 0,
        onHandQty: 0,
      },
      qty: String(Number(l.qty ?? 0)),
    }));
}

const openCheck = (c: Row) => !["Served", "Cancelled"].includes(String(c.kitchenStatus ?? ""));

// Where an order parked at a table sits: the table's visit, opened or the
// open one joined, unless the order is a check already or the till lacks
// the floor's rights. A visit whose open check bills another sale is
// refused: one sale per table.
async function seatFor(session: Row, place: ParkPlace, order: Row | null): Promise<{ visit: Row | null } | { failure: SalesFailure }> {
  if (!place.atTable || place.tableId <= 0 || !capabilityHeld("canFloor") || !capabilityHeld("canService")) return { visit: null };
  if (order && Number(order.visitId) > 0) return { visit: null };
  const guests = Math.max(0, Math.trunc(place.guests) || 0);
  const seated = await orderCall(VISITS, { diningTableId: place.tableId, sessionId: Number(session.id) || null, guests, tableLabel: place.label.trim() });
  if ("failure" in seated) return seated;
  const visit = (seated.body.item as Row) ?? {};
  const checks = Array.isArray(visit.checks) ? (visit.checks as Row[]) : [];
  if (checks.some((c) => openCheck(c) && Number(c.id) !== Number(order?.id))) return { failure: orderFailure({ code: "tableHasOpenCheck", text: "", detail: "" }) };
  return { visit };
}

// Keeps the cart on its draft invoice (a new one, or the resumed one written
// again) and opens or updates its order; at a table, the order then becomes
// the check of the table's visit. A check that could not join its visit
// stays parked at its table, with the refusal beside.
export async function parkSale(session: Row, invoice: Row, place: ParkPlace, resumed: ResumedSale | null): Promise<{ order: Row; failure?: SalesFailure } | { failure: SalesFailure }> {
  const seat = await seatFor(session, place, resumed?.order ?? null);
  if ("failure" in seat) return seat;
  let invoiceId = Number(resumed?.invoice.id) || 0;
  const saved = invoiceId ? await salesCall(`${INVOICES}/${invoiceId}`, { method: "PUT", body: JSON.stringify(invoice) }) : await salesCall(INVOICES, { method: "POST", body: JSON.stringify(invoice) });
  if ("failure" in saved) return saved;
  const fresh = !invoiceId;
  invoiceId = Number((saved.body.item as Row)?.id ?? invoiceId);
  const r = await orderCall(ORDERS, orderBody(session, place, invoiceId, resumed?.order ?? null));
  if ("failure" in r) {
    // No order holds the new draft: it goes, the cart stays.
    if (fresh) await salesCall(`${INVOICES}/${invoiceId}`, { method: "DELETE" });
    return r;
  }
  const order = (r.body.item as Row) ?? {};
  if (!seat.visit || Number(order.visitId) > 0) return { order };
  const joined = await orderCall(`${CHECKS}/${Number(order.id)}/transfer`, { toVisitId: Number(seat.visit.id) });
  if ("failure" in joined) return { order, failure: joined.failure };
  return { order: { ...order, visitId: joined.body.visitId, checkNo: joined.body.checkNo } };
}

// Whether an order waits for its payment: a fired check does until it is
// paid, also once the kitchen has served it.
export async function markAwaitingPay(order: { id: number; sessionId: number }, awaitingPay: boolean): Promise<SalesFailure | null> {
  const r = await orderCall(ORDERS, { id: order.id, sessionId: order.sessionId, awaitingPay, kitchenStatus: "", guests: 0, tableLabel: "" });
  return "failure" in r ? r.failure : null;
}

// A resumed order once its invoice is paid: served and no longer waiting
// for payment, so it leaves the list.
export async function closePaidOrder(order: Row): Promise<SalesFailure | null> {
  if (order.awaitingPay === true && capabilityHeld("canFire")) {
    const failed = await markAwaitingPay({ id: Number(order.id), sessionId: Number(order.sessionId) }, false);
    if (failed) return failed;
  }
  // A table's check is settled: served and completed, and its visit closed
  // once no check of it is left open.
  if (Number(order.visitId) > 0 && capabilityHeld("canSettle")) {
    const settled = await orderCall(`${CHECKS}/${Number(order.id)}/settle`, {});
    return "failure" in settled ? settled.failure : null;
  }
  if (String(order.kitchenStatus ?? "") === "Served") return null;
  const r = await orderCall(`${ORDERS}/${Number(order.id)}/status`, { status: "Served" });
  return "failure" in r ? r.failure : null;
}

export async function resume(id: number): Promise<ResumedSale | { failure: SalesFailure }> {
  const r = await orderCall(`${ORDERS}/${id}/resume`, {});
  if ("failure" in r) return r;
  const invoiceId = Number(r.body.salesInvoiceId) || 0;
  const order = (r.body.item as Row) ?? {};
  if (!invoiceId) return { order, invoice: { lines: [] } };
  const inv = await salesCall(`${INVOICES}/${invoiceId}`);
  if ("failure" in inv) return inv;
  return { order, invoice: (inv.body.item as Row) ?? {} };
}

async function discard(order: Row, deviceKey: string): Promise<SalesFailure | null> {
  const invoiceId = Number(order.salesInvoiceId) || 0;
  const r = await orderCall(DISCARD, { activeOrderId: Number(order.id), ...(invoiceId ? { salesInvoiceId: invoiceId } : {}), deviceKey });
  return "failure" in r ? r.failure : null;
}

// One of the branch's active dining tables.
function TableField({ name, value, onChange }: { name: string; value: Picked | null; onChange: (v: Picked | null) => void }) {
  return (
    <label className="field">
      <span>{t("pos.table")}</span>
      <RecordPicker path="/v1/dining-tables" keep={(r) => r.isActive !== false} value={value} onChange={onChange} name={name} testId={`pos-${name}`} />
    </label>
  );
}

// Parking the cart: at the counter, or at a table with its guests.
// A till without tables parks at the counter only.
export function ParkBar({
  resumed,
  disabled,
  onPark,
  onPlace,
  tables = true,
}: {
  resumed: ResumedSale | null;
  disabled: boolean;
  onPark: (place: ParkPlace) => Promise<SalesFailure | null>;
  onPlace?: (place: ParkPlace | null) => void;
  tables?: boolean;
}) {
  const kept = resumed ? placeOf(resumed.order) : null;
  const [atTable, setAtTable] = useState(kept?.atTable ?? false);
  const [table, setTable] = useState<Picked | null>(resumed ? storedPick(resumed.order, "diningTableId", "tableLabel") : null);
  const [label, setLabel] = useState(kept?.label ?? "");
  const [guests, setGuests] = useState(kept?.guests ? String(kept.guests) : "");
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [busy, setBusy] = useState(false);
  // The place chosen here is where a fire of the cart goes too.
  useEffect(() => {
    onPlace?.(atTable && table ? { atTable, tableId: table.id, label: label.trim() || table.label, guests: Number(guests) || 0 } : null);
  }, [atTable, table, label, guests]);
  if (!capabilityHeld("canFire")) return null;
  async function park() {
    setFailure(null);
    if (atTable && !table) return setFailure({ code: "diningTableRequired", text: t(POS_ORDER_CODES.diningTableRequired), detail: "" });
    setBusy(true);
    const place = atTable && table ? { atTable, tableId: table.id, label: label.trim() || table.label, guests: Number(guests) || 0 } : { atTable: false, tableId: 0, label: "", guests: 0 };
    const failed = await onPark(place);
    setBusy(false);
    setFailure(failed);
  }
  return (
    <fieldset className="field-row" data-testid="pos-park">
      <legend>{t("pos.park")}</legend>
      {tables && (
        <label className="field">
          <span>{t("pos.parkAt")}</span>
          <select name="parkAt" value={atTable ? "table" : "counter"} onChange={(e) => setAtTable(e.target.value === "table")}>
            <option value="counter">{t("pos.parkAt.counter")}</option>
            <option value="table">{t("pos.parkAt.table")}</option>
          </select>
        </label>
      )}
      {atTable && (
        <>
          <TableField name="diningTableId" value={table} onChange={setTable} />
          <label className="field">
            <span>{t("pos.tableLabel")}</span>
            <input name="tableLabel" value={label} onChange={(e) => setLabel(e.target.value)} />
          </label>
          <label className="field">
            <span>{t("pos.guests")}</span>
            <input name="guests" type="number" min="0" step="1" value={guests} onChange={(e) => setGuests(e.target.value)} />
          </label>
        </>
      )}
      <button type="button" data-testid="pos-park-order" disabled={disabled || busy} onClick={() => void park()}>
        {t("pos.park")}
      </button>
      <ErrorLine failure={failure} />
    </fieldset>
  );
}

// The order the cart holds, and abandoning its sale.
export function ResumedBar({ resumed, deviceKey, onDiscarded }: { resumed: ResumedSale; deviceKey: string; onDiscarded: () => void }) {
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [busy, setBusy] = useState(false);
  const o = resumed.order;
  useHeldLock(Number(resumed.invoice.id) || 0, deviceKey);
  async function drop() {
    setBusy(true);
    const failed = await discard({ ...o, salesInvoiceId: resumed.invoice.id ?? o.salesInvoiceId }, deviceKey);
    setBusy(false);
    setFailure(failed);
    if (!failed) onDiscarded();
  }
  return (
    <div className="field-row" data-testid="pos-resumed" data-order={String(o.id ?? "")} data-invoice={String(resumed.invoice.id ?? "")}>
      <span>
        {t("pos.resumed")} #{String(o.id ?? "")} · {placeText(o)} · {t("pos.invoice")} {String(resumed.invoice.documentNo ?? resumed.invoice.id ?? "")}
      </span>
      <button type="button" className="secondary" data-testid="pos-discard" disabled={busy} onClick={() => void drop()}>
        {t("pos.discard")}
      </button>
      <ReceiptButton invoiceId={Number(resumed.invoice.id) || 0} testId="pos-resumed-receipt" />
      <ErrorLine failure={failure} />
    </div>
  );
}

// A fire into the order's own check, at its place.
function fireTargetOf(order: Row, fulfillment: string) {
  const place = placeOf(order);
  return {
    sessionId: Number(order.sessionId) || 0,
    activeOrderId: Number(order.id),
    diningTableId: place.atTable ? place.tableId : null,
    guests: place.guests,
    tableLabel: place.label,
    fulfillment,
  };
}

const placeText = (o: Row) => (tableOf(o) > 0 ? String(o.tableLabel || `${t("pos.table")} ${tableOf(o)}`) : t("pos.counter"));

// One open order and what can be done with it from the list.
function OrderRow({
  order,
  others,
  canResume,
  deviceKey,
  onResume,
  onChanged,
  onFailure,
  onFired,
  onChoose,
}: {
  order: Row;
  others: Row[];
  canResume: boolean;
  deviceKey: string;
  onResume: (r: ResumedSale) => void;
  onChanged: () => void;
  onFailure: (f: SalesFailure | null) => void;
  onFired: (batch: Row) => void;
  onChoose: (order: Row, invoice: Row) => void;
}) {
  const [moveTo, setMoveTo] = useState<Picked | null>(null);
  const [mergeInto, setMergeInto] = useState("");
  const [busy, setBusy] = useState(false);
  const id = Number(order.id);
  async function run(work: () => Promise<SalesFailure | null>) {
    setBusy(true);
    onFailure(null);
    const failed = await work();
    setBusy(false);
    if (failed) return onFailure(failed);
    onChanged();
  }
  const done = (r: { failure: SalesFailure } | { body: Row }) => ("failure" in r ? r.failure : null);
  const invoiceOf = () => salesCall(`${INVOICES}/${Number(order.salesInvoiceId) || 0}`);
  // The order's lines not sent yet go to the kitchen, into this check.
  const fire = () =>
    run(async () => {
      const inv = await invoiceOf();
      if ("failure" in inv) return inv.failure;
      const r = await fireInvoice(fireTargetOf(order, String(order.fulfillment || "Immediate")), (inv.body.item as Row) ?? {}, () => true);
      if ("failure" in r) return r.failure;
      onFired(r.batch);
      return null;
    });
  // Or only those chosen, in the mode chosen.
  const choose = () =>
    run(async () => {
      const inv = await invoiceOf();
      if ("failure" in inv) return inv.failure;
      onChoose(order, (inv.body.item as Row) ?? {});
      return null;
    });
  const move = () => run(async () => done(await orderCall(`${ORDERS}/transfer`, { fromOrderId: id, toDiningTableId: moveTo?.id ?? 0, toLabel: "" })));
  const merge = () => run(async () => done(await orderCall(`${ORDERS}/merge`, { sourceOrderId: id, targetOrderId: Number(mergeInto) })));
  // Half the check to a new one; a check at a table takes the table chosen
  // to move to as the new check's table.
  const split = () => run(async () => done(await orderCall(`${ORDERS}/split-check`, { sourceActiveOrderId: id, mode: "equal", equalParts: 2, destinationDiningTableIds: moveTo ? [moveTo.id] : [] })));
  const [heldBy, setHeldBy] = useState<string | null>(null);
  async function take(claimed = false) {
    setBusy(true);
    onFailure(null);
    const invoiceId = Number(order.salesInvoiceId) || 0;
    if (invoiceId > 0 && !claimed) {
      const c = await claimHeld(invoiceId, deviceKey);
      if (!("claimed" in c)) {
        setBusy(false);
        if ("heldBy" in c) setHeldBy(c.heldBy);
        return onFailure("heldBy" in c ? heldFailure(c.heldBy) : c.failure);
      }
    }
    setHeldBy(null);
    const r = await resume(id);
    setBusy(false);
    if ("failure" in r) return onFailure(r.failure);
    onResume(r);
  }
  return (
    <tr data-order={id} data-invoice={String(order.salesInvoiceId ?? "")}>
      <td>#{id}</td>
      <td data-testid="pos-order-place">{placeText(order)}</td>
      <td data-testid="pos-order-guests">{Number(order.guests) || 0}</td>
      <td>
        <KitchenStatus order={order} />
      </td>
      <td>{String(order.salesInvoiceId ?? "")}</td>
      <td className="actions">
        {capabilityHeld("canFire") && Number(order.salesInvoiceId) > 0 && (
          <>
            <button type="button" data-testid="pos-order-fire" disabled={busy} onClick={() => void fire()}>
              {t("pos.fire")}
            </button>
            <button type="button" className="secondary" data-testid="pos-order-fire-choose" disabled={busy} onClick={() => void choose()}>
              {t("pos.fireChooseOpen")}
            </button>
          </>
        )}
        <button type="button" data-testid="pos-order-resume" disabled={busy || !canResume} title={canResume ? "" : t("pos.resumeEmptyCart")} onClick={() => void take()}>
          {t("pos.resume")}
        </button>
        <TableField name="moveTo" value={moveTo} onChange={setMoveTo} />
        <button type="button" className="secondary" data-testid="pos-order-move" disabled={busy || !moveTo} onClick={() => void move()}>
          {t("pos.move")}
        </button>
        <select name="mergeInto" aria-label={t("pos.mergeInto")} value={mergeInto} onChange={(e) => setMergeInto(e.target.value)}>
          <option value="">{t("pos.mergeInto")}</option>
          {others.map((o) => (
            <option key={String(o.id)} value={String(o.id)}>
              #{String(o.id)} · {placeText(o)}
            </option>
          ))}
        </select>
        <button type="button" className="secondary" data-testid="pos-order-merge" disabled={busy || !mergeInto} onClick={() => void merge()}>
          {t("pos.merge")}
        </button>
        {capabilityHeld("canSettle") && (
          <button type="button" className="secondary" data-testid="pos-order-split" disabled={busy || (tableOf(order) > 0 && !moveTo)} onClick={() => void split()}>
            {t("pos.split")}
          </button>
        )}
        <button type="button" className="secondary" data-testid="pos-order-discard" disabled={busy} onClick={() => void run(() => discard(order, deviceKey))}>
          {t("pos.discard")}
        </button>
        {heldBy !== null && <ForceClaim invoiceId={Number(order.salesInvoiceId) || 0} deviceKey={deviceKey} onClaimed={() => void take(true)} />}
      </td>
    </tr>
  );
}

// The branch's open orders, read again after every change made here.
export function OpenOrders({
  tick,
  canResume,
  deviceKey,
  sessionId,
  onResume,
  onChanged,
}: {
  tick: number;
  canResume: boolean;
  deviceKey: string;
  sessionId: number;
  onResume: (r: ResumedSale) => void;
  // An order changed here (split, moved, merged, fired): the cart holding it
  // loads it again.
  onChanged?: (orderId: number) => void;
}) {
  const [orders, setOrders] = useState<Row[] | null>(null);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [own, setOwn] = useState(0);
  const [batch, setBatch] = useState<Row | null>(null);
  // The order whose lines are being chosen for the kitchen, with its invoice.
  const [choosing, setChoosing] = useState<{ order: Row; invoice: Row } | null>(null);
  const [firing, setFiring] = useState(false);
  async function fire(chosen: (line: Row) => boolean, fulfillment: string) {
    if (!choosing) return;
    const { order, invoice } = choosing;
    setFiring(true);
    setFailure(null);
    const r = await fireInvoice(fireTargetOf(order, fulfillment), invoice, chosen);
    setFiring(false);
    if ("failure" in r) return setFailure(r.failure);
    setChoosing(null);
    setBatch(r.batch);
    setOwn((n) => n + 1);
    onChanged?.(Number(order.id));
  }
  // The kitchen moves the orders' states: the list follows it.
  const [poll, setPoll] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setPoll((n) => n + 1), POLL_MS);
    return () => clearInterval(timer);
  }, []);
  // A cashier without the waiter's rights sells without open orders.
  const serves = capabilityHeld("canService");
  useEffect(() => {
    if (!serves) return;
    let live = true;
    // The kitchen's "served" ends an order's list life, but a served check
    // of this session still unpaid stays until it is paid.
    const items = (r: { body: Row } | { failure: SalesFailure }) => ("failure" in r ? [] : Array.isArray(r.body.items) ? (r.body.items as Row[]) : []);
    void Promise.all([salesCall(ORDERS), sessionId > 0 ? salesCall(`${ORDERS}?status=Served&sessionId=${sessionId}`) : Promise.resolve(null)]).then(([r, served]) => {
      if (!live) return;
      if ("failure" in r) return setFailure(orderFailure(r.failure));
      setOrders([...items(r), ...(served ? items(served).filter((o) => o.awaitingPay === true) : [])]);
    });
    return () => {
      live = false;
    };
  }, [tick, own, serves, poll, sessionId]);
  const list = orders ?? [];
  if (!serves) return null;
  return (
    <section className="card" data-testid="pos-orders">
      <h3>{t("pos.orders")}</h3>
      <table className="list-table" data-testid="pos-order-list">
        <thead>
          <tr>
            <th>{t("pos.order")}</th>
            <th>{t("pos.table")}</th>
            <th>{t("pos.guests")}</th>
            <th>{t("pos.kitchenStatus")}</th>
            <th>{t("pos.invoice")}</th>
            <th>{t("pos.actions")}</th>
          </tr>
        </thead>
        <tbody>
          {list.map((o) => (
            <OrderRow
              key={String(o.id)}
              order={o}
              others={list.filter((x) => x.id !== o.id)}
              canResume={canResume}
              deviceKey={deviceKey}
              onResume={onResume}
              onChanged={() => {
                setOwn((n) => n + 1);
                onChanged?.(Number(o.id));
              }}
              onFailure={setFailure}
              onFired={(b) => {
                setChoosing(null);
                setBatch(b);
                onChanged?.(Number(o.id));
              }}
              onChoose={(order, invoice) => {
                setBatch(null);
                setChoosing({ order, invoice });
              }}
            />
          ))}
        </tbody>
      </table>
      {choosing && (
        <FireChooser
          key={String(choosing.order.id)}
          invoice={choosing.invoice}
          atTable={placeOf(choosing.order).atTable}
          mode={String(choosing.order.fulfillment || "Immediate")}
          busy={firing}
          onFire={(chosen, mode) => void fire(chosen, mode)}
          onCancel={() => setChoosing(null)}
        />
      )}
      {batch && <FiredBatch batch={batch} />}
      {orders && list.length === 0 && <p data-testid="pos-orders-empty">{t("pos.ordersEmpty")}</p>}
      {!canResume && list.length > 0 && <p>{t("pos.resumeEmptyCart")}</p>}
      <ErrorLine failure={failure} />
    </section>
  );
}
