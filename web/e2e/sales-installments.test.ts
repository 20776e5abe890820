// The sales installments screen against the real server: a posted credit
// invoice of 100 in three parts shows 33.33, 33.33 and 33.34; paying the
// first in full shows it "Paid" with its receipt's number, and paying more
// than a part owes shows the translated refusal.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

let cash = 0;

const suite = staffedSuite({ menus: ["sales-installments"] }, async ({ api }) => {
  const call = async (path: string, body?: unknown) => {
    const res = await api(path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    const reply = await res.json();
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
    return reply as { item?: { id: number }; id?: number; items?: { id: number; code: string }[] };
  };
  const id = (r: { item?: { id: number }; id?: number }) => Number(r.item?.id ?? r.id);
  const currency = id(await call("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await call("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = id(await call("/v1/warehouses", { txt: "المخزن الرئيسي" }));
  const cards = (await call("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
  const box = id(await call("/v1/bank-accounts", { name: "الصندوق", formType: "صندوق مالية (خزنة)", accountCardGlId: card("111") }));
  cash = id(await call("/v1/payment-methods", { txt: "نقدي الأقساط", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true }));
  const customer = id(await call("/v1/accounts", { type: 2, code: "C-1", txt: "مؤسسة الأمل", accountCardId: receivable }));
  const item = id(await call("/v1/items", { code: "RICE-1", txt: "أرز بسمتي", unitUnitName: "حبة", unitSalePrice1: 50 }));
  const adjustment = id(await call("/v1/stock-adjustments", { warehouseId: warehouse, lines: [{ itemId: item, qtyDelta: 10 }] }));
  await call(`/v1/stock-adjustments/${adjustment}/post`, {});
  const invoice = id(
    await call("/v1/sales-invoices", {
      branchId: branch,
      currencyId: currency,
      warehouseId: warehouse,
      customerId: customer,
      lines: [{ sourceId: item, qty: 2, unitPrice: 50 }],
      creditTotal: 100,
      installmentFirstDue: new Date().toISOString().slice(0, 10),
      installmentCount: 3,
      installmentPeriodDays: 30,
    }),
  );
  await call(`/v1/sales-invoices/${invoice}/post`, {});
});

const slow = { timeout: 15000 };
const page = () => suite.page;

it("pays the first part of a posted credit invoice and refuses too much", async () => {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-installments");
  const screen = page().locator('[data-testid=screen][data-screen="sales-installments"]');
  const rows = screen.getByTestId("installment-row");
  await expect.poll(() => rows.count(), slow).toBe(3);
  expect(await screen.getByTestId("installment-amount").allTextContents()).toEqual(["33.33", "33.33", "33.34"]);

  const first = rows.first();
  await first.getByTestId("installment-pay-open").click();
  const dialog = page().getByTestId("installment-pay");
  await dialog.locator("[name=paymentMethodId]").selectOption(String(cash));
  await dialog.getByTestId("installment-pay-save").click();
  await expect.poll(() => first.getByTestId("installment-status").textContent(), slow).toBe(ar["installment.status.paid"]);
  expect(await first.getByTestId("installment-receipt").textContent()).toBe("RV-00001");

  const second = rows.nth(1);
  await second.getByTestId("installment-pay-open").click();
  await dialog.locator("[name=paidAmount]").fill("50");
  await dialog.locator("[name=paymentMethodId]").selectOption(String(cash));
  await dialog.getByTestId("installment-pay-save").click();
  await expect.poll(() => dialog.getByTestId("list-error").locator("span").first().textContent(), slow).toBe(ar["installment.err.invalidPartialAmount"]);
});
