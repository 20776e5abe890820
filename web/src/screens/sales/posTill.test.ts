import { describe, expect, it } from "vitest";
import { ar } from "../../i18n/messages";
import { appliedFlags, couponMeta, lineDiscounts, parkedCoupon, previewBody, Switches } from "./posPricing";
import { cartLinesOf, orderBody, placeOf } from "./posOpenOrders";

const on: Switches = { applyHappy: true, applyMixMatch: true, applyBxgy: false, applyLoyalty: true };

describe("the till's pricing request", () => {
  it("asks for every line rounded to six places, with the switches, the coupon and the branch", () => {
    const body = previewBody(
      [
        { itemId: 4, qty: 2.0000004, unitPrice: 1.2345678 },
        { itemId: 9, qty: 0, unitPrice: 0 },
      ],
      on,
      "GC10",
      3,
    );
    expect(body).toEqual({
      lines: [
        { itemId: 4, qty: 2, unitPrice: 1.234568, discountPercent: 0 },
        { itemId: 9, qty: 0, unitPrice: 0, discountPercent: 0 },
      ],
      couponCode: "GC10",
      branchId: 3,
      applyHappy: true,
      applyMixMatch: true,
      applyBxgy: false,
      applyLoyalty: true,
    });
    // No branch of its own: the server takes the signed-in user's.
    expect(previewBody([], on, "", 0)?.branchId).toBeNull();
  });

  it.each([
    ["an unreadable quantity", NaN, 1],
    ["a negative quantity", -1, 1],
    ["a negative price", 1, -0.5],
  ])("asks nothing for %s", (_, qty, unitPrice) => {
    expect(
      previewBody(
        [
          { itemId: 1, qty: 1, unitPrice: 1 },
          { itemId: 2, qty, unitPrice },
        ],
        on,
        "",
        1,
      ),
    ).toBeNull();
  });

  it("takes each line's discount in the order asked, and nothing for a line the reply leaves out or garbles", () => {
    const reply = {
      lines: [
        { discountPercent: 25, discountAmount: 5 },
        { discountPercent: "x", discountAmount: -2 },
        { discountPercent: 28.5714286, discountAmount: 6.0000004 },
      ],
    };
    expect(lineDiscounts(4, reply)).toEqual([
      { discountPercent: 25, discountAmount: 5 },
      { discountPercent: 0, discountAmount: 0 },
      { discountPercent: 28.571429, discountAmount: 6 },
      { discountPercent: 0, discountAmount: 0 },
    ]);
    expect(lineDiscounts(1, {})).toEqual([{ discountPercent: 0, discountAmount: 0 }]);
  });

  it("reads the applied promotions as flags that are on only when the reply says true", () => {
    expect(appliedFlags({ applied: { happy: true, mixMatch: "true", coupon: true, exclusive: false } })).toEqual({
      happy: true,
      mixMatch: false,
      bxgy: false,
      coupon: true,
      loyalty: false,
      exclusive: false,
    });
  });
});

describe("parking and resuming an order", () => {
  it("keeps the coupon on the parked invoice and takes it back, and reads none from other notes", () => {
    expect(parkedCoupon({ posMeta: couponMeta(" GC10 ") })).toEqual({ code: "GC10" });
    expect(couponMeta("  ")).toBe("");
    for (const posMeta of ["", "not json", "null", '{"couponCode":7}', '{"couponCode":"  "}', undefined]) expect(parkedCoupon({ posMeta })).toBeNull();
  });

  const session = { id: 12 };
  it.each([
    ["a counter sale", { atTable: false, tableId: 7, label: "x", guests: 3 }, null, { sessionId: 12, diningTableId: null, tableLabel: "", guests: 0, salesInvoiceId: 40, kitchenStatus: "", fulfillment: "" }],
    ["a table without a label", { atTable: true, tableId: 5, label: " ", guests: -2 }, null, { sessionId: 12, diningTableId: 5, tableLabel: `${ar["pos.table"]} 5`, guests: 0, salesInvoiceId: 40, kitchenStatus: "", fulfillment: "" }],
    [
      "a resumed order parked again",
      { atTable: true, tableId: 5, label: "الشرفة", guests: 4 },
      { id: 8, kitchenStatus: "Sent", diningTableId: 5 },
      { id: 8, sessionId: 12, diningTableId: 5, tableLabel: "الشرفة", guests: 4, salesInvoiceId: 40, kitchenStatus: "Sent", fulfillment: "" },
    ],
  ])("writes the whole order for %s", (_, place, order, want) => {
    expect(orderBody(session, place, 40, order)).toEqual(want);
  });

  it("keeps a resumed order's place", () => {
    expect(placeOf({ diningTableId: 3, tableLabel: "T3", guests: 2 })).toEqual({ atTable: true, tableId: 3, label: "T3", guests: 2 });
    expect(placeOf({ diningTableId: null, tableLabel: "", guests: null })).toEqual({ atTable: false, tableId: 0, label: "", guests: 0 });
  });

  it("gives back the parked invoice's item lines in their order, as the catalogue gave them", () => {
    const invoice = {
      lines: [
        { lineKind: "Item", sourceId: 2, code: "B", txt: "ب", unitTxt: "علبة", conversionRate: 6, qty: 1.5, unitPrice: 4, taxId: 3, taxPercent: 15, sortOrder: 2, discountAmount: 1 },
        { lineKind: "ManualCharge", sourceId: null, txt: "خدمة", qty: 1, unitPrice: 5, sortOrder: 0 },
        { lineKind: "Item", sourceId: 1, code: "A", txt: "أ", unitTxt: "", conversionRate: 0, qty: 3, unitPrice: 10, taxId: null, taxPercent: 0, sortOrder: 1 },
      ],
    };
    expect(cartLinesOf(invoice)).toEqual([
      { entry: { id: 1, code: "A", txt: "أ", itemUnitId: null, unitTxt: "", conversionRate: 1, salePrice: 10, taxId: null, taxPercent: 0, onHandQty: 0 }, qty: "3" },
      { entry: { id: 2, code: "B", txt: "ب", itemUnitId: null, unitTxt: "علبة", conversionRate: 6, salePrice: 4, taxId: 3, taxPercent: 15, onHandQty: 0 }, qty: "1.5" },
    ]);
    expect(cartLinesOf({})).toEqual([]);
  });
});
