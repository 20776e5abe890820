import { FormEvent, useEffect, useMemo, useRef, useState } from "react";
import { emitWindowEvent, readKey, removeKey, writeKey } from "../../api/storage";
import { OPEN_ENTRY_EVENT } from "../../menu/tabs";
import { loadDisplaySettings } from "../../i18n/systemSettings";
import { readSession } from "../../api/session";
import { POS_CODES } from "../../i18n/posScreenMessages";
import { SALES_CODES } from "../../i18n/salesScreenMessages";
import { t } from "../../i18n/translate";
import { countText } from "../../i18n/format";
import { ErrorLine, Row, screenMessageKey } from "../ListScreen";
import { apiRequest, readBody } from "../../api/request";
import { money, num } from "../documentInputs";
import { Picked, RecordPicker, WarehousePicker } from "../recordPickers";
import { BarcodeInput, CatalogEntry, CatalogSearch, SalesFailure, salesCall, salesFailureOf, salesOffline } from "./salesCatalog";
import { invoiceTotals, lineAmounts, LineInput, round6 } from "./salesAmounts";
import { Choice, ChoiceSelect, choices, useBranchesAndCurrencies } from "../branchCurrency";
import { payTypeKey } from "../payTypes";
import { FORM_TYPES } from "../accounting/financePages";
import { WALLET_CODES } from "../../i18n/posCounterMessages";
import { GiftCardTender, GiftTender, PartyBalances, PostedSale, tenderedPayLines } from "./posWallets";
import { CartPharmacy, PharmacyCounter } from "./posPharmacy";
import { LineModifier, LineModifiers, modifiedPrice, modifierNotes, usePosModifiers } from "./posModifiers";
import { NO_SUPERVISOR, SupervisorFields } from "./posSupervisor";
import { profileHasKitchen, retold } from "./posTill";
import { openSessionPick, useOpenSessionOf } from "./posGate";
import { CashTendered, creditOffered, CreditSale, CreditTender, tenderedCash } from "./posTender";
import { closePaidOrder, cartLinesOf, OpenOrders, ParkBar, ParkPlace, parkSale, placeOf, resume, ResumedBar, ResumedSale } from "./posOpenOrders";
import { FiredBatch, fireInvoice, FULFILLMENTS, FulfillmentSelect, lineMarksOf, noKitchenLine, sentMeta, useKitchenRouting } from "./posKitchenFire";
import { capabilityHeld } from "../../menu/access";
import { couponMeta, LineDiscount, parkedCoupon, PosPricingPane, usePosPricing } from "./posPricing";
import { CartHeads, openCustomerDisplay, showOnCustomerDisplay, showSaleOnCustomerDisplay } from "./posCustomerDisplay";
import { useReceiptPrint } from "../../printing/receipt";
import { focusField, topModal } from "../../shared/focus";
import { useLineKeys } from "../../shared/lineKeys";

// The point of sale: the register gate (a session opened on a cash box or
// entered on this device), a cart sold for cash against the open session,
// and the cash drawer with its movements and the close with the count.

const SESSIONS = "/v1/pos/cash-sessions";
const INVOICES = "/v1/sales-invoices";
// This browser's device: the register's lock names it.
const DEVICE_KEY = "qorvan.pos.deviceKey";
// Only a cash box can be a register.
const CASH_BOX = FORM_TYPES[1];
const PROFILES = ["Supermarket", "Pharmacy", "RestaurantCafe"];
// The till's keys, wherever the focus is on its screen: the item search,
// the cash handed over, the pay in cash and by card.
const TILL_KEYS = { search: "F2", tendered: "F4", card: "F8", cash: "F9" };
const shortcutTitle = (key: string) => t("keys.shortcut").replace("{key}", key);
// The tenders a card pays through.
const CARD_TYPES = ["creditCards", "pointOfSale"];
// The till's profile of each activity that sells at one.
const ACTIVITY_PROFILES: Record<string, string> = { restaurant: "RestaurantCafe", pharmacy: "Pharmacy" };
const activityProfile = () => ACTIVITY_PROFILES[loadDisplaySettings().systemActivity] ?? PROFILES[0];
// What the gate was given on this device, kept across tabs and reloads.
const GATE_KEY = "qorvan.pos.gate";
interface GateChoice {
  register: Picked | null;
  warehouse: Picked | null;
  branchId: string;
  workShiftId: string;
  profile: string;
}
function keptGate(): GateChoice | null {
  try {
    const j = JSON.parse(readKey("local", GATE_KEY) ?? "null");
    if (!j || typeof j !== "object") return null;
    const picked = (v: unknown): Picked | null => (v && typeof v === "object" && Number((v as Picked).id) > 0 ? { id: Number((v as Picked).id), label: String((v as Picked).label ?? "") } : null);
    return {
      register: picked(j.register),
      warehouse: picked(j.warehouse),
      branchId: String(j.branchId ?? ""),
      workShiftId: String(j.workShiftId ?? ""),
      profile: PROFILES.includes(String(j.profile)) ? String(j.profile) : activityProfile(),
    };
  } catch {
    return null;
  }
}
const openEntry = (entry: string) => emitWindowEvent(OPEN_ENTRY_EVENT, { entry });
// The session this device is in, entered again when the till comes back
// (another tab, a reload) while it is still open and held here.
const SESSION_KEY = "qorvan.pos.session";
const CODES = { ...SALES_CODES, ...POS_CODES };

function deviceKey(): string {
  const kept = readKey("local", DEVICE_KEY);
  if (kept) return kept;
  const made = `web-${globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`}`;
  writeKey("local", DEVICE_KEY, made);
  return made;
}

// A register call, its refusals in the register's texts; a refusal that
// names the session keeps it beside.
type Reply = { body: Row } | { failure: SalesFailure; item: Row | null };
async function posCall(path: string, body?: unknown): Promise<Reply> {
  try {
    const res = await apiRequest(path, body === undefined ? {} : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    if (res.ok) return { body: ((await readBody(res)) as Row) ?? {} };
    const refused = (await readBody(res)) as Row | null;
    const failure = await salesFailureOf(res);
    return { failure: { ...failure, text: t(screenMessageKey(failure.code, CODES)) }, item: (refused?.item as Row) ?? null };
  } catch {
    return { failure: salesOffline(), item: null };
  }
}

const isOpen = (s: Row | null) => String(s?.status ?? "") === "Open";
const statusText = (s: unknown) => t(`pos.status.${String(s || "open").toLowerCase()}`);

function Figure({ label, value, testId }: { label: string; value: unknown; testId: string }) {
  const shown = value === null || value === undefined ? "—" : money(value);
  return (
    <span className="field">
      <span>{t(label)}</span>
      <output data-testid={testId} data-value={value === null || value === undefined ? "" : String(value)}>
        {shown}
      </output>
    </span>
  );
}

// Opening a session on a register for a shift, or entering the open one.
function RegisterGate({ onIn }: { onIn: (session: Row) => void }) {
  const { branches } = useBranchesAndCurrencies();
  const [shifts, setShifts] = useState<Choice[] | null>(null);
  const [boxes, setBoxes] = useState<number | null>(null);
  const kept = useMemo(keptGate, []);
  const [register, setRegister] = useState<Picked | null>(kept?.register ?? null);
  const [warehouse, setWarehouse] = useState<Picked | null>(kept?.warehouse ?? null);
  const [form, setForm] = useState({ branchId: kept?.branchId ?? "", workShiftId: kept?.workShiftId ?? "", profile: kept?.profile ?? activityProfile(), openingBalance: "" });
  useEffect(() => {
    const { openingBalance: _, ...rest } = form;
    writeKey("local", GATE_KEY, JSON.stringify({ ...rest, register, warehouse }));
  }, [register, warehouse, form.branchId, form.workShiftId, form.profile]);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [held, setHeld] = useState<Row | null>(null);
  const [busy, setBusy] = useState(false);
  // A register already open is entered on its session's warehouse, shift
  // and profile: the gate says so as the register is picked, and takes them
  // once the open answers the session (what is being typed is left alone).
  const openSession = useOpenSessionOf(register?.id ?? 0);
  const takeSession = (s: Row) => {
    const p = openSessionPick(s);
    if (p.warehouse) setWarehouse(p.warehouse);
    setForm((f) => ({ ...f, workShiftId: p.workShiftId || f.workShiftId, branchId: p.branchId || f.branchId, profile: PROFILES.includes(p.profile) ? p.profile : f.profile }));
  };
  useEffect(() => {
    let live = true;
    void choices("/v1/work-shifts?page=1&pageSize=500", (r) => r.isActive !== false).then((c) => live && setShifts(c));
    void choices("/v1/bank-accounts?page=1&pageSize=500", (r) => String(r.formType ?? "").trim() === CASH_BOX).then((c) => live && setBoxes(c.length));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (form.branchId || branches.length === 0) return;
    const own = readSession()?.user.branchId;
    setForm((f) => ({ ...f, branchId: String((branches.find((b) => b.id === own) ?? branches[0]).id) }));
  }, [branches]);

  async function enter(id: number, force: boolean) {
    const r = await posCall(`${SESSIONS}/${id}/enter`, { deviceKey: deviceKey(), force });
    if ("failure" in r) {
      setFailure(r.failure);
      if (r.item) setHeld(r.item);
      return;
    }
    onIn((r.body.item as Row) ?? {});
  }

  async function open(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    setHeld(null);
    const body = {
      bankAccountId: register?.id ?? 0,
      branchId: Number(form.branchId) || null,
      workShiftId: Number(form.workShiftId) || 0,
      warehouseId: warehouse?.id ?? 0,
      profile: form.profile,
      openingBalance: num(form.openingBalance) || 0,
      deviceKey: deviceKey(),
    };
    const r = await posCall(`${SESSIONS}/open`, body);
    if ("failure" in r) {
      setBusy(false);
      return setFailure(r.failure);
    }
    const s = (r.body.item as Row) ?? {};
    takeSession(s);
    const me = readSession()?.user.id;
    // An open session held elsewhere (or by nobody) is entered on this device.
    if (Number(s.lockUserId) === me && String(s.lockDeviceKey ?? "") === deviceKey()) onIn(s);
    else await enter(Number(s.id), false);
    setBusy(false);
  }

  return (
    <form className="card" data-testid="pos-gate" onSubmit={open}>
      <h2>{t("pos.gateTitle")}</h2>
      <div className="field-row">
        <label className="field">
          <span>{t("pos.register")}</span>
          <RecordPicker
            path="/v1/bank-accounts"
            query={{ sortBy: "name", sortDir: "asc" }}
            keep={(r) => String(r.formType ?? "").trim() === CASH_BOX}
            label={(r) => String(r.name ?? r.id ?? "")}
            value={register}
            onChange={setRegister}
            name="bankAccountId"
            testId="pos-register"
          />
        </label>
        <ChoiceSelect label="pos.branch" name="branchId" value={form.branchId} options={branches} onChange={(v) => setForm({ ...form, branchId: v })} />
        <ChoiceSelect label="pos.workShift" name="workShiftId" value={form.workShiftId} options={shifts ?? []} onChange={(v) => setForm({ ...form, workShiftId: v })} />
        <label className="field">
          <span>{t("pos.warehouse")}</span>
          <WarehousePicker value={warehouse} onChange={setWarehouse} name="warehouseId" testId="pos-warehouse" />
        </label>
        <label className="field">
          <span>{t("pos.profile")}</span>
          <select name="profile" value={form.profile} onChange={(e) => setForm({ ...form, profile: e.target.value })}>
            {PROFILES.map((p) => (
              <option key={p} value={p}>
                {t(`pos.profile.${p}`)}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t("pos.openingBalance")}</span>
          <input name="openingBalance" type="number" step="any" min="0" value={form.openingBalance} onChange={(e) => setForm({ ...form, openingBalance: e.target.value })} />
        </label>
      </div>
      {boxes === 0 && (
        <p className="message" data-testid="pos-no-register">
          {t("pos.noRegister")}{" "}
          <button type="button" className="link" data-testid="pos-make-register" onClick={() => openEntry("bank-account-list")}>
            {t("pos.makeRegister")}
          </button>
        </p>
      )}
      {shifts !== null && shifts.length === 0 && (
        <p className="message" data-testid="pos-no-shift">
          {t("pos.noShift")}{" "}
          <button type="button" className="link" data-testid="pos-make-shift" onClick={() => openEntry("work-shift-list")}>
            {t("pos.makeShift")}
          </button>
        </p>
      )}
      {openSession && (
        <p className="message" data-testid="pos-session-warehouse" data-value={String(openSession.warehouseId ?? "")}>
          {t("pos.sessionWarehouse").replace("{name}", String(openSession.warehouseTxt ?? ""))}
        </p>
      )}
      <ErrorLine failure={failure} />
      {held && (
        <div className="message" data-testid="pos-held">
          <p>{t("pos.forceHint")}</p>
          <p>
            {t("pos.heldBy")}: <span data-testid="pos-held-by">{String(held.lockUserName ?? "")}</span>
          </p>
          <button type="button" className="secondary" data-testid="pos-force" disabled={busy} onClick={() => void enter(Number(held.id), true)}>
            {t("pos.forceEnter")}
          </button>
        </div>
      )}
      <div className="actions">
        <button type="submit" data-testid="pos-open" disabled={busy}>
          {t("pos.open")}
        </button>
      </div>
    </form>
  );
}

interface CartLine {
  entry: CatalogEntry;
  qty: string;
  modifiers?: LineModifier[];
  // The stored line of a parked sale, and whether the kitchen has it.
  lineId?: number;
  posMeta?: string;
  sent?: boolean;
  // Kept back from the next fire.
  hold?: boolean;
}

// A parked invoice's lines in the cart, each with its stored id and mark.
function parkedLines(invoice: Row): CartLine[] {
  const marks = lineMarksOf(invoice);
  return cartLinesOf(invoice).map((l, i) => ({ ...l, ...marks[i] }));
}

// The line with the discount the pricing gave it, as an amount: the booked
// discount is then exactly the one shown.
const lineInput = (l: CartLine, d?: LineDiscount): LineInput => ({
  qty: num(l.qty),
  unitPrice: modifiedPrice(l.entry.salePrice, l.modifiers),
  discountPercent: 0,
  discountAmount: d?.discountAmount ?? 0,
  taxPercent: l.entry.taxPercent,
  conversionRate: l.entry.conversionRate,
});

// The cart of one sale, paid in full in cash: a posted invoice of the
// session's branch, warehouse and shift.
function Cart({ session, onSold }: { session: Row; onSold: () => void }) {
  const { branches, currencies } = useBranchesAndCurrencies();
  const [methods, setMethods] = useState<Choice[]>([]);
  const [cards, setCards] = useState<Choice[]>([]);
  const [card, setCard] = useState("");
  const [lines, setLines] = useState<CartLine[]>([]);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [sold, setSold] = useState("");
  const [lastSale, setLastSale] = useState<PostedSale | null>(null);
  const [busy, setBusy] = useState(false);
  const [tender, setTender] = useState<GiftTender | null>(null);
  const [hold, setHold] = useState(false);
  const modifiers = usePosModifiers();
  const pharmacy = String(session.profile ?? "") === "Pharmacy";
  const [resumed, setResumed] = useState<ResumedSale | null>(null);
  const [ordersTick, setOrdersTick] = useState(0);
  const [batch, setBatch] = useState<Row | null>(null);
  const [fulfillment, setFulfillment] = useState(FULFILLMENTS[0]);
  const [place, setPlace] = useState<ParkPlace | null>(null);
  const routing = useKitchenRouting();
  const receipt = useReceiptPrint();
  const kitchenMakes = routing.makes;
  // Kitchen and table controls only where the profile has them.
  const hasKitchen = profileHasKitchen(session.profile, routing.routed);
  const firing = capabilityHeld("canFire") && hasKitchen;
  const [tendered, setTendered] = useState("");
  const cart = useRef<HTMLElement>(null);
  const focusOn = (name: string) => {
    const el = cart.current?.querySelector<HTMLElement>(`[name="${name}"]`);
    if (el) focusField(el);
  };
  // Enter past the last line goes on to the cash handed over.
  const lineKeys = useLineKeys(lines.length, undefined, () => focusOn("cashTendered"));
  const pricingLines = useMemo(() => lines.map((l) => ({ itemId: l.entry.id, qty: num(l.qty), unitPrice: modifiedPrice(l.entry.salePrice, l.modifiers) })), [lines]);
  const pricing = usePosPricing(pricingLines, Number(session.branchId) || 0);
  const discounts = pricing.discounts;
  useEffect(() => {
    let live = true;
    void choices("/v1/payment-methods?page=1&pageSize=500", (r) => r.isActive !== false && r.showInSales !== false).then((c) => {
      if (!live) return;
      setMethods(c.filter((m) => payTypeKey(m.row.type) === "cash"));
      const taken = c.filter((m) => CARD_TYPES.includes(payTypeKey(m.row.type)));
      setCards(taken);
      setCard((v) => v || String(taken[0]?.id ?? ""));
    });
    return () => {
      live = false;
    };
  }, []);
  const warehouseId = Number(session.warehouseId) || null;
  const add = (entry: CatalogEntry) => {
    setSold("");
    setBatch(null);
    setLines((ls) => [...ls, { entry, qty: "1" }]);
  };
  const inputs = useMemo(() => lines.map((l, i) => lineInput(l, discounts?.[i])), [lines, discounts]);
  const preview = useMemo(() => invoiceTotals(inputs, 0, false), [inputs]);
  useEffect(() => {
    showOnCustomerDisplay({
      lines: inputs.map((l, i) => {
        const a = lineAmounts(l, false).ok;
        return { txt: lines[i].entry.txt, qty: l.qty, unitPrice: l.unitPrice, discount: a?.discount ?? 0, lineTotal: a?.lineTotal ?? 0 };
      }),
      discount: preview.totals.discountTotal,
      total: preview.totals.netTotal,
    });
  }, [inputs]);
  // The register's own cash tender first.
  const method = methods.find((m) => Number(m.row.bankAccountId) === Number(session.bankAccountId)) ?? methods[0];
  const branch = branches.find((b) => b.id === Number(session.branchId));
  const currency = currencies.find((c) => c.id === Number(branch?.row.defaultCurrencyId)) ?? currencies[0];

  const couponCode = String(pricing.coupon?.code ?? "");
  const invoiceBody = (payLines: Row[]) => ({
    branchId: Number(session.branchId) || null,
    currencyId: currency?.id ?? null,
    warehouseId,
    workShiftId: Number(session.workShiftId) || null,
    posCashSessionId: Number(session.id),
    salesChannel: "POS",
    // A fired sale keeps the table and the fulfilment the fire gave it; the
    // server refuses the save when the check changed since it was read.
    ...(resumed
      ? { diningTableId: Number(resumed.invoice.diningTableId) || null, guests: Number(resumed.invoice.guests) || null, fulfillmentMode: String(resumed.invoice.fulfillmentMode ?? ""), revision: String(resumed.invoice.revision ?? "") }
      : {}),
    lines: lines.map((l, i) => ({
      ...(l.lineId ? { id: l.lineId } : {}),
      lineKind: "Item",
      sourceId: l.entry.id,
      unitTxt: l.entry.unitTxt,
      conversionRate: l.entry.conversionRate,
      qty: num(l.qty),
      unitPrice: modifiedPrice(l.entry.salePrice, l.modifiers),
      notes: modifierNotes(l.modifiers),
      // An item no kitchen makes (a drink at the counter) needs no fire.
      posMeta: l.sent ? sentMeta(l.posMeta) : kitchenMakes(l.entry.departmentId) ? (l.posMeta ?? "") : sentMeta(l.posMeta, true),
      taxId: l.entry.taxId,
      taxPercent: l.entry.taxPercent,
      discountPercent: 0,
      discountAmount: discounts?.[i]?.discountAmount ?? 0,
      sortOrder: i,
    })),
    posMeta: couponMeta(couponCode),
    payLines,
  });
  // Paid or parked only once the pricing of the cart as shown is known.
  // ...and once it is known which of its lines the kitchen makes.
  const ready = !busy && lines.length > 0 && !preview.error && !!discounts && !pricing.failure && routing.known;
  const clear = () => {
    setLines([]);
    setResumed(null);
    setBatch(null);
    pricing.setCoupon(null);
    setOrdersTick((n) => n + 1);
  };

  // The held check as the server has it now, after a change made beside the
  // cart (a split, a move, a merge, a fire from the list, another device):
  // the cart shows and takes only what the server will take.
  async function reloadHeld(reason: SalesFailure | null = null) {
    const id = Number(resumed?.order.id) || 0;
    if (!id) return;
    const taken = await resume(id);
    if ("failure" in taken) {
      clear();
      return setFailure(taken.failure);
    }
    take(taken);
    if (reason) setFailure(reason);
  }
  const stale = (f: SalesFailure) => f.code === "concurrentModification" && !!resumed;
  const reloaded = (): SalesFailure => ({ code: "concurrentModification", text: t("pos.checkReloaded"), detail: "" });

  // Paid in full in cash (with the cash handed over and its change), by the
  // card tender chosen (the ledger card of its payment method takes it, the
  // drawer does not), or on the customer's credit. True once sold.
  async function pay(cardMethodId?: number, credit?: CreditTender): Promise<boolean> {
    setFailure(null);
    const net = preview.totals.netTotal;
    const refuse = (key: string) => (setFailure({ code: "", text: t(key), detail: "" }), false);
    const paid = credit ? { lines: [{ paymentMethodId: credit.methodId, amount: net, sortOrder: 0 }] } : tenderedPayLines(net, cardMethodId ?? method?.id ?? null, tender);
    if ("error" in paid) return refuse(paid.error);
    const cash = credit || cardMethodId ? { lines: paid.lines, changeTotal: 0 } : tenderedCash(paid.lines, method?.id ?? null, tendered);
    if ("error" in cash) return refuse(cash.error);
    setBusy(true);
    const body = { ...invoiceBody(cash.lines), changeTotal: cash.changeTotal, ...(credit ? { customerId: credit.customerId } : {}) };
    const parked = Number(resumed?.invoice.id) || 0;
    const saved = parked ? await salesCall(`${INVOICES}/${parked}`, { method: "PUT", body: JSON.stringify(body) }) : await salesCall(INVOICES, { method: "POST", body: JSON.stringify(body) });
    if ("failure" in saved) {
      setBusy(false);
      if (stale(saved.failure)) {
        await reloadHeld(reloaded());
        return false;
      }
      setFailure(saved.failure);
      return false;
    }
    const invoice = (saved.body.item as Row) ?? {};
    const posted = await salesCall(`${INVOICES}/${invoice.id}/post`, { method: "POST" });
    if ("failure" in posted) {
      // The sale did not happen: a new draft goes, the cart stays; a parked
      // one stays with its order.
      if (!parked) await salesCall(`${INVOICES}/${invoice.id}`, { method: "DELETE" });
      setBusy(false);
      setFailure(retold(posted.failure, WALLET_CODES));
      return false;
    }
    const paidOrder = resumed?.order;
    setBusy(false);
    const documentNo = String(((posted.body.item as Row) ?? invoice).documentNo ?? "");
    clear();
    setTendered("");
    showSaleOnCustomerDisplay({ documentNo, total: net });
    setSold(documentNo);
    setLastSale({ id: Number(invoice.id), net });
    focusOn("catalogSearch");
    receipt.afterSale(Number(invoice.id), documentNo);
    if (paidOrder) {
      const failed = await closePaidOrder(paidOrder);
      if (failed) setFailure(failed);
      setOrdersTick((n) => n + 1);
    }
    onSold();
    return true;
  }

  // The cart to the kitchen: kept on its draft invoice first, then its
  // unsent lines fired into its order's check (a new one for a new sale),
  // and the order then held in the cart.
  async function fire() {
    setFailure(null);
    setSold("");
    setBusy(true);
    const parked = Number(resumed?.invoice.id) || 0;
    const body = invoiceBody([]);
    const saved = parked ? await salesCall(`${INVOICES}/${parked}`, { method: "PUT", body: JSON.stringify(body) }) : await salesCall(INVOICES, { method: "POST", body: JSON.stringify(body) });
    if ("failure" in saved) {
      setBusy(false);
      if (stale(saved.failure)) return reloadHeld(reloaded());
      return setFailure(saved.failure);
    }
    const invoice = (saved.body.item as Row) ?? {};
    const at = resumed ? placeOf(resumed.order) : place;
    const table = at?.atTable && at.tableId > 0 ? at : null;
    const r = await fireInvoice(
      {
        sessionId: Number(session.id),
        activeOrderId: Number(resumed?.order.id) || null,
        diningTableId: table?.tableId ?? null,
        guests: table?.guests ?? 0,
        tableLabel: table?.label ?? "",
        fulfillment,
      },
      invoice,
      (l) => {
        const i = Number(l.sortOrder ?? -1);
        return i >= 0 && i < lines.length ? kitchenMakes(lines[i].entry.departmentId) && !lines[i].hold : true;
      },
    );
    if ("failure" in r) {
      // A new sale's draft goes with its failed fire; the cart stays.
      if (!parked) await salesCall(`${INVOICES}/${invoice.id}`, { method: "DELETE" });
      setBusy(false);
      return setFailure(r.failure);
    }
    const taken = await resume(Number(r.batch.activeOrderId));
    setBusy(false);
    if ("failure" in taken) return setFailure(taken.failure);
    setResumed(taken);
    setLines(parkedLines(taken.invoice));
    setBatch(r.batch);
    setOrdersTick((n) => n + 1);
  }

  async function park(place: ParkPlace) {
    const r = await parkSale(session, invoiceBody([]), place, resumed);
    if (!("order" in r)) {
      if (!stale(r.failure)) return r.failure;
      await reloadHeld();
      return reloaded();
    }
    clear();
    setSold("");
    return r.failure ?? null;
  }

  const take = (r: ResumedSale) => {
    setSold("");
    setFailure(null);
    setResumed(r);
    setBatch(null);
    setLines(parkedLines(r.invoice));
    if (FULFILLMENTS.includes(String(r.order.fulfillment ?? ""))) setFulfillment(String(r.order.fulfillment));
    pricing.setCoupon(parkedCoupon(r.invoice));
  };

  const payCash = () => ready && !hold && void pay();
  const payCard = () => ready && !hold && Number(card) > 0 && void pay(Number(card));
  const keysNow = useRef({ payCash, payCard });
  keysNow.current = { payCash, payCard };
  useEffect(() => {
    // A cart just opened starts at the item search.
    if (!document.activeElement || document.activeElement === document.body) focusOn("catalogSearch");
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey || !cart.current?.isConnected) return;
      const top = topModal();
      if (top && !top.contains(cart.current)) return;
      const run = {
        [TILL_KEYS.search]: () => focusOn("catalogSearch"),
        [TILL_KEYS.tendered]: () => focusOn("cashTendered"),
        [TILL_KEYS.cash]: keysNow.current.payCash,
        [TILL_KEYS.card]: keysNow.current.payCard,
      }[e.key];
      if (!run) return;
      e.preventDefault();
      run();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  return (
    <section className="card" data-testid="pos-cart" ref={cart}>
      <h3>{t("pos.cart")}</h3>
      <div className="field-row">
        <CatalogSearch warehouseId={warehouseId} onPick={add} shortcut={TILL_KEYS.search} />
        <BarcodeInput warehouseId={warehouseId} onPick={add} onFailure={setFailure} />
      </div>
      <table className="list-table" data-testid="pos-lines" ref={lineKeys.ref} onKeyDown={lineKeys.onKeyDown}>
        <thead>
          <tr>
            <CartHeads withTax />
            <th />
          </tr>
        </thead>
        <tbody>
          {lines.map((l, i) => {
            const amounts = lineAmounts(inputs[i], false).ok;
            return (
              <tr key={i} data-line={i}>
                <td>
                  {[l.entry.code, l.entry.txt].filter(Boolean).join(" - ")}
                  {l.sent && (
                    <span className="badge" data-testid="pos-line-sent">
                      {" "}
                      {t("pos.lineSent")}
                    </span>
                  )}
                  {!l.sent && firing && !noKitchenLine(l.posMeta) && kitchenMakes(l.entry.departmentId) && (
                    // Named by its title only: the line's own text stays as it is.
                    <input
                      type="checkbox"
                      name="fireLine"
                      title={t("pos.lineToFire")}
                      aria-label={t("pos.lineToFire")}
                      checked={!l.hold}
                      onChange={(e) => setLines((ls) => ls.map((x, k) => (k === i ? { ...x, hold: !e.target.checked } : x)))}
                    />
                  )}
                  <LineModifiers all={modifiers} value={l.modifiers} onChange={(m) => setLines((ls) => ls.map((x, k) => (k === i ? { ...x, modifiers: m } : x)))} />
                </td>
                <td>
                  <input name="qty" aria-label={t("pos.qty")} type="number" step="any" min="0" value={l.qty} onChange={(e) => setLines((ls) => ls.map((x, k) => (k === i ? { ...x, qty: e.target.value } : x)))} />
                </td>
                <td>{money(modifiedPrice(l.entry.salePrice, l.modifiers))}</td>
                <td data-testid="pos-line-discount">{amounts ? money(amounts.discount) : "—"}</td>
                <td data-testid="pos-line-tax" data-value={amounts ? String(amounts.tax) : ""}>
                  {amounts ? money(amounts.tax) : "—"}
                </td>
                <td>{amounts ? money(amounts.lineTotal) : "—"}</td>
                <td>
                  <button type="button" className="secondary" onClick={() => setLines((ls) => ls.filter((_, k) => k !== i))}>
                    {t("pos.remove")}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {lines.length === 0 && <p data-testid="pos-cart-empty">{t("pos.cartEmpty")}</p>}
      {pharmacy && <CartPharmacy items={lines.map((l) => ({ id: l.entry.id, label: [l.entry.code, l.entry.txt].filter(Boolean).join(" - ") }))} warehouseId={warehouseId} onAdd={add} onHold={setHold} />}
      <PosPricingPane pricing={pricing} discount={preview.totals.discountTotal} hasLines={lines.length > 0} />
      <div className="field-row">
        <Figure label="pos.taxTotal" value={preview.totals.taxTotal} testId="pos-tax-total" />
        <Figure label="pos.total" value={preview.totals.netTotal} testId="pos-total" />
        <button type="button" className="secondary" data-testid="pos-open-display" onClick={openCustomerDisplay}>
          {t("pos.customerDisplayOpen")}
        </button>
      </div>
      <GiftCardTender due={preview.totals.netTotal} tender={tender} onTender={setTender} sold={sold} />
      <CashTendered due={round6(preview.totals.netTotal - (tender ? tender.amount : 0))} value={tendered} onChange={setTendered} onEnter={payCash} shortcut={TILL_KEYS.tendered} />
      <PartyBalances sale={lastSale} />
      {resumed && <ResumedBar resumed={resumed} deviceKey={deviceKey()} onDiscarded={clear} />}
      <ErrorLine failure={failure} />
      {sold && (
        <p className="message" data-testid="pos-sold">
          {t("pos.sold").replace("{no}", sold)}
        </p>
      )}
      {receipt.panel}
      {batch && <FiredBatch batch={batch} />}
      <div className="actions">
        <button type="button" data-testid="pos-pay-cash" disabled={!ready || hold} title={shortcutTitle(TILL_KEYS.cash)} aria-keyshortcuts={TILL_KEYS.cash} onClick={() => void pay()}>
          {t("pos.payCash")}
        </button>
        {cards.length > 0 && (
          <>
            <select name="cardMethod" aria-label={t("pos.cardMethod")} value={card} onChange={(e) => setCard(e.target.value)}>
              {cards.map((c) => (
                <option key={c.id} value={String(c.id)}>
                  {String(c.row.txt ?? c.label)}
                </option>
              ))}
            </select>
            <button type="button" data-testid="pos-pay-card" disabled={!ready || hold || !Number(card)} title={shortcutTitle(TILL_KEYS.card)} aria-keyshortcuts={TILL_KEYS.card} onClick={() => void pay(Number(card))}>
              {t("pos.payCard")}
            </button>
          </>
        )}
      </div>
      {firing && (
        <div className="field-row" data-testid="pos-fire-bar">
          <FulfillmentSelect value={fulfillment} onChange={setFulfillment} atTable={!!(resumed ? placeOf(resumed.order).atTable : place?.atTable)} />
          <button type="button" data-testid="pos-fire" disabled={!ready || lines.every((l) => l.sent || l.hold)} onClick={() => void fire()}>
            {t("pos.fire")}
          </button>
        </div>
      )}
      {creditOffered(session.profile) && <CreditSale disabled={!ready || hold} onPay={(credit) => pay(undefined, credit)} />}
      <ParkBar key={String(resumed?.order.id ?? "new")} resumed={resumed} disabled={!ready} onPark={park} onPlace={setPlace} tables={hasKitchen} />
      <OpenOrders
        tick={ordersTick}
        canResume={lines.length === 0}
        deviceKey={deviceKey()}
        sessionId={Number(session.id)}
        onResume={take}
        onChanged={(id) => {
          if (id === Number(resumed?.order.id)) void reloadHeld();
        }}
      />
    </section>
  );
}

const MOVEMENTS = ["Deposit", "Withdraw"];
const flagOn = (settings: Row, key: string) =>
  ["true", "1", "yes"].includes(
    String(settings[key] ?? "true")
      .trim()
      .toLowerCase() || "true",
  );

// The session's detail, its cash movements and the close with the count.
function CashDrawer({ session, settings, detail, onDetail }: { session: Row; settings: Row; detail: Row | null; onDetail: (d: Row) => void }) {
  const [movement, setMovement] = useState({ type: MOVEMENTS[0], amount: "", note: "" });
  const [count, setCount] = useState({ counted: "", note: "" });
  // Typed for one call and then forgotten: never kept anywhere.
  const [supervisor, setSupervisor] = useState(NO_SUPERVISOR);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [busy, setBusy] = useState(false);
  const id = Number(session.id);
  const open = isOpen(detail ?? session);
  const movementNeedsSupervisor = movement.type === "Withdraw" && flagOn(settings, "cash.withdraw.needsSupervisor");
  const expected = Number(detail?.expectedBalance ?? 0);
  const closeNeedsSupervisor = count.counted !== "" && Math.abs(Math.round((num(count.counted) - expected) * 1e6)) > 1e6;

  async function send(path: string, body: Record<string, unknown>, withSupervisor: boolean) {
    setBusy(true);
    setFailure(null);
    const r = await posCall(path, withSupervisor ? { ...body, supervisorUsername: supervisor.username, supervisorPassword: supervisor.password } : body);
    setBusy(false);
    setSupervisor(NO_SUPERVISOR);
    if ("failure" in r) {
      setFailure(r.failure);
      return false;
    }
    onDetail((r.body.item as Row) ?? {});
    return true;
  }

  async function record(e: FormEvent) {
    e.preventDefault();
    const ok = await send(`${SESSIONS}/${id}/movement`, { type: movement.type, amount: num(movement.amount) || 0, note: movement.note }, movementNeedsSupervisor);
    if (ok) setMovement({ ...movement, amount: "", note: "" });
  }

  // Orders of this session still unpaid: the close asks once before it
  // leaves them behind.
  const [unpaid, setUnpaid] = useState<number | null>(null);
  // A sale or a movement since asks again.
  useEffect(() => setUnpaid(null), [detail]);
  async function close(e: FormEvent) {
    e.preventDefault();
    if (unpaid === null && capabilityHeld("canService")) {
      const r = await salesCall(`/v1/pos/active-orders?sessionId=${id}`);
      const n = "failure" in r ? 0 : (Array.isArray(r.body.items) ? (r.body.items as Row[]) : []).length;
      if (n > 0) return setUnpaid(n);
    }
    setUnpaid(null);
    await send(`${SESSIONS}/${id}/close`, { countedBalance: num(count.counted) || 0, note: count.note }, closeNeedsSupervisor);
  }

  const movements = Array.isArray(detail?.movements) ? (detail!.movements as Row[]) : [];
  return (
    <section className="card" data-testid="pos-drawer" data-status={String(detail?.status ?? session.status ?? "")}>
      <h3>{t("pos.drawer")}</h3>
      <div className="field-row" data-testid="pos-figures">
        <Figure label="pos.openingBalance" value={detail?.openingBalance ?? session.openingBalance} testId="pos-opening" />
        <Figure label="pos.salesCashTotal" value={detail?.salesCashTotal} testId="pos-sales-cash" />
        <Figure label="pos.movementsSum" value={detail?.movementsSum} testId="pos-movements-sum" />
        <Figure label="pos.expectedBalance" value={detail?.expectedBalance} testId="pos-expected" />
        <Figure label="pos.countedBalance" value={detail?.countedBalance} testId="pos-counted" />
        <Figure label="pos.variance" value={detail?.variance} testId="pos-variance" />
      </div>
      <table className="list-table" data-testid="pos-movements">
        <thead>
          <tr>
            <th>{t("pos.movementType")}</th>
            <th>{t("pos.amount")}</th>
            <th>{t("pos.note")}</th>
            <th>{t("pos.dateTime")}</th>
          </tr>
        </thead>
        <tbody>
          {movements.map((m) => (
            <tr key={String(m.id)}>
              <td>{t(`pos.movement.${String(m.type)}`)}</td>
              <td>{money(m.amount)}</td>
              <td>{String(m.note ?? "")}</td>
              <td>{String(m.dateTime ?? "").slice(0, 19)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <ErrorLine failure={failure} />
      {open && (
        <>
          <form className="field-row" data-testid="pos-movement" onSubmit={record}>
            <label className="field">
              <span>{t("pos.movementType")}</span>
              <select name="movementType" value={movement.type} onChange={(e) => setMovement({ ...movement, type: e.target.value })}>
                {MOVEMENTS.map((m) => (
                  <option key={m} value={m}>
                    {t(`pos.movement.${m}`)}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>{t("pos.amount")}</span>
              <input name="movementAmount" type="number" step="any" min="0" value={movement.amount} onChange={(e) => setMovement({ ...movement, amount: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("pos.note")}</span>
              <input name="movementNote" value={movement.note} onChange={(e) => setMovement({ ...movement, note: e.target.value })} />
            </label>
            {movementNeedsSupervisor && <SupervisorFields value={supervisor} onChange={setSupervisor} />}
            <button type="submit" data-testid="pos-record" disabled={busy}>
              {t("pos.record")}
            </button>
          </form>
          <form className="field-row" data-testid="pos-close" onSubmit={close}>
            <label className="field">
              <span>{t("pos.countedBalance")}</span>
              <input name="countedBalance" type="number" step="any" min="0" value={count.counted} onChange={(e) => setCount({ ...count, counted: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("pos.closeNote")}</span>
              <input name="closeNote" value={count.note} onChange={(e) => setCount({ ...count, note: e.target.value })} />
            </label>
            {closeNeedsSupervisor && <SupervisorFields value={supervisor} onChange={setSupervisor} />}
            <button type="submit" data-testid="pos-close-session" disabled={busy || count.counted === ""}>
              {unpaid ? t("pos.closeAnyway") : t("pos.close")}
            </button>
            {unpaid ? (
              <p className="message" data-testid="pos-close-unpaid" data-count={unpaid}>
                {countText("pos.closeOpenChecks", unpaid)}
              </p>
            ) : null}
          </form>
        </>
      )}
    </section>
  );
}

// The till: the gate until this device holds an open session, then the
// cart and the drawer of that session.
export function SalesPosPage() {
  const [session, enterSession] = useState<Row | null>(null);
  const setSession = (s: Row | null) => {
    if (s && Number(s.id) > 0) writeKey("local", SESSION_KEY, String(s.id));
    else removeKey("local", SESSION_KEY);
    enterSession(s);
  };
  useEffect(() => {
    const kept = Number(readKey("local", SESSION_KEY)) || 0;
    if (!kept) return;
    let live = true;
    void posCall(`${SESSIONS}/${kept}`).then((r) => {
      if (!live || "failure" in r) return;
      const s = (r.body.item as Row) ?? {};
      const mine = Number(s.lockUserId) === readSession()?.user.id && String(s.lockDeviceKey ?? "") === deviceKey();
      if (isOpen(s) && mine) enterSession((now) => now ?? s);
      else removeKey("local", SESSION_KEY);
    });
    return () => {
      live = false;
    };
  }, []);
  const [detail, setDetail] = useState<Row | null>(null);
  const [settings, setSettings] = useState<Row>({});
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    void salesCall("/v1/pos/branch-settings").then((r) => live && "body" in r && setSettings((r.body.settings as Row) ?? {}));
    return () => {
      live = false;
    };
  }, []);
  const id = Number(session?.id) || 0;
  useEffect(() => {
    if (!id) return;
    let live = true;
    void posCall(`${SESSIONS}/${id}`).then((r) => {
      if (!live) return;
      if ("failure" in r) setFailure(r.failure);
      else setDetail((r.body.item as Row) ?? null);
    });
    return () => {
      live = false;
    };
  }, [id, tick]);

  async function leave() {
    setFailure(null);
    const r = await posCall(`${SESSIONS}/${id}/release-lock`, { deviceKey: deviceKey() });
    if ("failure" in r) return setFailure(r.failure);
    setSession(null);
    setDetail(null);
  }
  // A new session after a close starts the gate afresh.
  const start = () => {
    removeKey("local", GATE_KEY);
    setSession(null);
    setDetail(null);
    setFailure(null);
  };

  if (!session)
    return (
      <section className="list-screen" data-testid="sales-pos">
        <RegisterGate onIn={setSession} />
      </section>
    );
  const status = String(detail?.status ?? session.status ?? "");
  const open = isOpen(detail ?? session);
  return (
    <section className="list-screen" data-testid="sales-pos" data-session={id}>
      <div className="field-row" data-testid="pos-session">
        <span>
          {t("pos.session")} #{id} · {String(session.bankAccountTxt ?? "")}
        </span>
        <span data-testid="pos-session-shift">
          {t("pos.workShift")}: {String(session.workShiftTxt ?? "") || "—"}
        </span>
        <span>
          {t("pos.status")}:{" "}
          <output data-testid="pos-status" data-value={status}>
            {statusText(status)}
          </output>
        </span>
        <button type="button" className="secondary" data-testid="pos-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("pos.refresh")}
        </button>
        {open ? (
          <button type="button" className="secondary" data-testid="pos-leave" onClick={() => void leave()}>
            {t("pos.leave")}
          </button>
        ) : (
          <button type="button" className="secondary" data-testid="pos-new-session" onClick={start}>
            {t("pos.newSession")}
          </button>
        )}
      </div>
      <ErrorLine failure={failure} />
      {open && <Cart session={session} onSold={() => setTick((n) => n + 1)} />}
      {open && String(session.profile ?? "") === "Pharmacy" && <PharmacyCounter session={session} />}
      {flagOn(settings, "cash.module") && <CashDrawer session={session} settings={settings} detail={detail} onDetail={setDetail} />}
    </section>
  );
}
