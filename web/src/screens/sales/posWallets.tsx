import { useEffect, useRef, useState } from "react";
import { WALLET_CODES } from "../../i18n/posCounterMessages";
import { branchPrintSettings } from "../../printing/output";
import { t } from "../../i18n/translate";
import { ErrorLine, Row } from "../ListScreen";
import { Choice, choices } from "../branchCurrency";
import { money, num } from "../documentInputs";
import { payTypeKey } from "../payTypes";
import { Picked, PartyPicker } from "../recordPickers";
import { round6 } from "./salesAmounts";
import { SalesFailure } from "./salesCatalog";
import { tillCall } from "./posTill";

// The till's stored value: part of a sale paid from a gift card, and a
// customer's loyalty value and store credit looked up beside it.

const GIFT_CARDS = "/v1/pos/gift-cards";
const CUSTOMER = 2;

export interface GiftCard {
  code: string;
  balance: number;
  isActive: boolean;
}

// The part of the sale a card pays, through the gift card payment method.
export interface GiftTender {
  code: string;
  amount: number;
  methodId: number;
}

const cardOf = (r: Row): GiftCard => ({ code: String(r.code ?? ""), balance: Number(r.balance ?? 0) || 0, isActive: r.isActive !== false });

export async function lookUpGiftCard(code: string): Promise<{ card: GiftCard } | { failure: SalesFailure }> {
  const r = await tillCall(`${GIFT_CARDS}/lookup`, WALLET_CODES, "POST", { code });
  return "failure" in r ? r : { card: cardOf((r.body.item as Row) ?? {}) };
}

// The sale's pay lines: the card's part (the posting redeems it from the
// tag) and the rest in cash; a translation key when they cannot be made.
export function tenderedPayLines(net: number, cashMethodId: number | null, tender: GiftTender | null): { lines: Row[] } | { error: string } {
  const card = tender ? round6(tender.amount) : 0;
  if (card > round6(net)) return { error: "posWallet.overDue" };
  const cash = round6(net - card);
  const lines: Row[] = [];
  if (tender && card > 0) lines.push({ paymentMethodId: tender.methodId, amount: card, notes: `[giftCard:${tender.code}:${card}]`, sortOrder: 0 });
  if (cash > 0 || lines.length === 0) {
    if (!cashMethodId) return { error: "pos.noCashMethod" };
    lines.push({ paymentMethodId: cashMethodId, amount: cash, sortOrder: lines.length });
  }
  return { lines };
}

// A card looked up by its code and part of the sale (at most what is due
// and what the card holds) put on it; once the sale is posted, what the
// card has left.
export function GiftCardTender({ due, tender, onTender, sold }: { due: number; tender: GiftTender | null; onTender: (t: GiftTender | null) => void; sold: string }) {
  const [methods, setMethods] = useState<Choice[]>([]);
  const [code, setCode] = useState("");
  const [card, setCard] = useState<GiftCard | null>(null);
  const [amount, setAmount] = useState("");
  const [left, setLeft] = useState<GiftCard | null>(null);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    void choices("/v1/payment-methods?page=1&pageSize=500", (r) => r.isActive !== false && r.showInSales !== false && payTypeKey(r.type) === "giftCard").then((c) => live && setMethods(c));
    return () => {
      live = false;
    };
  }, []);
  // A sale just posted with a card: read the card again.
  useEffect(() => {
    if (!sold || !tender) return;
    const was = tender;
    onTender(null);
    setCard(null);
    setAmount("");
    let live = true;
    void lookUpGiftCard(was.code).then((r) => live && ("failure" in r ? setFailure(r.failure) : setLeft(r.card)));
    return () => {
      live = false;
    };
  }, [sold]);

  async function lookUp() {
    setBusy(true);
    setFailure(null);
    setLeft(null);
    const r = await lookUpGiftCard(code);
    setBusy(false);
    if ("failure" in r) {
      setCard(null);
      return setFailure(r.failure);
    }
    setCard(r.card);
    setAmount(String(round6(Math.max(0, Math.min(r.card.balance, due)))));
  }

  function apply() {
    setFailure(null);
    if (!card) return;
    const value = round6(num(amount));
    const refuse = (key: string) => setFailure({ code: "", text: t(key), detail: "" });
    if (!methods[0]) return refuse("posWallet.noGiftMethod");
    if (!card.isActive) return refuse("posWallet.inactive");
    if (!(value > 0)) return refuse("posWallet.err.invalidBody");
    if (value > card.balance) return refuse("posWallet.overBalance");
    if (value > round6(due)) return refuse("posWallet.overDue");
    onTender({ code: card.code, amount: value, methodId: methods[0].id });
  }

  return (
    <section className="card" data-testid="pos-gift-card">
      <h4>{t("posWallet.giftCard")}</h4>
      <div className="field-row">
        <label className="field">
          <span>{t("posWallet.code")}</span>
          <input name="giftCardCode" autoComplete="off" value={code} disabled={!!tender} onChange={(e) => setCode(e.target.value)} />
        </label>
        <button type="button" className="secondary" data-testid="pos-gift-lookup" disabled={busy || !!tender} onClick={() => void lookUp()}>
          {t("posWallet.lookup")}
        </button>
        {card && (
          <span className="field">
            <span>{t("posWallet.balance")}</span>
            <output data-testid="pos-gift-balance" data-value={String(card.balance)} data-active={String(card.isActive)}>
              {money(card.balance)}
            </output>
            {!card.isActive && <span>{t("posWallet.inactive")}</span>}
          </span>
        )}
      </div>
      {card && !tender && (
        <div className="field-row">
          <label className="field">
            <span>{t("posWallet.tenderAmount")}</span>
            <input name="giftCardAmount" type="number" step="any" min="0" value={amount} onChange={(e) => setAmount(e.target.value)} />
          </label>
          <button type="button" data-testid="pos-gift-apply" onClick={apply}>
            {t("posWallet.apply")}
          </button>
        </div>
      )}
      {tender && (
        <div className="field-row">
          <span data-testid="pos-gift-tendered" data-value={String(tender.amount)}>
            {t("posWallet.tendered").replace("{code}", tender.code).replace("{amount}", money(tender.amount))}
          </span>
          <span className="field">
            <span>{t("posWallet.cashPart")}</span>
            <output data-testid="pos-gift-cash" data-value={String(round6(due - tender.amount))}>
              {money(round6(due - tender.amount))}
            </output>
          </span>
          <button type="button" className="secondary" data-testid="pos-gift-drop" onClick={() => onTender(null)}>
            {t("posWallet.drop")}
          </button>
        </div>
      )}
      {left && (
        <p className="message">
          {t("posWallet.left").replace("{code}", left.code)}:{" "}
          <output data-testid="pos-gift-left" data-value={String(left.balance)}>
            {money(left.balance)}
          </output>
        </p>
      )}
      <ErrorLine failure={failure} />
    </section>
  );
}

// A sale just posted: the loyalty it earns the customer picked beside it.
export interface PostedSale {
  id: number;
  net: number;
}

// The branch's loyalty switch; on unless set to "false".
function useLoyaltyOn(): boolean {
  const [on, setOn] = useState(false);
  useEffect(() => {
    let live = true;
    void branchPrintSettings().then(
      (s) =>
        live &&
        setOn(
          String(s["feat.loyalty"] ?? "")
            .trim()
            .toLowerCase() !== "false",
        ),
    );
    return () => {
      live = false;
    };
  }, []);
  return on;
}

// A customer's loyalty value and store credit; the first look-up of a
// customer opens their zero balances. A sale posted while a customer is
// picked here earns them loyalty on its total, once per invoice (a second
// call for the same invoice would earn again); store credit is added here
// by amount.
export function PartyBalances({ sale }: { sale: PostedSale | null }) {
  const [party, setParty] = useState<Picked | null>(null);
  const [balances, setBalances] = useState<{ loyalty: Row; credit: Row } | null>(null);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [earned, setEarned] = useState<number | null>(null);
  const [credit, setCredit] = useState("");
  const [busy, setBusy] = useState(false);
  const loyaltyOn = useLoyaltyOn();
  const earnedFor = useRef(new Set<number>());
  useEffect(() => {
    setBalances(null);
    setFailure(null);
    setEarned(null);
    // A sale posted before this customer was picked earns them nothing.
    if (sale) earnedFor.current.add(sale.id);
    if (!party) return;
    let live = true;
    const body = { accountId: party.id };
    void Promise.all([tillCall("/v1/pos/loyalty/lookup", WALLET_CODES, "POST", body), tillCall("/v1/pos/store-credit/lookup", WALLET_CODES, "POST", body)]).then(([loyalty, credit]) => {
      if (!live) return;
      const refused = "failure" in loyalty ? loyalty : "failure" in credit ? credit : null;
      if (refused && "failure" in refused) return setFailure(refused.failure);
      if ("body" in loyalty && "body" in credit) setBalances({ loyalty: (loyalty.body.item as Row) ?? {}, credit: (credit.body.item as Row) ?? {} });
    });
    return () => {
      live = false;
    };
  }, [party?.id]);
  useEffect(() => {
    if (!sale || !party || !loyaltyOn || !(sale.net > 0) || earnedFor.current.has(sale.id)) return;
    earnedFor.current.add(sale.id);
    const before = Number(balances?.loyalty.balanceValue ?? 0) || 0;
    void tillCall("/v1/pos/loyalty/earn", WALLET_CODES, "POST", { accountId: party.id, amount: sale.net, salesInvoiceId: sale.id }).then((r) => {
      if ("failure" in r) return setFailure(r.failure);
      const item = (r.body.item as Row) ?? {};
      setBalances((old) => (old ? { ...old, loyalty: item } : old));
      setEarned(round6((Number(item.balanceValue ?? 0) || 0) - before));
    });
  }, [sale?.id, party?.id, loyaltyOn]);
  async function addCredit() {
    const amount = num(credit);
    if (!party || !(amount > 0)) return;
    setBusy(true);
    setFailure(null);
    const r = await tillCall("/v1/pos/store-credit/credit", WALLET_CODES, "POST", { accountId: party.id, amount });
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setCredit("");
    setBalances((old) => (old ? { ...old, credit: (r.body.item as Row) ?? old.credit } : old));
  }
  return (
    <section className="card" data-testid="pos-party-balances">
      <h4>{t("posWallet.partyBalances")}</h4>
      <div className="field-row">
        <label className="field">
          <span>{t("posWallet.party")}</span>
          <PartyPicker type={CUSTOMER} value={party} onChange={setParty} name="walletAccountId" testId="pos-wallet-party" />
        </label>
        {balances && (
          <>
            <Balance label="posWallet.loyaltyPoints" value={balances.loyalty.points} testId="pos-loyalty-points" plain />
            <Balance label="posWallet.loyaltyValue" value={balances.loyalty.balanceValue} testId="pos-loyalty-value" />
            <Balance label="posWallet.storeCredit" value={balances.credit.balance} testId="pos-store-credit" />
          </>
        )}
      </div>
      {balances && (
        <div className="field-row">
          <label className="field">
            <span>{t("posWallet.creditAmount")}</span>
            <input name="storeCreditAmount" inputMode="decimal" value={credit} onChange={(e) => setCredit(e.target.value)} data-testid="pos-credit-amount" />
          </label>
          <button type="button" className="secondary" disabled={busy || !(num(credit) > 0)} onClick={() => void addCredit()} data-testid="pos-credit-add">
            {t("posWallet.addCredit")}
          </button>
        </div>
      )}
      {earned !== null && (
        <p className="message" data-testid="pos-loyalty-earned" data-value={String(earned)}>
          {t("posWallet.earned").replace("{amount}", money(earned))}
        </p>
      )}
      <ErrorLine failure={failure} />
    </section>
  );
}

function Balance({ label, value, testId, plain }: { label: string; value: unknown; testId: string; plain?: boolean }) {
  const n = Number(value ?? 0) || 0;
  return (
    <span className="field">
      <span>{t(label)}</span>
      <output data-testid={testId} data-value={String(n)}>
        {plain ? String(n) : money(n)}
      </output>
    </span>
  );
}
