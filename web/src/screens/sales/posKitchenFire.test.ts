import { afterEach, describe, expect, it, vi } from "vitest";
import { saveSession } from "../../api/session";
import { Call, installFetch, json } from "../../../test/fetch";
import { fireInvoice, fireModes, invoiceWriteOf, lineSent, sentMeta, unsentLines } from "./posKitchenFire";
import { parkSale } from "./posOpenOrders";

afterEach(() => vi.unstubAllGlobals());

describe("the kitchen mark of a sale line", () => {
  it.each([
    ["no meta, no notes", "", "", false],
    ["the meta's flag", '{"kitchenSent":true}', "", true],
    ["a flag that is not true", '{"kitchenSent":"yes"}', "", false],
    ["the notes' word in capitals", "", "بدون بصل [KITCHEN:SENT]", true],
    ["a meta that is not JSON falls back to the notes", "{broken", "[kitchen:sent]", true],
  ])("%s", (_, meta, notes, sent) => {
    expect(lineSent(meta, notes)).toBe(sent);
  });

  it("marks a line keeping what its meta held, and a line no kitchen makes says so", () => {
    expect(JSON.parse(sentMeta('{"coupon":"X"}'))).toEqual({ coupon: "X", kitchenSent: true });
    expect(JSON.parse(sentMeta("", true))).toEqual({ kitchenSent: true, noKitchen: true });
    expect(lineSent(sentMeta(""), "")).toBe(true);
  });
});

const invoice = {
  id: 40,
  branchId: 2,
  currencyId: 1,
  warehouseId: 5,
  posCashSessionId: 9,
  salesChannel: "POS",
  payLines: [{ id: 1, amount: 10 }],
  lines: [
    { id: 101, lineKind: "Item", sourceId: 7, txt: "مشويات", qty: 2, unitPrice: 100, posMeta: "", notes: "", sortOrder: 0 },
    { id: 102, lineKind: "Item", sourceId: 8, txt: "عصير", qty: 1, unitPrice: 20, posMeta: '{"kitchenSent":true}', notes: "", sortOrder: 1 },
    { id: 103, lineKind: "Item", sourceId: 9, txt: "سلطة", qty: 1, unitPrice: 15, posMeta: "", notes: "بدون ملح", sortOrder: 2 },
    { id: 104, lineKind: "DeliveryFee", sourceId: null, qty: 1, unitPrice: 5, posMeta: "", notes: "", sortOrder: 3 },
  ],
};

describe("firing a parked sale", () => {
  it("writes the draft back as it is under its line ids, with no payment", () => {
    const w = invoiceWriteOf(invoice);
    expect(w.payLines).toEqual([]);
    expect((w.lines as { id: number }[]).map((l) => l.id)).toEqual([101, 102, 103, 104]);
    expect(w).toMatchObject({ branchId: 2, warehouseId: 5, posCashSessionId: 9, salesChannel: "POS" });
  });

  it("sends only the chosen unsent item lines in one request: the server marks them and flags the check", async () => {
    saveSession({
      token: "t",
      expiresInSeconds: 0,
      user: { id: 3, username: "c", fullName: "c", role: "", roleId: 2, permission: "", permissionId: null, branch: "", branchId: 2, department: "", departmentId: null, employeeId: null, fullAccess: true, permissionTokens: [] },
    });
    const calls = installFetch((c: Call) =>
      c.url.endsWith("/v1/pos/production/fire") ? json(201, { status: "ok", item: { id: 5, activeOrderId: 61, checkNo: 3, fulfillment: "DineIn", tickets: [] } }) : json(200, { status: "ok", item: { ...invoice, id: 40 } }),
    );
    const r = await fireInvoice({ sessionId: 9, activeOrderId: null, diningTableId: 12, guests: 2, tableLabel: "طاولة 1", fulfillment: "Immediate" }, invoice, (l) => l.id !== 103);
    expect("batch" in r && r.batch.activeOrderId).toBe(61);
    expect(calls.map((c) => [c.method, new URL(c.url).pathname])).toEqual([["POST", "/api/v1/pos/production/fire"]]);
    const fire = JSON.parse(calls[0].body);
    expect(fire).toMatchObject({ salesInvoiceId: 40, sessionId: 9, diningTableId: 12, guests: 2, fulfillment: "DineIn" });
    expect(fire.commandKey).toMatch(/^fire-/);
    expect(fire.lines).toEqual([{ itemId: 7, salesInvoiceLineId: 101, itemTxt: "مشويات", qty: 2, modifiersTxt: "" }]);
  });

  it("fires nothing when every line was sent", async () => {
    const calls = installFetch(() => json(200, {}));
    const r = await fireInvoice({ sessionId: 9, activeOrderId: 61, diningTableId: null, guests: 0, tableLabel: "", fulfillment: "Pickup" }, invoice, (l) => l.id === 102);
    expect("failure" in r && r.failure.code).toBe("nothingToFire");
    expect(calls).toEqual([]);
  });
});

describe("what a fire offers", () => {
  it("offers the unsent item lines only, and the modes the place allows", () => {
    expect(unsentLines(invoice).map((l) => l.id)).toEqual([101, 103]);
    expect(fireModes(true)).toEqual(["DineIn"]);
    expect(fireModes(false)).toEqual(["Immediate", "Pickup", "Delivery"]);
  });
});

const signIn = () =>
  saveSession({
    token: "t",
    expiresInSeconds: 0,
    user: { id: 3, username: "c", fullName: "c", role: "", roleId: 2, permission: "", permissionId: null, branch: "", branchId: 2, department: "", departmentId: null, employeeId: null, fullAccess: true, permissionTokens: [] },
  });

describe("parking a sale at a table", () => {
  const session = { id: 9, branchId: 2 };
  const place = { atTable: true, tableId: 12, label: "طاولة 1", guests: 2 };
  const draft = { branchId: 2, lines: [] };
  const route = (c: Call) => `${c.method} ${new URL(c.url).pathname}`;

  it("seats the table's visit, parks the order, then makes it the visit's check", async () => {
    signIn();
    const calls = installFetch((c: Call) => {
      switch (route(c)) {
        case "POST /api/v1/dining-visits":
          return json(201, { status: "ok", item: { id: 30, checks: [{ id: 5, kitchenStatus: "Served", salesInvoiceId: 1 }] } });
        case "POST /api/v1/sales-invoices":
          return json(201, { status: "ok", item: { id: 40 } });
        case "POST /api/v1/pos/active-orders":
          return json(201, { status: "ok", item: { id: 61, visitId: null } });
        default:
          return json(200, { status: "ok", id: 61, visitId: 30, checkNo: 2 });
      }
    });
    const r = await parkSale(session, draft, place, null);
    expect("order" in r && r.order).toMatchObject({ id: 61, visitId: 30, checkNo: 2 });
    expect(calls.map(route)).toEqual(["POST /api/v1/dining-visits", "POST /api/v1/sales-invoices", "POST /api/v1/pos/active-orders", "POST /api/v1/pos/checks/61/transfer"]);
    expect(JSON.parse(calls[0].body)).toEqual({ diningTableId: 12, sessionId: 9, guests: 2, tableLabel: "طاولة 1" });
    expect(JSON.parse(calls[3].body)).toEqual({ toVisitId: 30 });
  });

  it("writes nothing when the table's open check bills another sale", async () => {
    signIn();
    const calls = installFetch(() => json(201, { status: "ok", item: { id: 30, checks: [{ id: 5, kitchenStatus: "Sent", salesInvoiceId: 1 }] } }));
    const r = await parkSale(session, draft, place, null);
    expect("failure" in r && !("order" in r) && r.failure.code).toBe("tableHasOpenCheck");
    expect(calls.map(route)).toEqual(["POST /api/v1/dining-visits"]);
  });

  it("parks a check again without seating it anew, and a counter order with no visit", async () => {
    signIn();
    const calls = installFetch(() => json(200, { status: "ok", item: { id: 61, visitId: 30 } }));
    await parkSale(session, draft, place, { order: { id: 61, visitId: 30, diningTableId: 12 }, invoice: { id: 40 } });
    await parkSale(session, draft, { atTable: false, tableId: 0, label: "", guests: 0 }, null);
    expect(calls.map(route)).toEqual(["PUT /api/v1/sales-invoices/40", "POST /api/v1/pos/active-orders", "POST /api/v1/sales-invoices", "POST /api/v1/pos/active-orders"]);
  });
});
