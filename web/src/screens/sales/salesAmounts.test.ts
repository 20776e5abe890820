import { describe, expect, it } from "vitest";
import { invoiceTotals, LineInput, lineAmounts, round6 } from "./salesAmounts";

const line = (qty: number, unitPrice: number, more: Partial<LineInput> = {}): LineInput => ({
  qty,
  unitPrice,
  discountPercent: 0,
  discountAmount: 0,
  taxPercent: 0,
  conversionRate: 1,
  ...more,
});

// The server's worked values of the sales invoice line and its totals.
describe("sales invoice preview", () => {
  const lines: { what: string; l: LineInput; inclusive: boolean; want: string | [number, number, number, number, number] }[] = [
    // [qtyBase, discount, tax, beforeTax, lineTotal]
    { what: "3 × 10 less 10 %, 15 % on top", l: line(3, 10, { discountPercent: 10, taxPercent: 15 }), inclusive: false, want: [3, 3, 4.05, 27, 31.05] },
    { what: "the same with tax in the price", l: line(3, 10, { discountPercent: 10, taxPercent: 15 }), inclusive: true, want: [3, 3, 3.521739, 23.478261, 27] },
    { what: "a conversion rate of 12", l: line(3, 10, { discountPercent: 10, taxPercent: 15, conversionRate: 12 }), inclusive: false, want: [36, 3, 4.05, 27, 31.05] },
    { what: "percent 100 leaves nothing", l: line(2, 5, { discountPercent: 100, taxPercent: 15 }), inclusive: false, want: [2, 10, 0, 0, 0] },
    { what: "percent wins over amount", l: line(1, 100, { discountPercent: 10, discountAmount: 50 }), inclusive: false, want: [1, 10, 0, 90, 90] },
    { what: "amount equal to gross", l: line(2, 5, { discountAmount: 10, taxPercent: 15 }), inclusive: false, want: [2, 10, 0, 0, 0] },
    { what: "a price rounded to six places on entry", l: line(3, 0.3333333), inclusive: false, want: [3, 0, 0, 0.999999, 0.999999] },
    { what: "a price sent with seven places", l: line(3, 1.2345678), inclusive: false, want: [3, 0, 0, 3.703704, 3.703704] },
    { what: "amount 12.5 on a gross of 10", l: line(1, 10, { discountAmount: 12.5 }), inclusive: false, want: "discountExceedsGross" },
    { what: "amount above gross", l: line(2, 5, { discountAmount: 10.5 }), inclusive: false, want: "discountExceedsGross" },
    { what: "zero quantity before a negative price", l: line(0, -1, { discountPercent: 200, conversionRate: 0 }), inclusive: false, want: "invalidQty" },
    { what: "zero rate before a negative price", l: line(1, -1, { conversionRate: 0 }), inclusive: false, want: "invalidConversionRate" },
    { what: "negative tax", l: line(1, 1, { taxPercent: -1 }), inclusive: false, want: "negativeNotAllowed" },
    { what: "percent above 100", l: line(1, 1, { discountPercent: 100.5 }), inclusive: false, want: "invalidDiscountPercent" },
    { what: "a quantity that is not a number", l: line(NaN, 1), inclusive: false, want: "invalidQty" },
  ];
  it.each(lines)("line: $what", ({ l, inclusive, want }) => {
    const got = lineAmounts(l, inclusive);
    if (typeof want === "string") return expect(got.error).toBe(want);
    expect(got.error).toBeUndefined();
    expect(got.ok && [got.ok.qtyBase, got.ok.discount, got.ok.tax, got.ok.beforeTax, got.ok.lineTotal]).toEqual(want);
  });

  const taxed = line(1, 100, { taxPercent: 15 });
  const totals: { what: string; lines: LineInput[]; discount: number; want: [number, number, number, number] }[] = [
    // [subtotal, discountTotal, taxTotal, netTotal]
    { what: "one cash sale of 31.05", lines: [line(3, 10, { discountPercent: 10, taxPercent: 15 })], discount: 0, want: [30, 3, 4.05, 31.05] },
    { what: "invoice discount 23 on 230 takes its tax share", lines: [taxed, taxed], discount: 23, want: [200, 23, 27, 207] },
    { what: "a discount above the net is cut to it", lines: [line(3, 10, { discountPercent: 10, taxPercent: 15 })], discount: 500, want: [30, 34.05, 0, 0] },
    { what: "0.1 + 0.2 + 0.3 sums to 0.6 exactly", lines: [line(1, 0.1), line(1, 0.2), line(1, 0.3)], discount: 0, want: [0.6, 0, 0, 0.6] },
    { what: "a share of the tax rounded once", lines: [line(3, 3.33, { taxPercent: 15 })], discount: 1, want: [9.99, 1, 1.368065, 10.4885] },
  ];
  it.each(totals)("totals: $what", ({ lines: ls, discount, want }) => {
    const { totals: t, error } = invoiceTotals(ls, discount, false);
    expect(error).toBeUndefined();
    expect([t.subtotal, t.discountTotal, t.taxTotal, t.netTotal]).toEqual(want);
  });

  it("names the first line the server would refuse and still totals the others", () => {
    const { totals: t, error } = invoiceTotals([line(1, 5), line(0, 5), line(1, 10, { discountAmount: 12 })], 0, false);
    expect(error).toEqual({ line: 1, code: "invalidQty" });
    expect(t.netTotal).toBe(5);
  });

  it("rounds halves away from zero", () => {
    expect([round6(0.0000005), round6(-0.0000005), round6(0.0000004)]).toEqual([0.000001, -0.000001, 0]);
  });
});
