// The sales invoice screen against the real server: an invoice typed in
// Arabic from the catalogue and a scanned barcode, paid in cash, saved with
// the previewed totals and posted; an out-of-stock post refused; a discount
// above the cashier's limit posted with a supervisor's approval; the list's
// filters, and English turning it left to right.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar, en } from "../src/i18n/messages";

let ids: Record<string, number> = {};

const suite = staffedSuite({ menus: ["sales-invoice-list"] }, async ({ api }) => {
  const call = async (path: string, body?: unknown) => {
    const res = await api(path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    const reply = await res.json();
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
    return reply as { item?: { id: number }; id?: number; items?: { id: number; code: string; type?: string }[] };
  };
  const id = (r: { item?: { id: number }; id?: number }) => Number(r.item?.id ?? r.id);
  const currency = id(await call("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await call("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = id(await call("/v1/warehouses", { txt: "المخزن الرئيسي" }));
  const cards = (await call("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  const tax = id(await call("/v1/taxes", { txt: "ضريبة القيمة المضافة", percent: 15, accountCardId: card("32") }));
  // The standard cash tender has no cash box yet: the shop's own has one.
  const box = id(await call("/v1/bank-accounts", { name: "صندوق المعرض", accountCardGlId: card("111") }));
  const cash = id(await call("/v1/payment-methods", { txt: "نقدي المعرض", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true }));
  const item = async (code: string, txt: string, price: number, more: Record<string, unknown> = {}) => id(await call("/v1/items", { code, txt, unitUnitName: "حبة", unitSalePrice1: price, ...more }));
  ids = {
    cash,
    currency,
    branch,
    warehouse,
    rice: await item("RICE-1", "أرز بسمتي", 12.5, { taxId: tax }),
    sugar: await item("SUGAR-1", "سكر أبيض", 8.25),
    tea: await item("TEA-1", "شاي أخضر", 19.99, { taxId: tax, barcodeTxt: "6281000000028" }),
    oil: await item("OIL-1", "زيت زيتون", 30),
  };
  // Stock on hand through a posted adjustment.
  const adjustment = id(await call("/v1/stock-adjustments", { warehouseId: warehouse, lines: [ids.rice, ids.sugar, ids.tea].map((itemId) => ({ itemId, qtyDelta: 50 })) }));
  await call(`/v1/stock-adjustments/${adjustment}/post`, {});
});

// First calls make their tables while other suites run: allow for it.
const slow = { timeout: 15000 };
const page = () => suite.page;

async function openInvoices(): Promise<Locator> {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-invoice-list");
  const screen = page().locator('[data-testid=screen][data-screen="sales-invoice-list"]');
  await screen.locator("[data-testid=list-table]").waitFor();
  // The tab may be open from an earlier step: read the list again.
  await screen.getByTestId("list-refresh").click();
  return screen;
}

// A draft written through the API; its id.
async function draft(body: Record<string, unknown>): Promise<number> {
  return suite.created("/v1/sales-invoices", { branchId: ids.branch, currencyId: ids.currency, warehouseId: ids.warehouse, ...body });
}

const text = (l: Locator) => l.textContent();

it("types an invoice from the catalogue and a barcode, saves the previewed totals and posts it", async () => {
  const screen = await openInvoices();
  expect(await page().evaluate(() => document.documentElement.dir)).toBe("rtl");
  await screen.getByTestId("list-new").click();
  const editor = page().getByTestId("sales-invoice-editor");
  await expect.poll(() => editor.locator("[name=currencyId]").inputValue(), { timeout: 10000 }).toBe(String(ids.currency));
  expect(await editor.locator("[name=branchId]").inputValue()).toBe(String(ids.branch));
  await editor.locator("[name=warehouseIdSearch]").fill("المخزن");
  await editor.getByTestId("sales-warehouse-list").getByRole("button", { name: "المخزن الرئيسي" }).click();

  for (const [search, name] of [
    ["RICE", "RICE-1 - أرز بسمتي"],
    ["سكر", "SUGAR-1 - سكر أبيض"],
  ]) {
    await editor.locator("[name=catalogSearch]").fill(search);
    await editor
      .getByTestId("catalog-list")
      .getByRole("button", { name: new RegExp(name) })
      .click();
  }
  await editor.locator("[name=barcode]").fill("6281000000028");
  await editor.locator("[name=barcode]").press("Enter");
  const lines = editor.locator("[data-testid=sales-lines] tbody tr");
  await expect.poll(() => lines.count(), slow).toBe(3);
  expect(await lines.nth(2).locator("td").first().textContent()).toBe("TEA-1 - شاي أخضر");
  await lines.nth(0).locator("[name=qty]").fill("2");
  await lines.nth(1).locator("[name=qty]").fill("3");
  await lines.nth(1).locator("[name=discountPercent]").fill("10");

  // 25 + 3.75 tax; 24.75 less 2.475; 19.99 + 2.9985 tax.
  const previewed = (k: string) => editor.getByTestId(`preview-${k}`).getAttribute("data-value");
  const figures = ["subtotal", "discountTotal", "taxTotal", "netTotal"];
  const preview = await Promise.all(figures.map(previewed));
  expect(preview).toEqual(["69.74", "2.475", "6.7485", "74.0135"]);
  expect(await text(editor.getByTestId("preview-netTotal"))).toBe("74.01");
  await editor.getByTestId("tender-add").click();
  await editor.locator("[data-testid=sales-tenders] [name=paymentMethodId]").selectOption(String(ids.cash));
  await editor.getByTestId("tender-pay-rest").click();
  expect(await editor.locator("[data-testid=sales-tenders] [name=amount]").inputValue()).toBe("74.0135");
  expect(await text(editor.getByTestId("tender-remaining"))).toBe("0.00");
  await editor.getByTestId("sales-save").click();

  // The server's totals after the save are the preview's.
  const detail = page().getByTestId("sales-invoice-detail");
  await expect.poll(() => text(detail.getByTestId("sales-document-no")), slow).toBe("SI-00001");
  expect(await text(detail.getByTestId("sales-status"))).toBe(ar["sales.status.draft"]);
  expect(await Promise.all(figures.map((k) => detail.getByTestId(`total-${k}`).getAttribute("data-value")))).toEqual(preview);
  expect(await detail.getByTestId("total-paidTotal").getAttribute("data-value")).toBe("74.0135");

  await detail.getByTestId("sales-post").click();
  await expect.poll(() => text(detail.getByTestId("sales-status")), slow).toBe(ar["sales.status.posted"]);
  expect(await detail.getAttribute("data-readonly")).toBe("true");
  for (const step of ["sales-post", "sales-cancel", "sales-edit"]) expect(await detail.getByTestId(step).count()).toBe(0);
  await detail.getByTestId("sales-close").click();
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "SI-00001" });
  await expect.poll(() => row.locator("td").nth(3).textContent(), slow).toBe(ar["sales.status.posted"]);
});

it("shows the Arabic refusal of a post without stock, and posts a discount above the cashier's limit with a supervisor", async () => {
  const cash = ids.cash;
  await draft({ externalRef: "OUT-1", invoiceDiscountAmount: 5, lines: [{ sourceId: ids.oil, qty: 1, unitPrice: 30 }], payLines: [{ paymentMethodId: cash, amount: 25 }] });
  // 3 × 8.25 less 20 % at the point of sale: above the cashier's 10 %.
  await draft({ externalRef: "POS-1", salesChannel: "POS", lines: [{ sourceId: ids.sugar, qty: 3, unitPrice: 8.25, discountPercent: 20 }], payLines: [{ paymentMethodId: cash, amount: 19.8 }] });

  const screen = await openInvoices();
  const detail = page().getByTestId("sales-invoice-detail");
  await screen.locator("[data-testid=list-table] tbody tr", { hasText: "OUT-1" }).dblclick();
  // An edit keeps the discount on the whole invoice.
  await detail.getByTestId("sales-edit").click();
  const editor = page().getByTestId("sales-invoice-editor");
  expect(await editor.locator("[name=invoiceDiscount]").inputValue()).toBe("5");
  expect(await editor.getByTestId("preview-netTotal").getAttribute("data-value")).toBe("25");
  await editor.locator("[data-testid=sales-lines] [name=qty]").fill("2");
  await editor.getByTestId("tender-pay-rest").click();
  await editor.getByTestId("sales-save").click();
  await expect.poll(() => detail.getByTestId("total-netTotal").getAttribute("data-value"), slow).toBe("55");
  await detail.getByTestId("sales-post").click();
  await expect.poll(() => detail.locator("[data-testid=list-error] span").textContent(), slow).toBe(ar["sales.err.insufficientStock"]);
  expect(await text(detail.getByTestId("sales-status"))).toBe(ar["sales.status.draft"]);
  await detail.getByTestId("sales-close").click();

  await screen.locator("[data-testid=list-table] tbody tr", { hasText: "POS-1" }).dblclick();
  await detail.getByTestId("sales-post").click();
  const approval = page().getByTestId("sales-supervisor");
  await approval.waitFor();
  await approval.locator("[name=supervisorUsername]").fill("clerk");
  await approval.locator("[name=supervisorPassword]").fill("wrong-pass");
  await approval.getByTestId("sales-supervisor-post").click();
  await expect.poll(() => approval.locator("[data-testid=list-error] span").textContent(), slow).toBe(ar["sales.err.discountExceedsCashierMax"]);
  await approval.locator("[name=supervisorPassword]").fill("clerk-pass");
  await approval.getByTestId("sales-supervisor-post").click();
  await expect.poll(() => text(detail.getByTestId("sales-status")), slow).toBe(ar["sales.status.posted"]);
  expect(await approval.count()).toBe(0);
  const kept = await page().evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  expect(kept).not.toContain("clerk-pass");
  await detail.getByTestId("sales-close").click();
});

it("sends the list's filters and turns left to right in English", async () => {
  const screen = await openInvoices();
  const rows = screen.locator("[data-testid=list-table] tbody tr");
  await expect.poll(() => rows.count(), slow).toBe(3);
  const asked = page().waitForRequest((r) => r.url().includes("/v1/sales-invoices?") && r.url().includes("dateTo="));
  await screen.locator("select[name=status]").selectOption("Posted");
  await screen.locator("input[name=dateFrom]").fill("2020-01-01");
  await screen.locator("input[name=dateTo]").fill("2099-12-31");
  const query = new URL((await asked).url()).searchParams;
  expect(Object.fromEntries(["status", "dateFrom", "dateTo", "page", "pageSize"].map((k) => [k, query.get(k)]))).toMatchObject({
    status: "Posted",
    dateFrom: "2020-01-01",
    dateTo: "2099-12-31",
    page: "1",
  });
  expect(Number(query.get("pageSize"))).toBeGreaterThan(0);
  await expect.poll(() => rows.count(), slow).toBe(2);
  const searched = page().waitForRequest((r) => r.url().includes("/v1/sales-invoices?") && r.url().includes("search=POS-1"));
  await screen.locator("input[name=search]").fill("POS-1");
  await screen.getByTestId("list-search").click();
  expect(new URL((await searched).url()).searchParams.get("status")).toBe("Posted");
  await expect.poll(() => rows.count(), slow).toBe(1);

  expect(await screen.locator("[data-testid=list-table]").evaluate((e) => getComputedStyle(e).direction)).toBe("rtl");
  await page().selectOption("select[name=language]", "en");
  expect(await page().evaluate(() => document.documentElement.dir)).toBe("ltr");
  expect(await screen.locator("[data-testid=list-table]").evaluate((e) => getComputedStyle(e).direction)).toBe("ltr");
  await expect.poll(() => rows.first().locator("td").nth(3).textContent(), slow).toBe(en["sales.status.posted"]);
  expect(await screen.locator("thead th").first().textContent()).toBe(en["sales.documentNo"]);
  await page().selectOption("select[name=language]", "ar");
});
