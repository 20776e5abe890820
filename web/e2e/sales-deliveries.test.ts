// The deliveries and cash-on-delivery variance screens against the real
// server: a posted Delivery invoice's delivery waits "Pending"; it is
// assigned, sent out and delivered, 30 of the 50 expected is collected in
// cash ("Partial"), and the variance report lists it at −20.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { seedPostedDeliverySale, setRestaurantActivity } from "./seed";

let cash = 0;

const suite = staffedSuite({ menus: ["sales-deliveries", "cod-variance-report"], tokens: ["delivery.view", "delivery.assign", "delivery.transition"] }, async ({ api }) => {
  cash = (await seedPostedDeliverySale(api)).cash;
  // The variance report sits with the restaurant's operations.
  await setRestaurantActivity(api);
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
