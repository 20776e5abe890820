// Taking a posted sales invoice back to draft on the invoice screen against
// the real server: the invoice opens for editing again with the file
// attached while it was posted, and one whose delivery a driver already has
// shows the refusal in Arabic.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry } from "./support";
import { attachFile } from "./listUi";
import { ar } from "../src/i18n/messages";

const ids: Record<string, number> = {};

const suite = staffedSuite({ menus: ["sales-invoice-list"] }, async ({ api, install, server }) => {
  const call = async (path: string, body?: unknown) => {
    const res = await api(path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    const reply = await res.json();
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
    return reply as { item?: { id: number }; id?: number; items?: { id: number; code: string; salesInvoiceId?: number }[] };
  };
  const id = (r: { item?: { id: number }; id?: number }) => Number(r.item?.id ?? r.id);
  const currency = id(await call("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await call("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = id(await call("/v1/warehouses", { txt: "المخزن الرئيسي" }));
  const cards = (await call("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  const box = id(await call("/v1/bank-accounts", { name: "صندوق المعرض", accountCardGlId: card("111") }));
  const cash = id(await call("/v1/payment-methods", { txt: "نقدي المعرض", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true }));
  const rice = id(await call("/v1/items", { code: "RICE-1", txt: "أرز بسمتي", unitUnitName: "حبة", unitSalePrice1: 12.5 }));
  const adjustment = id(await call("/v1/stock-adjustments", { warehouseId: warehouse, lines: [{ itemId: rice, qtyDelta: 50 }] }));
  await call(`/v1/stock-adjustments/${adjustment}/post`, {});

  const posted = async (body: Record<string, unknown>) => {
    const invoice = id(await call("/v1/sales-invoices", { branchId: branch, currencyId: currency, warehouseId: warehouse, ...body }));
    await call(`/v1/sales-invoices/${invoice}/post`, {});
    return invoice;
  };
  ids.sale = await posted({ externalRef: "SHOP-1", lines: [{ sourceId: rice, qty: 2, unitPrice: 12.5 }], payLines: [{ paymentMethodId: cash, amount: 25 }] });
  // Posting a delivery sale records its delivery; a driver then takes it.
  ids.delivered = await posted({
    externalRef: "HOME-1",
    fulfillmentMode: "Delivery",
    customerTxt: "هدى",
    customerAddress: "شارع النخيل",
    lines: [{ sourceId: rice, qty: 1, unitPrice: 12.5 }],
    payLines: [{ paymentMethodId: cash, amount: 12.5 }],
  });
  // The delivery desk works within a branch: an administrator of this one.
  const departmentId = id(await call("/v1/departments", { txt: "قسم التوصيل" }));
  const employeeId = id(await call("/v1/accounts", { type: 0, txt: "موظف التوصيل" }));
  await call("/v1/users", { username: "desk", password: "desk-pass-1", roleId: 2, branchId: branch, departmentId, employeeId });
  const desk = await apiSession(server, install, "desk", "desk-pass-1");
  const deliveries = await (await desk(`/v1/sales-deliveries?salesInvoiceId=${ids.delivered}`)).json();
  const moved = await desk(`/v1/sales-deliveries/${deliveries.items[0].id}/transition`, { method: "POST", body: JSON.stringify({ status: "Assigned" }) });
  if (!moved.ok) throw new Error(`delivery: ${moved.status} ${await moved.text()}`);
});

// First calls make their tables while other suites run: allow for it.
const slow = { timeout: 15000 };
const page = () => suite.page;
const text = (l: Locator) => l.textContent();

async function openInvoice(ref: string): Promise<Locator> {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-invoice-list");
  const screen = page().locator('[data-testid=screen][data-screen="sales-invoice-list"]');
  await screen.locator("[data-testid=list-table]").waitFor();
  await screen.getByTestId("list-refresh").click();
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: ref });
  await row.waitFor(slow);
  await row.dblclick();
  const detail = page().getByTestId("sales-invoice-detail");
  await expect.poll(() => text(detail.getByTestId("sales-status")), slow).toBe(ar["sales.status.posted"]);
  return detail;
}

it("takes a posted invoice back to draft, ready to edit and post again", async () => {
  const detail = await openInvoice("SHOP-1");
  expect(await detail.getByTestId("sales-post").count()).toBe(0);
  const docs = detail.getByTestId("sales-invoice-documents");
  await attachFile(docs, "sales-invoice-documents", "إيصال العميل", "receipt.pdf");
  await detail.getByTestId("sales-unpost").click();
  await expect.poll(() => text(detail.getByTestId("sales-status")), slow).toBe(ar["sales.status.draft"]);
  expect(await detail.getAttribute("data-readonly")).toBe("false");
  expect(await detail.getByTestId("sales-unpost").count()).toBe(0);
  // The attachment stays with the draft.
  const listed = docs.locator("tbody tr", { hasText: "إيصال العميل" });
  await listed.waitFor(slow);
  expect(await listed.textContent()).toContain("receipt.pdf");
  await detail.getByTestId("sales-post").click();
  await expect.poll(() => text(detail.getByTestId("sales-status")), slow).toBe(ar["sales.status.posted"]);
  await detail.getByTestId("sales-close").click();
});

it("shows in Arabic that a delivery under way keeps the invoice posted", async () => {
  const detail = await openInvoice("HOME-1");
  await detail.getByTestId("sales-unpost").click();
  await expect.poll(() => detail.locator("[data-testid=list-error] span").textContent(), slow).toBe(ar["sales.err.deliveryInProgress"]);
  expect(await text(detail.getByTestId("sales-status"))).toBe(ar["sales.status.posted"]);
  await detail.getByTestId("sales-close").click();
});
