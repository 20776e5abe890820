import { useEffect, useMemo, useState } from "react";
import { POS_PRICING_CODES } from "../../i18n/posOrderMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Row, screenMessageKey } from "../ListScreen";
import { money } from "../documentInputs";
import { round6 } from "./salesAmounts";
import { SalesFailure, salesCall } from "./salesCatalog";

// The till's pricing: the server works out what the campaigns and the
// coupon take off each line, and the till books exactly those amounts.

const PREVIEW = "/v1/pos/pricing/preview";
const VALIDATE = "/v1/pos/coupons/validate";
// A pause after typing before the cart is priced again.
const PRICE_AFTER_MS = 200;

export interface PricingLine {
  itemId: number;
  qty: number;
  unitPrice: number;
}

export interface Switches {
  applyHappy: boolean;
  applyMixMatch: boolean;
  applyBxgy: boolean;
  applyLoyalty: boolean;
}
export const SWITCHES: (keyof Switches)[] = ["applyHappy", "applyMixMatch", "applyBxgy", "applyLoyalty"];
const ALL_ON: Switches = { applyHappy: true, applyMixMatch: true, applyBxgy: true, applyLoyalty: true };

export interface LineDiscount {
  discountPercent: number;
  discountAmount: number;
}

export interface Applied {
  happy: boolean;
  mixMatch: boolean;
  bxgy: boolean;
  coupon: boolean;
  loyalty: boolean;
  exclusive: boolean;
}
const APPLIED: (keyof Applied)[] = ["happy", "mixMatch", "bxgy", "coupon", "loyalty", "exclusive"];

// The preview's body, or null while a line cannot be priced (the cart's own
// checks name the fault).
export function previewBody(lines: PricingLine[], switches: Switches, couponCode: string, branchId: number): Row | null {
  if (lines.some((l) => !Number.isFinite(l.qty) || !Number.isFinite(l.unitPrice) || l.qty < 0 || l.unitPrice < 0)) return null;
  return {
    lines: lines.map((l) => ({ itemId: l.itemId, qty: round6(l.qty), unitPrice: round6(l.unitPrice), discountPercent: 0 })),
    couponCode,
    branchId: branchId > 0 ? branchId : null,
    ...switches,
  };
}

// The reply's discount of each asked line, in the order asked; a line the
// reply leaves out takes nothing off.
export function lineDiscounts(count: number, reply: Row): LineDiscount[] {
  const got = Array.isArray(reply.lines) ? (reply.lines as Row[]) : [];
  const n = (v: unknown) => (Number.isFinite(Number(v)) && Number(v) > 0 ? round6(Number(v)) : 0);
  return Array.from({ length: count }, (_, i) => ({ discountPercent: n(got[i]?.discountPercent), discountAmount: n(got[i]?.discountAmount) }));
}

export function appliedFlags(reply: Row): Applied {
  const a = (reply.applied as Row) ?? {};
  return Object.fromEntries(APPLIED.map((k) => [k, a[k] === true])) as unknown as Applied;
}

// The invoice's note of its coupon, which the post redeems.
export const couponMeta = (code: string) => (code.trim() ? JSON.stringify({ couponCode: code.trim() }) : "");

// The coupon a parked invoice carries, taken back with it.
export function parkedCoupon(invoice: Row): Row | null {
  try {
    const meta = JSON.parse(String(invoice.posMeta ?? "")) as Row | null;
    const code = typeof meta?.couponCode === "string" ? meta.couponCode.trim() : "";
    return code ? { code } : null;
  } catch {
    return null;
  }
}

export interface Pricing {
  // The discounts of the cart as it stands, null until they are known.
  discounts: LineDiscount[] | null;
  applied: Applied | null;
  failure: SalesFailure | null;
  switches: Switches;
  setSwitches: (s: Switches) => void;
  coupon: Row | null;
  setCoupon: (c: Row | null) => void;
}

const pricingFailure = (f: SalesFailure): SalesFailure => ({ ...f, text: t(screenMessageKey(f.code, POS_PRICING_CODES)) });

// The cart priced again on each change; a reply for a cart that has changed
// since is dropped, so the discounts always belong to the lines shown.
export function usePosPricing(lines: PricingLine[], branchId: number): Pricing {
  const [switches, setSwitches] = useState<Switches>(ALL_ON);
  const [coupon, setCoupon] = useState<Row | null>(null);
  const code = String(coupon?.code ?? "");
  const body = useMemo(() => previewBody(lines, switches, code, branchId), [lines, switches, code, branchId]);
  const key = body ? JSON.stringify(body) : "";
  // With every family off and no coupon nothing can come off: no need to ask.
  const unpriced = lines.length === 0 || (!code && SWITCHES.every((k) => !switches[k]));
  const [priced, setPriced] = useState<{ key: string; discounts: LineDiscount[]; applied: Applied } | null>(null);
  const [failed, setFailed] = useState<{ key: string; failure: SalesFailure } | null>(null);
  useEffect(() => {
    if (!body || unpriced) return;
    let live = true;
    const timer = setTimeout(async () => {
      const r = await salesCall(PREVIEW, { method: "POST", body: key });
      if (!live) return;
      if ("failure" in r) return setFailed({ key, failure: pricingFailure(r.failure) });
      setPriced({ key, discounts: lineDiscounts(lines.length, r.body), applied: appliedFlags(r.body) });
    }, PRICE_AFTER_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [key]);
  const current = priced && priced.key === key ? priced : null;
  return {
    discounts: unpriced ? (body ? lines.map(() => ({ discountPercent: 0, discountAmount: 0 })) : null) : (current?.discounts ?? null),
    applied: unpriced ? null : (current?.applied ?? null),
    failure: !unpriced && failed && failed.key === key ? failed.failure : null,
    switches,
    setSwitches,
    coupon,
    setCoupon,
  };
}

// The coupon typed at the till, checked before the cart is priced with it.
function CouponField({ coupon, onCoupon }: { coupon: Row | null; onCoupon: (c: Row | null) => void }) {
  const [code, setCode] = useState("");
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [busy, setBusy] = useState(false);
  async function apply() {
    setBusy(true);
    setFailure(null);
    const r = await salesCall(VALIDATE, { method: "POST", body: JSON.stringify({ code }) });
    setBusy(false);
    if ("failure" in r) return setFailure(pricingFailure(r.failure));
    onCoupon((r.body.item as Row) ?? null);
    setCode("");
  }
  if (coupon)
    return (
      <div className="field-row" data-testid="pos-coupon" data-code={String(coupon.code ?? "")}>
        <span>
          {t("pos.coupon")}: <output data-testid="pos-coupon-code">{String(coupon.code ?? "")}</output> · {t(`pos.couponKind.${String(coupon.kind ?? "Discount")}`)}
          {Number(coupon.percent) > 0 && ` · ${Number(coupon.percent)}%`}
          {Number(coupon.amount) > 0 && ` · ${money(coupon.amount)}`}
          {coupon.exclusive === true && ` · ${t("pos.applied.exclusive")}`}
        </span>
        <button type="button" className="secondary" data-testid="pos-coupon-remove" onClick={() => onCoupon(null)}>
          {t("pos.couponRemove")}
        </button>
      </div>
    );
  return (
    <div className="field-row" data-testid="pos-coupon">
      <label className="field">
        <span>{t("pos.coupon")}</span>
        <input name="couponCode" autoComplete="off" value={code} onChange={(e) => setCode(e.target.value)} />
      </label>
      <button type="button" className="secondary" data-testid="pos-coupon-apply" disabled={busy || code.trim() === ""} onClick={() => void apply()}>
        {t("pos.couponApply")}
      </button>
      <ErrorLine failure={failure} />
    </div>
  );
}

// The switches of the promotion families, the coupon, what applied and the
// discount of the whole cart.
export function PosPricingPane({ pricing, discount, hasLines }: { pricing: Pricing; discount: number; hasLines: boolean }) {
  const { switches, setSwitches, applied } = pricing;
  const label: Record<keyof Switches, string> = { applyHappy: "pos.apply.happy", applyMixMatch: "pos.apply.mixMatch", applyBxgy: "pos.apply.bxgy", applyLoyalty: "pos.apply.loyalty" };
  const appliedLabel: Record<keyof Applied, string> = {
    happy: label.applyHappy,
    mixMatch: label.applyMixMatch,
    bxgy: label.applyBxgy,
    loyalty: label.applyLoyalty,
    coupon: "pos.applied.coupon",
    exclusive: "pos.applied.exclusive",
  };
  const shown = applied ? APPLIED.filter((k) => applied[k]) : [];
  return (
    <fieldset className="field-row" data-testid="pos-pricing">
      <legend>{t("pos.pricing")}</legend>
      {SWITCHES.map((s) => (
        <label key={s} className="check">
          <input type="checkbox" name={s} checked={switches[s]} onChange={(e) => setSwitches({ ...switches, [s]: e.target.checked })} />
          <span>{t(label[s])}</span>
        </label>
      ))}
      <CouponField coupon={pricing.coupon} onCoupon={pricing.setCoupon} />
      <span className="field">
        <span>{t("pos.discount")}</span>
        <output data-testid="pos-discount" data-value={pricing.discounts ? String(discount) : ""}>
          {pricing.discounts ? money(discount) : "—"}
        </output>
      </span>
      {hasLines && !pricing.discounts && !pricing.failure && <span data-testid="pos-pricing-pending">{t("pos.pricing.pending")}</span>}
      {shown.length > 0 && (
        <span data-testid="pos-applied" data-applied={shown.join(" ")}>
          {t("pos.applied")}: {shown.map((k) => t(appliedLabel[k])).join(" · ")}
        </span>
      )}
      <ErrorLine failure={pricing.failure} />
    </fieldset>
  );
}
