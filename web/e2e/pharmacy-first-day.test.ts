// A pharmacy's first day on a fresh installation, in the browser, in
// Arabic: the real onboarding with the pharmacy activity and its
// operational defaults; the owner makes a taxed medicine with stock, a
// second warehouse and a customer with a credit limit on their screens; the
// pharmacy's cashier (the seeded role only) sells for cash with the amount
// handed over and its change, sees each line's tax and the total tax, sells
// on the customer's credit, meets no kitchen or table control, closes the
// browser without leaving the register and enters it again from a new one
// (the gate showing the session's warehouse), and the till's sale is
// returned with its customer and tax; the trial balance is the hand sums.
import { afterAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { Browser, openBrowser, signedInPage } from "./support";
import { freshDay, newRecord, onboard, openEntry as open, pick, screenOf, slow, userInRole } from "./firstDay";
import { ar } from "../src/i18n/messages";

const COMPANY = "صيدلية الشفاء";
const DRUG = "بنادول أقراص";
const CUSTOMER = "مؤسسة النور";
const BRANCH_STORE = "مخزن الفرع";
const TILL = ["sales", "sales-invoices"];

const value = (l: Locator) => l.getAttribute("data-value");
const lineRows = (cart: Locator) => cart.locator("[data-testid=pos-lines] tbody tr");

async function addDrug(cart: Locator, qty: string) {
  const before = await lineRows(cart).count();
  await cart.locator("[name=catalogSearch]").fill("بنادول");
  await cart
    .getByTestId("catalog-list")
    .getByRole("button", { name: new RegExp(DRUG) })
    .first()
    .click();
  await expect.poll(() => lineRows(cart).count(), slow).toBe(before + 1);
  await lineRows(cart).nth(before).locator("[name=qty]").fill(qty);
}

// The gate's warehouse picked by name, then the seeded register and shift.
async function fillGate(gate: Locator, typed: string, warehouse: string) {
  await pick(gate, "warehouseId", typed, warehouse);
  await pick(gate, "bankAccountId", "الخزنة", "الخزنة الرئيسية");
  const shift = gate.locator("[name=workShiftId] option", { hasText: "الوردية" }).first();
  await shift.waitFor({ state: "attached", ...slow });
  await gate.locator("[name=workShiftId]").selectOption({ label: String(await shift.textContent()) });
}

// The till's gate: the seeded register, warehouse and shift picked by name.
async function openTill(page: Page): Promise<Locator> {
  const screen = await open(page, TILL, "sales-pos");
  const gate = screen.getByTestId("pos-gate");
  expect(await gate.locator("[name=profile]").inputValue()).toBe("Pharmacy");
  // The warehouse before the register: an open register's session then
  // sets its own.
  await fillGate(gate, "المخزن", "المخزن الرئيسي");
  await gate.getByTestId("pos-open").click();
  await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Open");
  return screen;
}

// Neither the kitchen nor a table is offered at a pharmacy's till.
async function noKitchenOrTables(cart: Locator) {
  for (const id of ["pos-fire-bar", "pos-fire"]) expect(await cart.getByTestId(id).count()).toBe(0);
  expect(await cart.locator("[name=parkAt], [name=diningTableIdSearch], [name=fireLine]").count()).toBe(0);
  expect(await cart.getByText(ar["pos.fire"], { exact: true }).count()).toBe(0);
  expect(await cart.getByText(ar["pos.parkAt.table"], { exact: true }).count()).toBe(0);
}

describe("a pharmacy's first day in Arabic", () => {
  const day = freshDay();
  let owner: Page;
  let cashier: Page;
  // The cashier's own browser, and the new one he comes back in.
  let first: Browser | null = null;
  let second: Browser | null = null;
  afterAll(async () => {
    await first?.close().catch(() => {});
    await second?.close();
  });
  // Reads as the owner's own browser session: a second sign-in would end it.
  const asOwner = async (path: string) => {
    const token = await owner.evaluate(() => JSON.parse(sessionStorage.getItem("qorvan.auth.session") ?? "{}").token as string);
    const res = await fetch(`${day.server.base}${path}`, { headers: { Authorization: `Bearer ${token}` } });
    expect(res.ok, `${path}: ${res.status}`).toBe(true);
    return res.json();
  };
  const invoiceByNo = async (no: string) => {
    const list = await asOwner(`/v1/sales-invoices?search=${no}&page=1&pageSize=5`);
    const id = (list.items as { id: number; documentNo: string }[]).find((i) => i.documentNo === no)?.id;
    return (await asOwner(`/v1/sales-invoices/${id}`)).item;
  };

  it("onboards a pharmacy; the owner makes a taxed medicine with stock, a second warehouse and a customer with a credit limit", async () => {
    await onboard(day, { company: COMPANY, activity: "pharmacy", defaults: true });
    await userInRole(day, COMPANY, "كاشير صيدلية", "cashier", "سعاد الكاشيرة");
    owner = await signedInPage(day.browser, day.web.url, "owner", "owner-pass-1");
    await owner.setViewportSize({ width: 1366, height: 800 });
    await newRecord(await open(owner, ["inventory", "inventory-warehouses"], "warehouse-list"), async (e) => {
      await e.locator("[name=txt]").fill(BRANCH_STORE);
    });
    await newRecord(await open(owner, ["inventory", "inventory-items"], "item-list"), async (e) => {
      for (const [name, v] of Object.entries({ code: "PAN-1", txt: DRUG, unitUnitName: "علبة", unitSalePrice1: "12", openingQuantity: "40" })) await e.locator(`[name="${name}"]`).fill(v);
      await pick(e, "taxId", "مخرجات", "ضريبة مخرجات 15%");
      await pick(e, "defaultWarehouseId", "المخزن", "المخزن الرئيسي");
    });
    await newRecord(await open(owner, ["sales", "sales-customers"], "customer-list"), async (e) => {
      await e.locator("[name=txt]").fill(CUSTOMER);
      await e.locator("[name=creditLimit]").fill("1000");
    });
  }, 240_000);

  it("shows no kitchen or table control at the pharmacy's till, even to the owner who may fire elsewhere", async () => {
    const screen = await openTill(owner);
    const cart = screen.getByTestId("pos-cart");
    await addDrug(cart, "1");
    await noKitchenOrTables(cart);
    await lineRows(cart).first().getByRole("button", { name: ar["pos.remove"] }).click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(0);
    // The owner leaves the register to its cashier.
    await screen.getByTestId("pos-leave").click();
    await screen.getByTestId("pos-gate").waitFor(slow);
  }, 90_000);

  it("the cashier sells 2 × 12.00 for cash: each line's tax and the total tax shown, 50 handed over and 22.40 given back", async () => {
    first = await openBrowser(day.server.port);
    cashier = await signedInPage(first, day.web.url, "cashier", "cashier-pass-1");
    await cashier.setViewportSize({ width: 1366, height: 800 });
    const screen = await openTill(cashier);
    const cart = screen.getByTestId("pos-cart");
    await addDrug(cart, "2");
    await noKitchenOrTables(cart);
    await expect.poll(() => value(lineRows(cart).first().getByTestId("pos-line-tax")), slow).toBe("3.6");
    expect(await lineRows(cart).first().getByTestId("pos-line-tax").textContent()).toBe("3.60");
    expect(await value(cart.getByTestId("pos-tax-total"))).toBe("3.6");
    expect(await value(cart.getByTestId("pos-total"))).toBe("27.6");
    await cart.locator("[name=cashTendered]").fill("20");
    expect(await value(cart.getByTestId("pos-change"))).toBe("");
    await cart.getByTestId("pos-pay-cash").click();
    await expect.poll(() => cart.getByTestId("list-error").first().textContent(), slow).toContain(ar["pos.tenderedShort"]);
    await cart.locator("[name=cashTendered]").fill("50");
    await expect.poll(() => value(cart.getByTestId("pos-change")), slow).toBe("22.4");
    expect(await cart.getByTestId("pos-change").textContent()).toBe("22.40");
    await expect.poll(() => cart.getByTestId("pos-pay-cash").isEnabled(), slow).toBe(true);
    await cart.getByTestId("pos-pay-cash").click();
    await expect.poll(() => cart.getByTestId("pos-sold").textContent(), slow).toBe(ar["pos.sold"].replace("{no}", "SI-00001"));
    const sold = await invoiceByNo("SI-00001");
    expect(sold).toMatchObject({ status: "Posted", netTotal: 27.6, taxTotal: 3.6, paidTotal: 27.6, changeTotal: 22.4 });
    expect(sold.payLines.map((p: { amount: number; notes: string }) => [p.amount, p.notes])).toEqual([[27.6, "cashTendered:50.00"]]);
    expect(await cart.locator("[name=cashTendered]").inputValue()).toBe("");
  }, 120_000);

  it("sells 1 × 12.00 on the credit of a customer within his limit; beyond it, or to a customer without one, not on the cashier's word", async () => {
    const cart = screenOf(cashier, "sales-pos").getByTestId("pos-cart");
    const credit = cart.getByTestId("pos-credit");
    await addDrug(cart, "1");
    await credit.waitFor(slow);
    // The cash customer has no credit limit: a supervisor first.
    await pick(credit, "creditCustomerId", "نقدي", "عميل نقدي");
    await credit.getByTestId("pos-credit-needs-grant").waitFor(slow);
    expect(await credit.getByTestId("pos-supervisor-prompt").count()).toBe(1);
    expect(await credit.getByTestId("pos-pay-credit").isEnabled()).toBe(false);
    // 80 boxes, 1104.00, are above the 1000 the customer may owe.
    await pick(credit, "creditCustomerId", "النور", CUSTOMER);
    await lineRows(cart).first().locator("[name=qty]").fill("80");
    await expect.poll(() => value(cart.getByTestId("pos-total")), slow).toBe("1104");
    await expect.poll(() => credit.getByTestId("pos-pay-credit").isEnabled(), slow).toBe(true);
    await credit.getByTestId("pos-pay-credit").click();
    await expect.poll(() => cart.getByTestId("list-error").first().textContent(), slow).toContain("تجاوز العميل حد الائتمان");
    expect(await lineRows(cart).count()).toBe(1);
    await lineRows(cart).first().locator("[name=qty]").fill("1");
    await expect.poll(() => value(cart.getByTestId("pos-total")), slow).toBe("13.8");
    // A customer with a limit needs no supervisor.
    expect(await credit.getByTestId("pos-credit-needs-grant").count()).toBe(0);
    await expect.poll(() => credit.getByTestId("pos-pay-credit").isEnabled(), slow).toBe(true);
    await credit.getByTestId("pos-pay-credit").click();
    // The refused sale's draft took a number with it.
    await expect.poll(() => cart.getByTestId("pos-sold").textContent(), slow).toBe(ar["pos.sold"].replace("{no}", "SI-00003"));
    const sold = await invoiceByNo("SI-00003");
    expect(sold).toMatchObject({ status: "Posted", customerTxt: CUSTOMER, netTotal: 13.8, creditTotal: 13.8, paidTotal: 0 });
  }, 90_000);

  it("the cashier's browser closes without leaving; from a new browser he enters the register again, the gate on the session's warehouse", async () => {
    await first!.close();
    first = null;
    second = await openBrowser(day.server.port);
    const page = await signedInPage(second, day.web.url, "cashier", "cashier-pass-1");
    await page.setViewportSize({ width: 1366, height: 800 });
    const screen = await open(page, TILL, "sales-pos");
    const gate = screen.getByTestId("pos-gate");
    // Another warehouse first, then the open register: the gate names the
    // session's, and the session works in it.
    await fillGate(gate, "الفرع", BRANCH_STORE);
    const notice = gate.getByTestId("pos-session-warehouse");
    await notice.waitFor(slow);
    expect(await notice.textContent()).toBe(ar["pos.sessionWarehouse"].replace("{name}", "المخزن الرئيسي"));
    await gate.getByTestId("pos-open").click();
    await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Open");
    expect(await screen.getByTestId("pos-held").count()).toBe(0);
    // Kept for the next visit: the session's warehouse, not the one picked.
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("qorvan.pos.gate"))) ?? "{}").warehouse?.label).toContain("المخزن الرئيسي");
    // The session's warehouse has the stock the search finds.
    const cart = screen.getByTestId("pos-cart");
    await addDrug(cart, "1");
    await noKitchenOrTables(cart);
    await lineRows(cart).first().getByRole("button", { name: ar["pos.remove"] }).click();
    cashier = page;
  }, 120_000);

  it("returns one of the till's cash sale: the cash customer's, with its 15 % tax, posted", async () => {
    const screen = await open(owner, TILL, "sales-returns");
    await screen.locator("[data-testid=list-table], [data-testid=list-empty]").first().waitFor(slow);
    await screen.getByTestId("list-new").click();
    const editor = owner.getByTestId("credit-editor");
    const select = editor.locator("[name=originalSalesInvoiceId]");
    await expect.poll(() => select.locator("option", { hasText: "SI-00001" }).count(), slow).toBe(1);
    await select.selectOption({ label: String(await select.locator("option", { hasText: "SI-00001" }).textContent()) });
    const line = editor.locator("[data-testid=credit-lines] tbody tr[data-line='0']");
    await expect.poll(() => line.locator("[name=qty]").inputValue(), slow).toBe("2");
    await line.locator("[name=qty]").fill("1");
    await expect.poll(() => value(editor.getByTestId("credit-tax-total")), slow).toBe("1.8");
    expect(await editor.getByTestId("credit-editor-total").textContent()).toBe("13.80");
    await editor.getByTestId("credit-save").click();
    await editor.waitFor({ state: "detached", ...slow });
    const detail = owner.getByTestId("credit-detail");
    await expect.poll(() => detail.getByTestId("credit-status").textContent(), slow).toBe(ar["salesCredit.status.draft"]);
    await detail.getByTestId("credit-post").click();
    await expect.poll(() => detail.getByTestId("credit-status").textContent(), slow).toBe(ar["salesCredit.status.posted"]);
    expect(await detail.getByTestId("credit-total").textContent()).toBe("13.80");
    const returns = (await asOwner("/v1/sales-returns?page=1&pageSize=5")).items as { id: number }[];
    const stored = (await asOwner(`/v1/sales-returns/${returns[0].id}`)).item;
    const cash = ((await asOwner(`/v1/accounts?type=2&page=1&pageSize=50&search=${encodeURIComponent("عميل نقدي")}`)).items as { id: number; txt: string }[]).find((a) => a.txt === "عميل نقدي");
    expect(stored).toMatchObject({ status: "Posted", customerId: cash?.id, taxTotal: 1.8, netTotal: 13.8 });
    await detail.getByTestId("credit-close").click();
  }, 120_000);

  it("reads the day in the trial balance: the hand sums, the return with its tax", async () => {
    const screen = await open(owner, ["reports", "reports-accounting"], "trial-balance");
    await screen.getByTestId("report-run").click();
    await expect.poll(() => screen.locator("section[data-run]").getAttribute("data-loading"), slow).toBe("false");
    const rows = screen.locator("[data-testid=report-table] tbody tr");
    await rows.first().waitFor(slow);
    const period = async () =>
      Promise.all(
        (await rows.all()).map(async (r) => {
          const cell = async (k: string) => ((await r.locator(`td[data-key="${k}"]`).textContent()) ?? "").trim();
          return [await cell("accountCardTxt"), await cell("periodDebit"), await cell("periodCredit")].join(" | ");
        }),
      );
    const shown = await period();
    // Cash in 27.60; the sales' 24 + 12 revenue less the 12 returned; tax
    // 3.60 + 1.80 less the 1.80 returned; the customer owes 13.80; the cash
    // customer is owed the 13.80 returned.
    const want = (name: string, debit: string, credit: string) => expect(shown, shown.join("\n")).toContainEqual(expect.stringMatching(new RegExp(`${name}.* \\| ${debit.replace(".", "\\.")} \\| ${credit.replace(".", "\\.")}$`)));
    want("الخزنة الرئيسية|النقدية", "27.60", "0.00");
    want("مبيعات|إيرادات", "12.00", "36.00");
    want("ضريبة", "1.80", "5.40");
    want(CUSTOMER, "13.80", "0.00");
    want("عميل نقدي", "0.00", "13.80");
    // Every card of the day and nothing else: 27.60 + 12 + 1.80 + 13.80 on
    // each side.
    const total = async (k: string) => ((await screen.locator(`[data-testid=report-table] tfoot td[data-key="${k}"]`).textContent()) ?? "").trim();
    expect(await total("periodDebit")).toBe("55.20");
    expect(await total("periodCredit")).toBe("55.20");
  }, 90_000);
});
