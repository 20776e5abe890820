// Open orders at the till against the real server: a counter sale parked on
// a draft invoice comes back into the cart with the same lines and is then
// discarded; an order parked at a table moves to another one and through
// the kitchen until it is served; two parked orders merge into one.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { addLine, cartLines, LEAD, openTill, seedTill, send, slow } from "./posTill";
import { ApiCall, apiSession } from "./support";
import { ar } from "../src/i18n/messages";

// The orders as the branch's manager reads them.
let lead: ApiCall;
const suite = staffedSuite({ menus: ["sales-pos"], tokens: ["ops.fire", "ops.service"] }, async ({ api, server, install }) => {
  const ids = await seedTill(api, [
    ["TEA-1", "شاي أخضر", 5, 20],
    ["CAKE-1", "كعكة الشوكولاتة", 12, 20],
  ]);
  lead = await apiSession(server, install, ...LEAD);
  for (const n of [4, 7]) await send(lead, "/v1/dining-tables", { code: `T-${n}`, txt: `طاولة ${n}`, number: String(n), branchId: ids.branch, isActive: true });
  // The branch's kitchen takes every item.
  const kitchen = Number((await send(lead, "/v1/production-centers", { txt: "المطبخ", branchId: ids.branch, canPrint: false, isActive: true })).item?.id);
  await send(lead, "/v1/pos/branch-settings", { settings: { "restaurant.production.defaultCenterId": String(kitchen) } }, "PUT");
});
const openOrders = async () => (await send(lead, "/v1/pos/active-orders")).items ?? [];

const orderRows = (screen: Locator) => screen.locator("[data-testid=pos-order-list] tbody tr");
const invoice = async (id: number) => (await send(suite.api, `/v1/sales-invoices/${id}`)).item!;
const invoiceLines = (inv: Record<string, unknown>) => (inv.lines as Record<string, unknown>[]).map((l) => [l.code, l.qty]);

it("parks a counter sale, resumes it with the same lines, and discards it: the invoice Cancelled, the order gone from the list", async () => {
  const screen = await openTill(suite.page);
  const cart = screen.getByTestId("pos-cart");
  await expect.poll(() => screen.getByTestId("pos-orders-empty").count(), slow).toBe(1);
  await addLine(cart, "TEA-1", "2");
  await addLine(cart, "CAKE-1", "1");
  const sold: [string, string][] = [
    ["TEA-1 - شاي أخضر", "2"],
    ["CAKE-1 - كعكة الشوكولاتة", "1"],
  ];
  expect(await cartLines(cart)).toEqual(sold);
  await cart.getByTestId("pos-park-order").click();
  await expect.poll(() => cartLines(cart), slow).toEqual([]);
  await expect.poll(() => orderRows(screen).count(), slow).toBe(1);
  const row = orderRows(screen).first();
  expect(await row.getByTestId("pos-order-place").textContent()).toBe(ar["pos.counter"]);
  const invoiceId = Number(await row.getAttribute("data-invoice"));
  const parked = await invoice(invoiceId);
  expect([parked.status, parked.posCashSessionId]).toEqual(["Draft", Number(await screen.getByTestId("sales-pos").getAttribute("data-session"))]);
  expect(invoiceLines(parked)).toEqual([
    ["TEA-1", 2],
    ["CAKE-1", 1],
  ]);

  await row.getByTestId("pos-order-resume").click();
  await expect.poll(() => cartLines(cart), slow).toEqual(sold);
  const resumed = cart.getByTestId("pos-resumed");
  expect(await resumed.getAttribute("data-invoice")).toBe(String(invoiceId));
  // A cart in hand takes no other order.
  expect(await row.getByTestId("pos-order-resume").isDisabled()).toBe(true);

  await resumed.getByTestId("pos-discard").click();
  await expect.poll(() => cartLines(cart), slow).toEqual([]);
  await expect.poll(() => screen.getByTestId("pos-orders-empty").count(), slow).toBe(1);
  expect(await cart.getByTestId("pos-resumed").count()).toBe(0);
  expect((await invoice(invoiceId)).status).toBe("Cancelled");
  expect(await openOrders()).toEqual([]);
});

it("parks at a table with guests, moves it to another table, sends it to the kitchen, and paying the served check takes it off the list", async () => {
  const screen = suite.page.locator('[data-testid=screen][data-screen="sales-pos"]');
  const cart = screen.getByTestId("pos-cart");
  const park = cart.getByTestId("pos-park");
  await addLine(cart, "TEA-1", "4");
  await park.locator("[name=parkAt]").selectOption("table");
  await park.locator("[name=diningTableIdSearch]").fill("T-4");
  await park.getByRole("button", { name: "T-4 - طاولة 4" }).click();
  await park.locator("[name=guests]").fill("2");
  await park.getByTestId("pos-park-order").click();
  await expect.poll(() => cartLines(cart), slow).toEqual([]);
  await expect.poll(() => orderRows(screen).count(), slow).toBe(1);
  const row = orderRows(screen).first();
  expect(await row.getByTestId("pos-order-place").textContent()).toBe("T-4 - طاولة 4");
  const [atTable] = await openOrders();
  const tables = (await send(lead, "/v1/dining-tables?page=1&pageSize=10")).items ?? [];
  const table = (code: string) => tables.find((t) => t.code === code)?.id;
  expect([atTable.diningTableId, atTable.guests, atTable.fulfillment, atTable.kitchenStatus]).toEqual([table("T-4"), 2, "DineIn", "Open"]);

  // Moved with no label of its own, the order takes the new table's name.
  await row.locator("[name=moveToSearch]").fill("T-7");
  await row.getByRole("button", { name: "T-7 - طاولة 7" }).click();
  await row.getByTestId("pos-order-move").click();
  await expect.poll(() => row.getByTestId("pos-order-place").textContent(), slow).toBe("طاولة 7");
  expect((await openOrders())[0].diningTableId).toBe(table("T-7"));

  // Sent to the kitchen from the list, the order shows the state the
  // kitchen's tasks give it; served there, it leaves the list.
  const kitchen = row.getByTestId("pos-order-kitchen");
  expect(await kitchen.getAttribute("data-value")).toBe("Open");
  await row.getByTestId("pos-order-fire").click();
  await expect.poll(() => kitchen.getAttribute("data-value"), slow).toBe("Sent");
  expect(await kitchen.textContent()).toBe(ar["pos.kitchen.Sent"]);
  expect(await screen.getByTestId("pos-fired-ticket").textContent()).toContain("شاي أخضر × 4");
  expect((await openOrders())[0]?.kitchenStatus).toBe("Sent");
  const tasks = (await send(lead, `/v1/pos/production/tasks?activeOrderId=${atTable.id}`)).items ?? [];
  expect(tasks.map((k) => [k.itemTxt, k.qty, k.status])).toEqual([["شاي أخضر", 4, "Sent"]]);
  // A second fire has nothing left to send.
  await row.getByTestId("pos-order-fire").click();
  await expect.poll(() => screen.locator("[data-testid=pos-orders] [data-testid=list-error] span").textContent(), slow).toBe(ar["pos.fireErr.nothingToFire"]);
  for (const status of ["Ready", "PickedUp", "Served"]) await send(lead, `/v1/pos/production/tasks/${tasks[0].id}/status`, { status });
  // Served, the check stays in the till's list until it is paid.
  await expect.poll(() => kitchen.getAttribute("data-value"), slow).toBe("Served");
  expect(await openOrders()).toEqual([]);
  await row.getByTestId("pos-order-resume").click();
  // The line shows that the kitchen has it.
  await expect.poll(() => cartLines(cart), slow).toEqual([[`TEA-1 - شاي أخضر ${ar["pos.lineSent"]}`, "4"]]);
  await cart.getByTestId("pos-pay-cash").click();
  await expect.poll(() => screen.getByTestId("pos-orders-empty").count(), slow).toBe(1);
  expect((await send(lead, "/v1/pos/active-orders?status=Served")).items?.map((o) => o.awaitingPay)).toEqual([false]);
});

it("merges an older counter order into a newer one with the invoice lines of both, and pays the merged order", async () => {
  const screen = suite.page.locator('[data-testid=screen][data-screen="sales-pos"]');
  const cart = screen.getByTestId("pos-cart");
  const park = cart.getByTestId("pos-park");
  for (const [code, qty] of [
    ["TEA-1", "3"],
    ["CAKE-1", "2"],
  ]) {
    await addLine(cart, code, qty);
    await park.locator("[name=parkAt]").selectOption("counter");
    await park.getByTestId("pos-park-order").click();
    await expect.poll(() => cartLines(cart), slow).toEqual([]);
  }
  await expect.poll(() => orderRows(screen).count(), slow).toBe(2);

  // Newest first.
  const [newer, older] = [orderRows(screen).nth(0), orderRows(screen).nth(1)];
  const target = Number(await newer.getAttribute("data-order"));
  const targetInvoice = Number(await newer.getAttribute("data-invoice"));
  await older.locator("[name=mergeInto]").selectOption(String(target));
  await older.getByTestId("pos-order-merge").click();
  await expect.poll(() => orderRows(screen).count(), slow).toBe(1);
  expect(Number(await orderRows(screen).first().getAttribute("data-order"))).toBe(target);
  const merged = await invoice(targetInvoice);
  expect(invoiceLines(merged).sort()).toEqual([
    ["CAKE-1", 2],
    ["TEA-1", 3],
  ]);
  expect(merged.netTotal).toBe(39);

  // Paid from the cart, the order's own invoice is posted and the order is served.
  await orderRows(screen).first().getByTestId("pos-order-resume").click();
  await expect.poll(async () => (await cartLines(cart)).length, slow).toBe(2);
  await cart.getByTestId("pos-pay-cash").click();
  await expect.poll(() => screen.getByTestId("pos-orders-empty").count(), slow).toBe(1);
  expect(await cart.getByTestId("pos-sold").textContent()).toBe(ar["pos.sold"].replace("{no}", String(merged.documentNo)));
  const paid = await invoice(targetInvoice);
  expect([paid.status, paid.netTotal, invoiceLines(paid).length]).toEqual(["Posted", 39, 2]);
  expect(await openOrders()).toEqual([]);
});
