// The sales invoice arithmetic the editor previews before the server keeps
// the document: the line as the server prices it (in doubles, rounded to six
// places half away from zero after each step), and the invoice totals summed
// in millionths as the server's fixed-point type sums them.

export const round6 = (v: number) => (v < 0 ? -Math.round(-v * 1e6) : Math.round(v * 1e6)) / 1e6;

export interface LineInput {
  qty: number;
  unitPrice: number;
  discountPercent: number;
  discountAmount: number;
  taxPercent: number;
  conversionRate: number;
}

export interface LineAmounts {
  qtyBase: number;
  discount: number;
  tax: number;
  beforeTax: number;
  lineTotal: number;
}

export type Priced = { ok: LineAmounts; error?: undefined } | { ok?: undefined; error: string };

// One line; the refusals in the order the server tests them.
export function lineAmounts(l: LineInput, taxInclusive: boolean): Priced {
  // Numbers reach the server rounded to six places.
  const qty = round6(l.qty);
  const unitPrice = round6(l.unitPrice);
  const discountPercent = round6(l.discountPercent);
  const discountAmount = round6(l.discountAmount);
  const taxPercent = round6(l.taxPercent);
  const rate = round6(l.conversionRate);
  if (!(qty > 0)) return { error: "invalidQty" };
  if (!(rate > 0)) return { error: "invalidConversionRate" };
  if (!(unitPrice >= 0) || !(discountPercent >= 0) || !(discountAmount >= 0) || !(taxPercent >= 0)) return { error: "negativeNotAllowed" };
  if (discountPercent > 100) return { error: "invalidDiscountPercent" };
  const gross = round6(unitPrice * qty);
  const discount = discountPercent > 0 ? round6((discountPercent * gross) / 100) : discountAmount;
  if (discount > gross) return { error: "discountExceedsGross" };
  const net = Math.max(0, round6(gross - discount));
  let beforeTax: number, tax: number;
  if (taxInclusive) {
    beforeTax = taxPercent > 0 ? round6(net / (1 + taxPercent / 100)) : net;
    tax = round6(net - beforeTax);
  } else {
    beforeTax = net;
    tax = round6((taxPercent * net) / 100);
  }
  return { ok: { qtyBase: round6(rate * qty), discount, tax, beforeTax, lineTotal: round6(beforeTax + tax) } };
}

export interface Totals {
  subtotal: number;
  discountTotal: number;
  taxTotal: number;
  netTotal: number;
}

export interface TotalsResult {
  totals: Totals;
  // The first line the server would refuse, and why.
  error?: { line: number; code: string };
}

const micros = (v: number) => BigInt(Math.round(v * 1e6));
const fromMicros = (m: bigint) => Number(m) / 1e6;

// a × b / c in millionths, rounded once, half away from zero.
function mulDiv(a: bigint, b: bigint, c: bigint): bigint {
  const n = a * b;
  let q = n / c;
  const r = n % c;
  const abs = (x: bigint) => (x < 0n ? -x : x);
  if (abs(r) * 2n >= abs(c)) q += n < 0n !== c < 0n ? -1n : 1n;
  return q;
}

// The invoice totals of its lines and the discount on the whole invoice,
// which comes off the amount with tax and takes its share of the tax along.
export function invoiceTotals(lines: LineInput[], invoiceDiscount: number, taxInclusive: boolean): TotalsResult {
  let sub = 0n,
    disc = 0n,
    tax = 0n,
    net = 0n;
  let error: TotalsResult["error"];
  lines.forEach((l, i) => {
    const priced = lineAmounts(l, taxInclusive);
    if (!priced.ok) {
      error ??= { line: i, code: priced.error };
      return;
    }
    sub += mulDiv(micros(round6(l.qty)), micros(round6(l.unitPrice)), 1_000_000n);
    disc += micros(priced.ok.discount);
    tax += micros(priced.ok.tax);
    net += micros(priced.ok.lineTotal);
  });
  let d = invoiceDiscount > 0 ? micros(round6(invoiceDiscount)) : 0n;
  if (d > net) d = net;
  if (d > 0n) {
    const share = net > 0n ? mulDiv(d, tax, net) : 0n;
    disc += d;
    tax -= share < tax ? share : tax;
    net -= d;
  }
  return { totals: { subtotal: fromMicros(sub), discountTotal: fromMicros(disc), taxTotal: fromMicros(tax), netTotal: fromMicros(net) }, error };
}
