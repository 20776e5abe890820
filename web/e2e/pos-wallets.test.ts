// The till's stored value against the real server: part of a sale paid from
// a gift card (the posting redeems it), the card's refusals, and a
// customer's loyalty value and store credit looked up beside the cart, the
// loyalty a sale earns them and store credit added.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar, en } from "../src/i18n/messages";
import { addToCart, idOf, openTill, seedTill, slow, stockedItem, value } from "./tillSeed";

const suite = staffedSuite({ menus: ["sales-pos"] }, async ({ api }) => {
  const till = await seedTill(api);
  const { send, card } = till;
  const giftCards = idOf(await send("/v1/account-cards", { code: "213", txt: "بطاقات الهدية", type: "detail", mainParentId: card("21"), isActive: true }));
  // The standard gift card tender, booked to the cards' liability.
  const methods = (await send("/v1/payment-methods?page=1&pageSize=500")).items as unknown as { id: number; type: string }[];
  const gift = methods.find((m) => m.type === "بطاقة هدية (Gift Card)")!.id;
  await send(`/v1/payment-methods/${gift}`, { txt: "بطاقة هدية", type: "بطاقة هدية (Gift Card)", accountCardId: giftCards, isActive: true, showInSales: true }, "PUT");
  await stockedItem(till, { code: "RICE-5", txt: "أرز بسمتي 5 كغ", unitUnitName: "كيس", unitSalePrice1: 50 }, 10);
  await send("/v1/pos/gift-cards/issue", { code: "GC-1001", amount: 50 });
  const customer = idOf(await send("/v1/accounts", { type: 2, code: "C-1", txt: "عميل الوفاء" }));
  await send("/v1/pos/loyalty/earn", { accountId: customer, amount: 250 });
  await send("/v1/pos/store-credit/credit", { accountId: customer, amount: 40 });
});

const page = () => suite.page;
const errorOf = (l: Locator) => l.locator("[data-testid=list-error] span").first();

it("a gift card looked up, tendered for 30 of a 50 sale and posted shows 20 left", async () => {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-pos");
  const screen = await openTill(page());
  const cart = screen.getByTestId("pos-cart");
  await addToCart(cart, "RICE-5");
  expect(await value(cart.getByTestId("pos-total"))).toBe("50");

  const gift = cart.getByTestId("pos-gift-card");
  // Typed as a customer reads it off the card.
  await gift.locator("[name=giftCardCode]").fill(" gc-1001 ");
  await gift.getByTestId("pos-gift-lookup").click();
  await expect.poll(() => value(gift.getByTestId("pos-gift-balance")), slow).toBe("50");
  // What is due and the card holds, until the cashier says otherwise.
  expect(await gift.locator("[name=giftCardAmount]").inputValue()).toBe("50");
  await gift.locator("[name=giftCardAmount]").fill("30");
  await gift.getByTestId("pos-gift-apply").click();
  expect(await value(gift.getByTestId("pos-gift-tendered"))).toBe("30");
  expect(await value(gift.getByTestId("pos-gift-cash"))).toBe("20");

  await cart.getByTestId("pos-pay-cash").click();
  await expect.poll(() => cart.getByTestId("pos-sold").textContent(), slow).toBe(ar["pos.sold"].replace("{no}", "SI-00001"));
  await expect.poll(() => value(gift.getByTestId("pos-gift-left")), slow).toBe("20");
  expect(await gift.textContent()).toContain(ar["posWallet.left"].replace("{code}", "GC-1001"));
  // Only the rest came into the drawer.
  await expect.poll(() => value(screen.getByTestId("pos-drawer").getByTestId("pos-sales-cash")), slow).toBe("20");
  expect(await gift.getByTestId("pos-gift-tendered").count()).toBe(0);
});

it("refuses a card spent elsewhere at the posting, an unknown card and more than a card holds, and shows a customer's loyalty and store credit", async () => {
  const screen = page().locator('[data-testid=screen][data-screen="sales-pos"]');
  const cart = screen.getByTestId("pos-cart");
  const gift = cart.getByTestId("pos-gift-card");
  await addToCart(cart, "RICE-5");

  // Another till spends from the card between the look-up and the sale:
  // the posting refuses, and the cart stays as it was.
  await gift.locator("[name=giftCardCode]").fill("GC-1001");
  await gift.getByTestId("pos-gift-lookup").click();
  await expect.poll(() => gift.locator("[name=giftCardAmount]").inputValue(), slow).toBe("20");
  await gift.getByTestId("pos-gift-apply").click();
  const spent = await suite.api("/v1/pos/gift-cards/redeem", { method: "POST", body: JSON.stringify({ code: "GC-1001", amount: 5 }) });
  expect(spent.status).toBe(200);
  await cart.getByTestId("pos-pay-cash").click();
  await expect.poll(() => errorOf(cart).textContent(), slow).toBe(ar["posWallet.err.insufficientBalance"]);
  expect(await cart.locator("[data-testid=pos-lines] tbody tr").count()).toBe(1);
  expect(await cart.getByTestId("pos-sold").count()).toBe(0);
  await gift.getByTestId("pos-gift-drop").click();

  const refusals: [code: string, amount: string | null, key: string][] = [
    ["", null, "posWallet.err.codeRequired"],
    ["GC-NONE", null, "posWallet.err.giftCardNotFound"],
    // 15 left on the card: its balance is offered, more is refused.
    ["GC-1001", "16", "posWallet.overBalance"],
    ["GC-1001", "0", "posWallet.err.invalidBody"],
  ];
  for (const [code, amount, key] of refusals) {
    await gift.locator("[name=giftCardCode]").fill(code);
    await gift.getByTestId("pos-gift-lookup").click();
    if (amount !== null) {
      await expect.poll(() => gift.locator("[name=giftCardAmount]").inputValue(), slow).toBe("15");
      await gift.locator("[name=giftCardAmount]").fill(amount);
      await gift.getByTestId("pos-gift-apply").click();
    }
    await expect.poll(() => errorOf(gift).textContent(), slow).toBe(ar[key]);
    expect(await gift.getByTestId("pos-gift-tendered").count()).toBe(0);
  }

  const balances = cart.getByTestId("pos-party-balances");
  await balances.locator("[name=walletAccountIdSearch]").fill("الوفاء");
  await balances.getByRole("button", { name: "C-1 - عميل الوفاء" }).click();
  await expect.poll(() => value(balances.getByTestId("pos-store-credit")), slow).toBe("40");
  expect(await value(balances.getByTestId("pos-loyalty-value"))).toBe("2.5");
  expect(await value(balances.getByTestId("pos-loyalty-points"))).toBe("0");

  await page().selectOption("select[name=language]", "en");
  expect(await balances.textContent()).toContain(en["posWallet.storeCredit"]);
  expect(await gift.locator("h4").textContent()).toBe(en["posWallet.giftCard"]);
  await page().selectOption("select[name=language]", "ar");
});

it("a sale posted with the customer picked earns their loyalty once, store credit is added by amount, and a branch without loyalty earns nothing", async () => {
  const screen = page().locator('[data-testid=screen][data-screen="sales-pos"]');
  const cart = screen.getByTestId("pos-cart");
  const balances = cart.getByTestId("pos-party-balances");
  // The cart of the last case still holds its 50 sale, and the customer is
  // picked: one per cent of it comes on top of 2.5.
  expect(await cart.locator("[data-testid=pos-lines] tbody tr").count()).toBe(1);
  await cart.getByTestId("pos-pay-cash").click();
  await expect.poll(() => value(balances.getByTestId("pos-loyalty-value")), slow).toBe("3");
  expect(await value(balances.getByTestId("pos-loyalty-earned"))).toBe("0.5");
  // The sale earns once, however long the screen stays.
  await page().waitForTimeout(1000);
  const customer = ((await suite.api("/v1/accounts?type=2&search=C-1").then((r) => r.json())) as { items: { id: number }[] }).items[0].id;
  const held = async () => ((await (await suite.api("/v1/pos/loyalty/lookup", { method: "POST", body: JSON.stringify({ accountId: customer }) })).json()) as { item: { balanceValue: number } }).item.balanceValue;
  expect(await held()).toBe(3);

  await balances.getByTestId("pos-credit-amount").fill("12.5");
  await balances.getByTestId("pos-credit-add").click();
  await expect.poll(() => value(balances.getByTestId("pos-store-credit")), slow).toBe("52.5");
  expect(await balances.getByTestId("pos-credit-amount").inputValue()).toBe("");

  // Loyalty off for the branch: a sale to the picked customer earns nothing.
  expect((await suite.api("/v1/pos/branch-settings", { method: "PUT", body: JSON.stringify({ settings: { "feat.loyalty": "false" } }) })).status).toBe(200);
  // The switch is read as the till opens: the register is open already.
  await page().reload();
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-pos");
  await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Open");
  const again = screen.getByTestId("pos-cart");
  const picked = again.getByTestId("pos-party-balances");
  await picked.locator("[name=walletAccountIdSearch]").fill("الوفاء");
  await picked.getByRole("button", { name: "C-1 - عميل الوفاء" }).click();
  await expect.poll(() => value(picked.getByTestId("pos-loyalty-value")), slow).toBe("3");
  await addToCart(again, "RICE-5");
  await again.getByTestId("pos-pay-cash").click();
  await expect.poll(() => again.getByTestId("pos-sold").count(), slow).toBe(1);
  await page().waitForTimeout(1000);
  expect(await held()).toBe(3);
  expect(await picked.getByTestId("pos-loyalty-earned").count()).toBe(0);
});
