// The till prices its cart through the server: an all-day happy hour of
// 10 % on the whole catalogue takes 3 off three pieces at 10, the sale is
// booked at 27 with that discount on its line, and the customer display
// window follows the cart and then the sale.
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { staffedSuite } from "./staffed";
import { addLine, openTill, seedTill, send, slow, value } from "./posTill";
import { ar, en } from "../src/i18n/messages";

const suite = staffedSuite({ menus: ["sales-pos"] }, async ({ api }) => {
  await seedTill(api, [["PEN-1", "قلم أزرق", 10, 20]]);
  await send(api, "/v1/pos/campaigns", { code: "HH-10", kind: "happyhour", percent: 10, appliesToAllCatalog: true });
});

it("with a 10 % all-catalogue happy-hour campaign, 3 × 10 of a tax-free item shows discount 3 and posts 27", async () => {
  const page = suite.page;
  const screen = await openTill(page);
  const cart = screen.getByTestId("pos-cart");
  await addLine(cart, "PEN-1", "3");
  // A cashier without the waiters' rights parks nothing and sees no open orders.
  for (const gone of ["pos-park", "pos-orders"]) expect(await cart.getByTestId(gone).count()).toBe(0);
  await expect.poll(() => value(cart.getByTestId("pos-discount")), slow).toBe("3");
  expect(await value(cart.getByTestId("pos-total"))).toBe("27");
  expect(await cart.getByTestId("pos-applied").getAttribute("data-applied")).toBe("happy");
  expect(await cart.locator("[data-testid=pos-lines] [data-testid=pos-line-discount]").allTextContents()).toEqual(["3.00"]);

  // The customer display: a window of its own on the same client.
  const [display] = await Promise.all([page.context().waitForEvent("page"), cart.getByTestId("pos-open-display").click()]);
  await display.waitForLoadState();
  expect(new URL(display.url()).searchParams.get("posCustomerDisplay")).toBe("1");
  expect(await display.evaluate(() => window.name)).toBe("qorvanPosCustomerDisplay");
  await expect.poll(() => display.title(), slow).toBe(`Qorvan ERP — ${ar["pos.customerDisplay"]}`);
  expect(await display.evaluate(() => document.documentElement.dir)).toBe("rtl");
  await expect.poll(() => value(display.getByTestId("pos-display-total")), slow).toBe("27");
  expect(await value(display.getByTestId("pos-display-discount"))).toBe("3");

  // Turning happy hour off prices the cart without it, on the display too.
  await cart.locator("[name=applyHappy]").uncheck();
  await expect.poll(() => value(cart.getByTestId("pos-total")), slow).toBe("30");
  await expect.poll(() => value(cart.getByTestId("pos-discount")), slow).toBe("0");
  await expect.poll(() => value(display.getByTestId("pos-display-total")), slow).toBe("30");
  await cart.locator("[name=applyHappy]").check();
  await expect.poll(() => value(cart.getByTestId("pos-discount")), slow).toBe("3");

  // The display speaks the till's language.
  await page.selectOption("select[name=language]", "en");
  await expect.poll(() => display.title(), slow).toBe(`Qorvan ERP — ${en["pos.customerDisplay"]}`);
  expect(await display.evaluate(() => document.documentElement.dir)).toBe("ltr");
  await page.selectOption("select[name=language]", "ar");
  await expect.poll(() => display.evaluate(() => document.documentElement.dir), slow).toBe("rtl");

  await cart.getByTestId("pos-pay-cash").click();
  await expect.poll(() => cart.getByTestId("pos-sold").textContent(), slow).toBe(ar["pos.sold"].replace("{no}", "SI-00001"));
  await expect.poll(() => value(display.getByTestId("pos-display-paid")), slow).toBe("27");
  await expect.poll(() => value(screen.getByTestId("pos-drawer").getByTestId("pos-sales-cash")), slow).toBe("27");

  const listed = (await send(suite.api, "/v1/sales-invoices?page=1&pageSize=10")).items ?? [];
  expect(listed.map((i) => [i.documentNo, i.status])).toEqual([["SI-00001", "Posted"]]);
  const invoice = (await send(suite.api, `/v1/sales-invoices/${listed[0].id}`)).item!;
  expect([invoice.subtotal, invoice.discountTotal, invoice.netTotal]).toEqual([30, 3, 27]);
  expect((invoice.lines as Record<string, unknown>[]).map((l) => [l.qty, l.unitPrice, l.discountAmount, l.lineTotal])).toEqual([[3, 10, 3, 27]]);
  await display.close();
});

it("checks a coupon before pricing with it and refuses one that does not exist", async () => {
  const page: Page = suite.page;
  const cart = page.locator('[data-testid=screen][data-screen="sales-pos"]').getByTestId("pos-cart");
  const coupon = cart.getByTestId("pos-coupon");
  await coupon.locator("[name=couponCode]").fill(" nope-1 ");
  await coupon.getByTestId("pos-coupon-apply").click();
  await expect.poll(() => coupon.locator("[data-testid=list-error] span").textContent(), slow).toBe(ar["pos.pricingErr.couponNotFound"]);
  expect(await cart.getByTestId("pos-coupon-code").count()).toBe(0);
});
