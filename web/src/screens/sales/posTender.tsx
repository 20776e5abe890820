import { useEffect, useState } from "react";
import { t } from "../../i18n/translate";
import { ErrorLine, Row } from "../ListScreen";
import { Choice, choices } from "../branchCurrency";
import { money, num } from "../documentInputs";
import { payTypeKey } from "../payTypes";
import { Picked, PartyPicker } from "../recordPickers";
import { round6 } from "./salesAmounts";
import { SalesFailure, salesCall } from "./salesCatalog";
import { GrantLine, SupervisorGrant, SupervisorPrompt } from "./posSupervisor";

// The till's tender beyond the sale's pay lines: the cash handed over and
// the change given back, and a sale on the customer's credit.

const CUSTOMER = 2;

// The cash handed over for the cash part of a sale: the cash pay line
// names it and the invoice carries the change; nothing typed takes the cash
// part as handed over exactly. A key to translate when it falls short.
export function tenderedCash(lines: Row[], cashMethodId: number | null, typed: string): { lines: Row[]; changeTotal: number } | { error: string } {
  const cash = lines.find((l) => cashMethodId !== null && Number(l.paymentMethodId) === cashMethodId && !l.notes);
  const handed = typed.trim() === "" ? NaN : round6(num(typed));
  if (!cash || Number.isNaN(handed)) return { lines, changeTotal: 0 };
  const due = round6(Number(cash.amount) || 0);
  if (!(handed >= due)) return { error: "pos.tenderedShort" };
  return {
    lines: lines.map((l) => (l === cash ? { ...l, notes: `cashTendered:${handed.toFixed(2)}` } : l)),
    changeTotal: round6(handed - due),
  };
}

// What is left to give back of what was handed over; null while nothing
// (or too little) is typed.
export function changeOf(due: number, typed: string): number | null {
  if (typed.trim() === "") return null;
  const change = round6(round6(num(typed)) - round6(due));
  return change >= 0 ? change : null;
}

// Enter in the amount pays in cash (onEnter); its shortcut is told in its title.
export function CashTendered({ due, value, onChange, onEnter, shortcut }: { due: number; value: string; onChange: (v: string) => void; onEnter?: () => void; shortcut?: string }) {
  const change = changeOf(due, value);
  return (
    <div className="field-row" data-testid="pos-tender">
      <label className="field">
        <span>{t("pos.cashTendered")}</span>
        <input
          name="cashTendered"
          type="number"
          step="any"
          min="0"
          value={value}
          title={shortcut && t("keys.shortcut").replace("{key}", shortcut)}
          aria-keyshortcuts={shortcut}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && onEnter) {
              e.preventDefault();
              onEnter();
            }
          }}
        />
      </label>
      <span className="field">
        <span>{t("pos.change")}</span>
        <output data-testid="pos-change" data-value={change === null ? "" : String(change)}>
          {change === null ? "—" : money(change)}
        </output>
      </span>
    </div>
  );
}

// Till profiles whose sales may go on a customer's account; a restaurant
// settles its checks at the table.
const CREDIT_PROFILES = ["Supermarket", "Pharmacy"];
export const creditOffered = (profile: unknown) => CREDIT_PROFILES.includes(String(profile ?? ""));

export interface CreditTender {
  methodId: number;
  customerId: number;
}

const flagTrue = (settings: Row, key: string) =>
  ["true", "1", "yes"].includes(
    String(settings[key] ?? "true")
      .trim()
      .toLowerCase() || "true",
  );

// The sale on credit: the customer picked by name and the store's credit
// payment method. Where the branch asks for it, a customer without a
// credit limit needs a supervisor first; the limit itself the post checks.
export function CreditSale({ disabled, onPay }: { disabled: boolean; onPay: (credit: CreditTender) => Promise<boolean> }) {
  const [methods, setMethods] = useState<Choice[]>([]);
  const [settings, setSettings] = useState<Row | null>(null);
  const [customer, setCustomer] = useState<Picked | null>(null);
  const [limit, setLimit] = useState(0);
  const [grant, setGrant] = useState<SupervisorGrant | null>(null);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  useEffect(() => {
    let live = true;
    void choices("/v1/payment-methods?page=1&pageSize=500", (r) => r.isActive !== false && r.showInSales !== false && payTypeKey(r.type) === "credit").then((c) => live && setMethods(c));
    void salesCall("/v1/pos/branch-settings").then((r) => live && setSettings("body" in r ? ((r.body.settings as Row) ?? {}) : {}));
    return () => {
      live = false;
    };
  }, []);
  if (methods.length === 0 || settings === null) return null;
  const needsGrant = flagTrue(settings, "pos.credit.requiresGrant") && !(limit > 0) && !grant;
  const pick = (p: Picked | null) => {
    setCustomer(p);
    if (!p) setLimit(0);
    setGrant(null);
    setFailure(null);
  };

  async function pay() {
    setFailure(null);
    if (!customer) return setFailure({ code: "", text: t("pos.creditNeedsCustomer"), detail: "" });
    if (await onPay({ methodId: methods[0].id, customerId: customer.id })) pick(null);
  }

  return (
    <fieldset className="field-row" data-testid="pos-credit">
      <legend>{t("pos.creditSale")}</legend>
      <label className="field">
        <span>{t("pos.creditCustomer")}</span>
        <PartyPicker type={CUSTOMER} value={customer} onChange={pick} onPickRow={(r) => setLimit(Number(r?.creditLimit) || 0)} name="creditCustomerId" testId="pos-credit-customer" />
      </label>
      {customer && needsGrant && (
        <>
          <p className="message" data-testid="pos-credit-needs-grant">
            {t("pos.creditNeedsGrant")}
          </p>
          <SupervisorPrompt reason={t("pos.creditSupervisorReason")} onGrant={setGrant} />
        </>
      )}
      {grant && <GrantLine grant={grant} />}
      <button type="button" data-testid="pos-pay-credit" disabled={disabled || (!!customer && needsGrant)} onClick={() => void pay()}>
        {t("pos.payCredit")}
      </button>
      <ErrorLine failure={failure} />
    </fieldset>
  );
}
