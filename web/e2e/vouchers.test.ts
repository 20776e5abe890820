// The receipt voucher screen against the real server: a receipt allocated
// to a customer's open credit invoice in three parts, saved with its number,
// posted, and the invoice gone from the open list, the posted receipt showing
// it owed before and settled after; posted vouchers and the
// posted invoice take attachments with uploaded files on their details, and a
// posted receipt keeps the ones it has; the posted receipt unposted is an
// editable draft again and its invoice open again with its parts unpaid.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { attachFile } from "./listUi";
import { ar } from "../src/i18n/messages";

let ids: Record<string, number> = {};
let invoiceNo = "";

const suite = staffedSuite({ menus: ["receipt-voucher", "payment-voucher", "sales-invoice-list"] }, async ({ api }) => {
  const call = async (path: string, body?: unknown) => {
    const res = await api(path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    const reply = await res.json();
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
    return reply as { item?: { id: number; documentNo?: string }; id?: number; items?: { id: number; code: string }[] };
  };
  const id = (r: { item?: { id: number }; id?: number }) => Number(r.item?.id ?? r.id);
  const currency = id(await call("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await call("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = id(await call("/v1/warehouses", { txt: "المخزن الرئيسي" }));
  const cards = (await call("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  const box = id(await call("/v1/bank-accounts", { name: "صندوق التحصيل", formType: "صندوق مالية (خزنة)", accountCardGlId: card("111") }));
  const cash = id(await call("/v1/payment-methods", { txt: "نقدي التحصيل", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true }));
  const customer = id(await call("/v1/accounts?type=2", { code: "C-1", txt: "مؤسسة النور" }));
  const item = id(await call("/v1/items", { code: "RICE-1", txt: "أرز بسمتي", unitUnitName: "حبة", unitSalePrice1: 50 }));
  const adjustment = id(await call("/v1/stock-adjustments", { warehouseId: warehouse, lines: [{ itemId: item, qtyDelta: 10 }] }));
  await call(`/v1/stock-adjustments/${adjustment}/post`, {});
  const invoice = await call("/v1/sales-invoices", {
    branchId: branch,
    currencyId: currency,
    warehouseId: warehouse,
    customerId: customer,
    lines: [{ sourceId: item, qty: 2, unitPrice: 50 }],
    creditTotal: 100,
    installmentFirstDue: new Date().toISOString().slice(0, 10),
    installmentCount: 3,
    installmentPeriodDays: 30,
  });
  await call(`/v1/sales-invoices/${id(invoice)}/post`, {});
  invoiceNo = String(invoice.item?.documentNo ?? "");
  const vendor = id(await call("/v1/accounts?type=1", { code: "V-1", txt: "شركة التوريد" }));
  const bill = id(
    await call("/v1/purchase-invoices", {
      vendorId: vendor,
      branchId: branch,
      currencyId: currency,
      warehouseId: warehouse,
      externalRef: "BILL-1",
      lines: [{ itemId: item, qty: 1, unitPrice: 50 }],
    }),
  );
  await call(`/v1/purchase-invoices/${bill}/post`, {});
  const payment = id(
    await call("/v1/payment-vouchers", {
      vendorId: vendor,
      branchId: branch,
      currencyId: currency,
      payLines: [{ paymentMethodId: cash, amount: 50 }],
      allocationLines: [{ purchaseInvoiceId: bill, amount: 50 }],
    }),
  );
  await call(`/v1/payment-vouchers/${payment}/post`, {});
  ids = { customer, branch, currency, cash, invoice: id(invoice), payment };
});

const slow = { timeout: 15000 };
const page = () => suite.page;

it("allocates a receipt to an open invoice, saves it as RV-00001 and posts it", async () => {
  await chooseMenuEntry(page(), ["accounting", "accounting-cash"], "receipt-voucher");
  const screen = page().locator('[data-testid=screen][data-screen="receipt-voucher"]');
  await screen.locator("[data-testid=list-table]").waitFor();
  await screen.getByTestId("list-new").click();

  const editor = page().getByTestId("voucher-editor");
  const choose = async (name: string, id: number) => {
    await expect.poll(() => editor.locator(`[name=${name}] option[value="${id}"]`).count(), slow).toBe(1);
    await editor.locator(`[name=${name}]`).first().selectOption(String(id));
  };
  await choose("payeeId", ids.customer);
  await choose("branchId", ids.branch);
  await choose("currencyId", ids.currency);
  await choose("paymentMethodId", ids.cash);
  await expect.poll(() => editor.getByTestId("voucher-line-account").textContent(), slow).toBe("صندوق التحصيل");
  await editor.locator("[data-testid=voucher-pay-lines] [name=amount]").fill("100");
  const invoiceRow = editor.locator(`[data-testid=voucher-allocations] tr[data-invoice="${invoiceNo}"]`);
  await invoiceRow.waitFor(slow);
  await invoiceRow.locator("[name=allocate]").fill("100");
  expect(await editor.getByTestId("voucher-allocated").textContent()).toBe("100.00");
  await editor.getByTestId("voucher-save").click();

  const detail = page().getByTestId("voucher-detail");
  await expect.poll(() => detail.getByTestId("voucher-number").textContent(), slow).toBe("RV-00001");
  expect(await detail.getByTestId("voucher-status").textContent()).toBe(ar["voucher.status.draft"]);
  await detail.getByTestId("voucher-post").click();
  await expect.poll(() => detail.getByTestId("voucher-status").textContent(), slow).toBe(ar["voucher.status.posted"]);
  expect(await detail.getByTestId("voucher-post").count()).toBe(0);

  const open = await (await suite.api(`/v1/receipt-vouchers/open-invoices?customerId=${ids.customer}`)).json();
  expect(open.items).toEqual([]);
});

it("shows the posted receipt's invoice as owed before it and settled after it", async () => {
  const detail = page().getByTestId("voucher-detail");
  await expect.poll(() => detail.getByTestId("voucher-status").textContent(), slow).toBe(ar["voucher.status.posted"]);
  const lines = detail.getByTestId("voucher-detail-allocations");
  expect(await lines.locator("thead th").allTextContents()).toEqual([ar["voucher.invoice"], ar["voucher.openBefore"], ar["voucher.allocate"], ar["voucher.openAfter"]]);
  await expect.poll(() => lines.locator("tbody tr td").allTextContents(), slow).toEqual([invoiceNo, "100.00", "100.00", "0.00"]);
});

it("attaches a file to the posted receipt, which then keeps it as it is", async () => {
  // The receipt's detail from the case before, now posted.
  const detail = page().getByTestId("voucher-detail");
  await expect.poll(() => detail.getByTestId("voucher-status").textContent(), slow).toBe(ar["voucher.status.posted"]);
  const docs = detail.getByTestId("voucher-documents");
  const listed = await attachFile(docs, "voucher-documents", "إيصال الإيداع", "deposit.pdf");
  expect(await listed.textContent()).toContain("deposit.pdf");

  await listed.click();
  await docs.getByTestId("voucher-documents-delete").click();
  await docs.getByTestId("voucher-documents-confirm-delete").getByRole("button", { name: ar["common.yes"] }).click();
  await expect.poll(() => docs.locator("[data-testid=list-error] span").textContent(), slow).toBe(ar["voucher.err.documentLocked"]);
  expect(await docs.locator("tbody tr", { hasText: "إيصال الإيداع" }).count()).toBe(1);
});

it("attaches a file to the posted sales invoice and lists it", async () => {
  const open = page().getByTestId("voucher-detail");
  if (await open.count()) await open.getByTestId("voucher-close").click();
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-invoice-list");
  const screen = page().locator('[data-testid=screen][data-screen="sales-invoice-list"]');
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: invoiceNo });
  await row.waitFor(slow);
  await row.dblclick();
  const detail = page().getByTestId("sales-invoice-detail");
  await expect.poll(() => detail.getByTestId("sales-status").textContent(), slow).toBe(ar["sales.status.posted"]);
  const listed = await attachFile(detail.getByTestId("sales-invoice-documents"), "sales-invoice-documents", "أمر الشراء من العميل", "order.pdf");
  expect(await listed.textContent()).toContain("order.pdf");

  // As the server keeps it, on the detail opened again.
  await detail.getByTestId("sales-close").click();
  await row.dblclick();
  const again = page().getByTestId("sales-invoice-documents").locator("tbody tr", { hasText: "أمر الشراء من العميل" });
  await again.waitFor(slow);
  expect(await again.textContent()).toContain("order.pdf");
  const stored = await (await suite.api(`/v1/sales-invoices/${ids.invoice}/documents`)).json();
  expect(stored.items.map((r: { txt: string; fileName: string }) => [r.txt, r.fileName])).toEqual([["أمر الشراء من العميل", "order.pdf"]]);
  await page().getByTestId("sales-invoice-detail").getByTestId("sales-close").click();
});

it("adds an attachment to a posted payment voucher on its detail", async () => {
  // A voucher's detail left open by an earlier case is closed first.
  const open = page().getByTestId("voucher-detail");
  if (await open.count()) await open.getByTestId("voucher-close").click();
  await chooseMenuEntry(page(), ["accounting", "accounting-cash"], "payment-voucher");
  const screen = page().locator('[data-testid=screen][data-screen="payment-voucher"]');
  const row = screen.locator(`[data-testid=list-table] tr[data-id="${ids.payment}"]`);
  await row.waitFor(slow);
  await row.click();
  await screen.getByTestId("list-edit").click();
  const detail = page().getByTestId("voucher-detail");
  await expect.poll(() => detail.getByTestId("voucher-status").textContent(), slow).toBe(ar["voucher.status.posted"]);
  const listed = await attachFile(detail.getByTestId("voucher-documents"), "voucher-documents", "إيصال التحويل", "receipt.pdf");
  expect(await listed.textContent()).toContain("receipt.pdf");
});

it("unposts the posted receipt back to an editable draft and opens its invoice again", async () => {
  const paidParts = async () => {
    const reply = await (await suite.api(`/v1/sales-invoices/${ids.invoice}/installments`)).json();
    return (reply.items as { paidAmount: number }[]).map((p) => p.paidAmount);
  };
  expect(await paidParts()).toEqual([33.33, 33.33, 33.34]);
  const open = page().getByTestId("voucher-detail");
  if (await open.count()) await open.getByTestId("voucher-close").click();
  await chooseMenuEntry(page(), ["accounting", "accounting-cash"], "receipt-voucher");
  const screen = page().locator('[data-testid=screen][data-screen="receipt-voucher"]');
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "RV-00001" });
  await row.waitFor(slow);
  await row.click();
  await screen.getByTestId("list-edit").click();

  const detail = page().getByTestId("voucher-detail");
  await expect.poll(() => detail.getByTestId("voucher-status").textContent(), slow).toBe(ar["voucher.status.posted"]);
  expect(await detail.getByTestId("voucher-edit").count()).toBe(0);
  expect(await detail.getByTestId("voucher-unpost").textContent()).toBe(ar["voucher.unpost"]);
  await detail.getByTestId("voucher-unpost").click();
  await expect.poll(() => detail.getByTestId("voucher-status").textContent(), slow).toBe(ar["voucher.status.draft"]);
  expect(await detail.getByTestId("voucher-unpost").count()).toBe(0);
  expect(await detail.getByTestId("voucher-post").count()).toBe(1);

  await detail.getByTestId("voucher-edit").click();
  await page().getByTestId("voucher-editor").waitFor(slow);
  const reopened = await (await suite.api(`/v1/receipt-vouchers/open-invoices?customerId=${ids.customer}`)).json();
  expect(reopened.items.map((i: { id: number; openBalance: number }) => [i.id, i.openBalance])).toEqual([[ids.invoice, 100]]);
  expect(await paidParts()).toEqual([0, 0, 0]);
});
