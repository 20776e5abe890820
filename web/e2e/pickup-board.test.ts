// The pickup counter's board against the real server: a fired pickup order
// shows its number ready for pickup; collecting it while its invoice is a
// draft is refused with the translated reason; once the invoice is posted
// the order is collected and then closed, which takes it off the board.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry, MANAGER } from "./support";
import { ar } from "../src/i18n/messages";
import { placeManagerInBranch, seedCalls, setRestaurantActivity } from "./seed";

let invoice = 0;
const suite = staffedSuite({ menus: ["pickup-board", "sales-pos"], tokens: ["ops.service", "ops.fire"] }, async ({ api, server, install }) => {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = id(await send("/v1/warehouses", { txt: "المخزن الرئيسي" }));
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const cashCard = cards.find((c) => c.code === "111")!.id;
  const box = id(await send("/v1/bank-accounts", { name: "صندوق الاستلام", accountCardGlId: cashCard }));
  const cash = id(await send("/v1/payment-methods", { txt: "نقدي الاستلام", type: "نقدي (Cash)", bankAccountId: box, accountCardId: cashCard, isActive: true, showInSales: true }));
  invoice = id(
    await send("/v1/sales-invoices", {
      branchId: branch,
      currencyId: currency,
      warehouseId: warehouse,
      lines: [{ lineKind: "ManualCharge", txt: "وجبة سفري", qty: 1, unitPrice: 40 }],
      payLines: [{ paymentMethodId: cash, amount: 40 }],
    }),
  );
  await placeManagerInBranch(api, branch);
  await setRestaurantActivity(api);
  // The counter's own user fires the order in its branch (the till's
  // right lets it write orders); the browser signs in as that user afterwards.
  const manager = await apiSession(server, install, MANAGER.username, MANAGER.password);
  await seedCalls(manager).send("/v1/pos/active-orders", { sessionId: 1, salesInvoiceId: invoice, fulfillment: "Pickup", kitchenStatus: "Sent" });
});

// First calls make their tables while other suites run: allow for it.
const slow = { timeout: 15000 };

it("collects a fired pickup order once its invoice is posted, and closing takes it off the board", async () => {
  const page = suite.page;
  await chooseMenuEntry(page, ["organization", "operations-fnb"], "pickup-board");
  const board = page.locator('[data-testid=screen][data-screen="pickup-board"]');
  const card = board.getByTestId("pickup-card");
  await expect.poll(() => card.count(), slow).toBe(1);
  expect(await card.getAttribute("data-status")).toBe("ReadyForPickup");
  expect(await card.getByTestId("pickup-no").textContent()).toBe("#1");
  expect(await card.getByTestId("pickup-view").textContent()).toBe(ar["pickup.view.ReadyForPickup"]);

  await card.getByTestId("pickup-collect").click();
  await expect.poll(() => board.getByTestId("list-error").locator("span").first().textContent(), slow).toBe(ar["pickup.err.pickupPaymentRequired"]);
  expect(await card.getAttribute("data-status")).toBe("ReadyForPickup");

  const posted = await suite.api(`/v1/sales-invoices/${invoice}/post`, { method: "POST", body: "{}" });
  expect(posted.status).toBe(200);
  await board.getByTestId("pickup-refresh").click();
  await expect.poll(() => card.getByTestId("pickup-payment").textContent(), slow).toBe(ar["pickup.pay.Posted"]);
  await card.getByTestId("pickup-collect").click();
  await expect.poll(() => card.getAttribute("data-status"), slow).toBe("Collected");
  expect(await board.getByTestId("list-error").count()).toBe(0);

  await card.getByTestId("pickup-close").click();
  await expect.poll(() => board.getByTestId("pickup-empty").count(), slow).toBe(1);
  expect(await card.count()).toBe(0);
});
