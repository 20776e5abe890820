// The sales quote and order screens against the real server: a quote of two
// catalogue items saved, confirmed and turned into an order; the order
// confirmed and billed, which opens its invoice on the invoice screen; a
// second click opens the same invoice.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

let branch = 0;

const suite = staffedSuite({ menus: ["sales-quote-list", "sales-order-list", "sales-invoice-list"] }, async ({ api }) => {
  const call = async (path: string, body: unknown) => {
    const res = await api(path, { method: "POST", body: JSON.stringify(body) });
    const reply = await res.json();
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
    return Number(reply.item?.id ?? reply.id);
  };
  const currency = await call("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 });
  branch = await call("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency });
  await call("/v1/warehouses", { txt: "المخزن الرئيسي" });
  await call("/v1/accounts", { type: 2, code: "C-1", txt: "مؤسسة الوفاء" });
  await call("/v1/items", { code: "RICE-1", txt: "أرز بسمتي", unitUnitName: "كيس", unitSalePrice1: 12.5 });
  await call("/v1/items", { code: "SUGAR-1", txt: "سكر أبيض", unitUnitName: "كيس", unitSalePrice1: 8.25 });
});

// First calls make their tables while other suites run: allow for it.
const slow = { timeout: 15000 };
const page = () => suite.page;
const text = (l: Locator) => l.textContent();

async function openEntry(group: string, entry: string): Promise<Locator> {
  await chooseMenuEntry(page(), ["sales", group], entry);
  const screen = page().locator(`[data-testid=screen][data-screen="${entry}"]`);
  await screen.locator("[data-testid=list-table]").waitFor();
  return screen;
}

// The invoice screen opened on the invoice of the order: its number.
async function openedInvoice(orderNo: string): Promise<string> {
  const invoice = page().locator('[data-testid=screen][data-screen="sales-invoice-list"] [data-testid=sales-invoice-detail]');
  await expect.poll(() => invoice.getByTestId("sales-external-ref").textContent(), { timeout: 15000 }).toBe(orderNo);
  expect(await text(invoice.getByTestId("sales-status"))).toBe(ar["sales.status.draft"]);
  const number = (await text(invoice.getByTestId("sales-document-no"))) ?? "";
  await invoice.getByTestId("sales-close").click();
  return number;
}

it("turns a confirmed quote into an order and the confirmed order into one invoice", async () => {
  const quotes = await openEntry("sales-quotes", "sales-quote-list");
  await quotes.getByTestId("list-new").click();
  const editor = page().getByTestId("sales-doc-editor");
  await editor.locator("[name=customerIdSearch]").fill("الوفاء");
  await editor
    .getByTestId("sales-customer-list")
    .getByRole("button", { name: /مؤسسة الوفاء/ })
    .click();
  await expect.poll(() => editor.locator(`[name=branchId] option[value="${branch}"]`).count(), slow).toBe(1);
  await editor.locator("[name=branchId]").selectOption(String(branch));
  await editor.locator("[name=warehouseIdSearch]").fill("المخزن");
  await editor.getByTestId("sales-warehouse-list").getByRole("button", { name: "المخزن الرئيسي" }).click();
  for (const search of ["RICE", "SUGAR"]) {
    await editor.locator("[name=catalogSearch]").fill(search);
    await editor
      .getByTestId("catalog-list")
      .getByRole("button", { name: new RegExp(search) })
      .click();
  }
  const lines = editor.locator("[data-testid=sales-doc-lines] tbody tr");
  await expect.poll(() => lines.count(), slow).toBe(2);
  await lines.nth(0).locator("[name=qty]").fill("4");
  expect(await text(editor.getByTestId("sales-doc-editor-total"))).toBe("58.25");
  await editor.getByTestId("sales-doc-save").click();

  const detail = page().getByTestId("sales-doc-detail");
  await expect.poll(() => text(detail.getByTestId("sales-doc-no")), slow).toBe("SQ-001");
  expect(await text(detail.getByTestId("sales-doc-status"))).toBe(ar["sales.status.draft"]);
  expect(await text(detail.getByTestId("sales-doc-total"))).toBe("58.25");
  await detail.getByTestId("sales-doc-confirm").click();
  await expect.poll(() => text(detail.getByTestId("sales-doc-status")), slow).toBe(ar["sales.status.confirmed"]);
  await detail.getByTestId("sales-doc-convert").click();

  const order = page().locator("[data-testid=sales-doc-detail][data-kind=order]");
  await expect.poll(() => text(order.getByTestId("sales-doc-no")), slow).toBe("SO-001");
  expect(await text(order.getByTestId("sales-doc-status"))).toBe(ar["sales.status.draft"]);
  expect(await text(order.getByTestId("sales-doc-quote"))).toBe("SQ-001");
  expect(await text(order.getByTestId("sales-doc-total"))).toBe("58.25");
  await order.getByTestId("sales-doc-confirm").click();
  await expect.poll(() => text(order.getByTestId("sales-doc-status")), slow).toBe(ar["sales.status.confirmed"]);
  await order.getByTestId("sales-doc-make-invoice").click();
  const first = await openedInvoice("SO-001");
  expect(first).toBe("SI-00001");

  // A second click on the order opens the same draft.
  const orders = await openEntry("sales-orders", "sales-order-list");
  const row = orders.locator("[data-testid=list-table] tbody tr", { hasText: "SO-001" });
  expect(await row.textContent()).toContain("SQ-001");
  await row.dblclick();
  await page().getByTestId("sales-doc-make-invoice").click();
  expect(await openedInvoice("SO-001")).toBe(first);
  const invoices = await (await suite.api("/v1/sales-invoices?search=SO-001")).json();
  expect(invoices.totalCount).toBe(1);
});
