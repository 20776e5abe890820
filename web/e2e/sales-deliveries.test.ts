// The deliveries and cash-on-delivery variance screens against the real
// server: a posted Delivery invoice's delivery waits "Pending"; it is
// assigned, sent out and delivered, 30 of the 50 expected is collected in
// cash ("Partial"), and the variance report lists it at −20.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

let cash = 0;

const suite = staffedSuite({ menus: ["sales-deliveries", "cod-variance-report"], tokens: ["delivery.view", "delivery.assign", "delivery.transition"] }, async ({ api }) => {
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
  // Any other detail card stands for the customer's receivable.
  const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
  const box = id(await call("/v1/bank-accounts", { name: "صندوق التوصيل", accountCardGlId: card("111") }));
  cash = id(await call("/v1/payment-methods", { txt: "نقدي السائق", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true }));
  const customer = id(await call("/v1/accounts", { type: 2, code: "C-1", txt: "مؤسسة الوفاء", accountCardId: receivable }));
  // The delivery fee is what the driver brings back.
  const invoice = id(
    await call("/v1/sales-invoices", {
      branchId: branch,
      currencyId: currency,
      warehouseId: warehouse,
      customerId: customer,
      fulfillmentMode: "Delivery",
      lines: [{ lineKind: "DeliveryFee", qty: 1, unitPrice: 50 }],
      payLines: [{ paymentMethodId: cash, amount: 50 }],
    }),
  );
  await call(`/v1/sales-invoices/${invoice}/post`, {});
  // The variance report sits with the restaurant's operations.
  const res = await api("/v1/install/system-activity", { method: "PUT", body: JSON.stringify({ systemActivity: "restaurant" }) });
  if (!res.ok) throw new Error(`system activity: ${res.status}`);
});

// First calls make their tables while other suites run: allow for it.
const slow = { timeout: 15000 };
const page = () => suite.page;
const text = (l: Locator) => l.textContent();

it("moves a posted invoice's delivery to Delivered and records a partial collection", async () => {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-deliveries");
  const screen = page().locator('[data-testid=screen][data-screen="sales-deliveries"]');
  const row = screen.locator("[data-testid=list-table] tbody tr").first();
  await expect.poll(() => row.locator("td").nth(4).textContent(), slow).toBe(ar["delivery.status.pending"]);
  expect(await row.locator("td").first().textContent()).toBe("SI-00001");
  expect(await row.locator("td").nth(6).textContent()).toBe("50.00");

  await row.dblclick();
  const detail = page().getByTestId("delivery-detail");
  for (const to of ["Assigned", "OutForDelivery", "Delivered"]) {
    await detail.getByTestId(`delivery-move-${to}`).click();
    await expect.poll(() => detail.getAttribute("data-status"), slow).toBe(to);
  }
  expect(await text(detail.getByTestId("delivery-status"))).toBe(ar["delivery.status.delivered"]);
  await detail.locator("[name=codCollectedAmount]").fill("30");
  await detail.locator("[name=paymentMethodId]").selectOption(String(cash));
  await detail.getByTestId("delivery-collect-save").click();
  await expect.poll(() => text(detail.getByTestId("delivery-cod-status")), slow).toBe(ar["delivery.cod.partial"]);
  expect(await text(detail.getByTestId("delivery-cod-collected"))).toBe("30.00");
  expect(await detail.locator("[data-testid=delivery-history] tbody tr").count()).toBe(4);
  await detail.getByTestId("delivery-close").click();
  await screen.getByTestId("list-refresh").click();
  await expect.poll(() => row.locator("td").nth(8).textContent(), slow).toBe(ar["delivery.cod.partial"]);
});

it("lists the partial collection on the variance report at −20", async () => {
  await chooseMenuEntry(page(), ["organization", "operations-fnb"], "cod-variance-report");
  const screen = page().locator('[data-testid=screen][data-screen="cod-variance-report"]');
  const row = screen.locator("[data-testid=cod-variance-table] tbody tr");
  await expect.poll(() => row.count(), slow).toBe(1);
  const cells = await row.first().locator("td").allTextContents();
  expect(cells.slice(0, 6)).toEqual(["SI-00001", "مؤسسة الوفاء", "50.00", "30.00", "-20.00", ar["delivery.cod.partial"]]);
  expect(await text(screen.getByTestId("cod-variance-total"))).toContain("1");
});
