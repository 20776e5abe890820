// A restaurant owner's first day on a fresh installation, in the browser:
// the real onboarding with the restaurant activity; the owner lays a floor
// with three tables, a hot kitchen, a dish routed to it and a drink no
// kitchen makes; then the restaurant's own cashier, cook and manager (their
// seeded roles, nothing granted by hand) seat a table from the floor board,
// park its order there, fire part of it and then the rest, cook, serve and
// pay, split a second table's check in two, park at a free table, fire a
// pickup and a delivery order and take card payments, sell a drink at the
// counter and close the till; then, on a second session, split a check the
// cart holds and take each half for what it is, sell a drink at once and a
// new dish with no stock; the manager's trial balance and kitchen report
// show the day. Every value is typed or picked by name; the same day
// once in Arabic and once in English.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { SEEDED_NAMES } from "../src/i18n/vocabulary";
import type { Locator, Page } from "playwright-core";
import { apiSession, Browser, chooseMenuEntry, closeAll, freePort, Installation, openBrowser, Server, signedInPage, startPreview } from "./support";
import { ar, en } from "../src/i18n/messages";
import type { PreviewServer } from "vite";

const slow = { timeout: 20000 };
const COMPANY = "مطعم الأمل";
const DISH = "مشويات مشكلة";
const DRINK = "عصير برتقال";
// Added on the day, made to order: no stock of its own.
const NEW_DISH = "شاورما دجاج";
const SEEDED_TABLE = "طاولة 1";
const SEEDED_KITCHEN = "المطبخ الرئيسي";
const KITCHEN = "المطبخ الساخن";
const HOT = "أطباق ساخنة";
const FNB = ["organization", "operations-fnb"];
// The floor's tables; the seeded "طاولة 1" stays beside them.
const TABLES = ["الطاولة الأولى", "الطاولة الثانية", "الطاولة الثالثة"];

// The card tender the operational seed makes.
const CARD = "فيزا";
const CARD_LEDGER = "الحسابات البنكية";

interface Day {
  install: Installation;
  server: Server;
  web: { url: string; server: PreviewServer };
  browser: Browser;
  kitchen: Browser;
  // When the day began: a run that crosses midnight still reads its orders.
  began: Date;
}

const isoDay = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
const typedDay = (d: Date) => `${String(d.getDate()).padStart(2, "0")}/${String(d.getMonth() + 1).padStart(2, "0")}/${d.getFullYear()}`;

async function onboard(page: Page, day: Day) {
  await page.goto(day.web.url);
  await page.getByTestId("deployment-role").waitFor();
  await page.locator("button[data-role=local]").click();
  await page.getByTestId("onboarding").waitFor();
  await page.fill("input[name=companyName]", COMPANY);
  await page.locator("select[name=country]").selectOption({ label: "مصر" });
  await page.getByTestId("onboarding-next").click();
  await page.check("input[name=activity][value=restaurant]");
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("onboarding-next").click();
  await page.fill("input[name=adminUsername]", "owner");
  await page.fill("input[name=adminPassword]", "owner-pass-1");
  await page.fill("input[name=adminPassword2]", "owner-pass-1");
  await page.check("input[name=seedOperationalDefaults]");
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("login").waitFor(slow);
}

// The owner makes the staff's users on the restaurant's seeded roles, as the
// users screen would; the roles are as the seed made them.
async function staff(day: Day) {
  const owner = await apiSession(day.server, day.install, "owner", "owner-pass-1");
  const list = async (path: string) => ((await (await owner(path)).json()).items ?? []) as { id: number; txt: string }[];
  const roles = await list("/v1/user-roles?page=1&pageSize=100");
  const branchId = (await list("/v1/branches?page=1&pageSize=50")).find((b) => b.txt === COMPANY)?.id;
  const departmentId = (await list("/v1/departments?page=1&pageSize=50"))[0]?.id;
  for (const [roleName, username, person] of [
    ["كاشير مطعم", "cashier", "سالم الكاشير"],
    ["مطبخ", "cook", "حسن الطاهي"],
    ["مشرف تشغيل", "manager", "منى المشرفة"],
  ] as const) {
    const roleId = roles.find((r) => r.txt === roleName)?.id;
    if (!roleId) throw new Error(`no role ${roleName} in ${JSON.stringify(roles)}`);
    const employee = await (await owner("/v1/accounts", { method: "POST", body: JSON.stringify({ type: 0, txt: person }) })).json();
    const user = await owner("/v1/users", {
      method: "POST",
      body: JSON.stringify({ username, password: `${username}-pass-1`, roleId, branchId, departmentId, employeeId: Number(employee.item?.id ?? employee.id), isActive: true }),
    });
    expect(user.ok, await user.text()).toBe(true);
  }
}

const screenOf = (page: Page, entry: string) => page.locator(`[data-testid=screen][data-screen="${entry}"]`);

// Choosing the entry of the screen in front may ask to reload it: no.
async function open(page: Page, groups: string[], entry: string, no: string): Promise<Locator> {
  await chooseMenuEntry(page, groups, entry);
  const ask = page.getByTestId("confirm-dialog");
  if (
    await ask.waitFor({ timeout: 700 }).then(
      () => true,
      () => false,
    )
  )
    await ask.getByText(no, { exact: true }).click();
  const screen = screenOf(page, entry);
  await screen.waitFor(slow);
  return screen;
}

// A record picker's choice found by typing part of its name.
async function pick(scope: Locator, name: string, typed: string, shown: string | RegExp) {
  const search = scope.locator(`[name="${name}Search"]`);
  if ((await search.count()) === 0) await scope.locator(`output[name="${name}"]`).locator("xpath=..").locator("button").first().click();
  await search.fill(typed);
  await scope.locator(`[data-testid$="-list"]`).getByRole("button", { name: shown }).first().click();
}

async function newRecord(screen: Locator, values: Record<string, string>, picks: Record<string, [string, string | RegExp]> = {}, selects: Record<string, string> = {}) {
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  // A click goes into the field first: a suggested code that lands later
  // leaves it alone, where it could land between the fill's select and its text.
  for (const [name, value] of Object.entries(values)) {
    const field = editor.locator(`[name="${name}"]`);
    await field.click();
    await field.fill(value);
  }
  for (const [name, [typed, shown]] of Object.entries(picks)) await pick(editor, name, typed, shown);
  for (const [name, value] of Object.entries(selects)) await editor.locator(`[name="${name}"]`).selectOption(value);
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
}

const value = (l: Locator) => l.getAttribute("data-value");

// The till's gate: the seeded register, warehouse and shift, as a restaurant.
async function openTill(screen: Locator) {
  const gate = screen.getByTestId("pos-gate");
  expect(await gate.locator("[name=profile]").inputValue()).toBe("RestaurantCafe");
  await pick(gate, "bankAccountId", "الخزنة", "الخزنة الرئيسية");
  await pick(gate, "warehouseId", "المخزن", "المخزن الرئيسي");
  await expect.poll(() => gate.locator("[name=workShiftId] option", { hasText: "الوردية الرئيسية" }).count(), slow).toBe(1);
  await gate.locator("[name=workShiftId]").selectOption({ label: String(await gate.locator("[name=workShiftId] option", { hasText: "الوردية الرئيسية" }).textContent()) });
  await gate.getByTestId("pos-open").click();
  await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Open");
}
const lineRows = (cart: Locator) => cart.locator("[data-testid=pos-lines] tbody tr");

async function addLine(cart: Locator, typed: string, name: string) {
  const before = await lineRows(cart).count();
  await cart.locator("[name=catalogSearch]").fill(typed);
  await cart
    .getByTestId("catalog-list")
    .getByRole("button", { name: new RegExp(name) })
    .first()
    .click();
  await expect.poll(() => lineRows(cart).count(), slow).toBe(before + 1);
}

function restaurantDay(lang: "ar" | "en") {
  const text = lang === "ar" ? ar : en;
  // A master the seed writes, as the language names it.
  const seeded = (name: string) => (lang === "ar" ? name : (SEEDED_NAMES[name]?.[1] ?? name));
  const day = {} as Day;
  let owner: Page;
  let cashier: Page;
  let cook: Page;

  beforeAll(async () => {
    day.began = new Date();
    day.install = new Installation();
    day.install.createPair();
    day.install.writeManifest();
    day.server = new Server(day.install, await freePort());
    await day.server.start();
    day.web = await startPreview();
    day.browser = await openBrowser(day.server.port);
    day.kitchen = await openBrowser(day.server.port);
  }, 180_000);
  afterAll(async () => {
    await day.kitchen?.close();
    await closeAll(day);
  });

  async function inLanguage(page: Page) {
    if (lang === "en") {
      await page.locator("select[name=language]").selectOption("en");
      await expect.poll(() => page.evaluate(() => document.documentElement.dir)).toBe("ltr");
    }
  }

  it("onboards a restaurant, and its owner signs in", async () => {
    const first = await day.browser.context.newPage();
    await onboard(first, day);
    await first.close();
    await staff(day);
    owner = await signedInPage(day.browser, day.web.url, "owner", "owner-pass-1");
    await inLanguage(owner);
  }, 120_000);

  it("lays a floor with three tables, a hot kitchen with a dish routed to it, and a drink no kitchen makes", async () => {
    let screen = await open(owner, FNB, "dining-floor-list", text["common.no"]);
    await screen.locator("[data-testid=list-table], [data-testid=list-empty]").first().waitFor(slow);
    await newRecord(screen, { txt: "الصالة الرئيسية" });
    screen = await open(owner, FNB, "dining-table-list", text["common.no"]);
    await screen.locator("[data-testid=list-table], [data-testid=list-empty]").first().waitFor(slow);
    for (const [i, txt] of TABLES.entries()) await newRecord(screen, { txt, number: String(11 + i), seats: "4" }, { floorId: ["الصالة", "الصالة الرئيسية"] });
    await expect.poll(() => screen.locator("[data-testid=list-table] tbody tr", { hasText: "الصالة الرئيسية" }).count(), slow).toBe(3);
    // The seeded table is saved from its editor as it is.
    // The list names it in the user's language; its editor holds the stored name.
    await screen
      .locator("[data-testid=list-table] tbody tr", { hasText: lang === "ar" ? SEEDED_TABLE : "Table 1" })
      .first()
      .dblclick();
    const seeded = screen.getByTestId("list-editor");
    await expect.poll(() => seeded.locator("[name=txt]").inputValue(), slow).toBe(SEEDED_TABLE);
    await seeded.getByTestId("list-save").click();
    await seeded.waitFor({ state: "detached", ...slow });

    screen = await open(owner, ["inventory", "inventory-items", "item-classifications"], "item-departments", text["common.no"]);
    await screen.locator("[data-testid=list-table], [data-testid=list-empty]").first().waitFor(slow);
    await newRecord(screen, { txt: HOT });

    // The kitchen: a hot kitchen, the hot dishes' department routed to it,
    // and no default centre, so that a drink goes to no kitchen. The stored
    // settings come late, as on a busy server: the choice made is the one
    // saved, not the seeded centre they bring back.
    const lateSettings = "**/v1/pos/branch-settings";
    await owner.route(lateSettings, async (r) => {
      if (r.request().method() !== "GET") return r.continue().catch(() => {});
      // Read now, answered later: the reply is the settings as they were.
      const reply = await r.fetch().catch(() => null);
      await new Promise((done) => setTimeout(done, 3000));
      await (reply ? r.fulfill({ response: reply }) : r.continue()).catch(() => {});
    });
    screen = await open(owner, FNB, "kitchen-setup", text["common.no"]);
    const wizard = screen.getByTestId("kitchen-setup-page");
    await wizard.locator("[name=centerTxt]").fill(KITCHEN);
    await wizard.getByTestId("kitchen-add-center").click();
    await wizard.getByTestId("kitchen-centers").getByText(KITCHEN).waitFor(slow);
    await wizard.getByTestId("kitchen-tab-departments").click();
    const route = wizard.getByTestId("kitchen-departments").locator("tr", { hasText: HOT }).locator("select");
    await expect.poll(() => route.locator("option", { hasText: KITCHEN }).count(), slow).toBe(1);
    await route.selectOption({ label: KITCHEN });
    const settingsRead = owner.waitForResponse((r) => r.url().includes("/v1/pos/branch-settings") && r.request().method() === "GET");
    await wizard.getByTestId("kitchen-tab-settings").click();
    const settings = wizard.getByTestId("kitchen-step-settings");
    // What the screen shows is what is stored: the seeded default centre.
    await expect.poll(() => settings.locator("[name=defaultCenter] option:checked").textContent(), slow).toBe(SEEDED_KITCHEN);
    await settings.locator("[name=defaultCenter]").selectOption("");
    await settings.locator("[name=autoPrint]").uncheck();
    await settings.getByTestId("kitchen-save-settings").click();
    await settings.getByTestId("kitchen-saved").waitFor(slow);
    await settingsRead;
    await owner.unroute(lateSettings);
    expect(await settings.locator("[name=defaultCenter]").inputValue()).toBe("");
    expect(await settings.locator("[name=autoPrint]").isChecked()).toBe(false);

    // The dish is made to order and has no stock; the drink is stocked.
    screen = await open(owner, ["inventory", "inventory-items"], "item-list", text["common.no"]);
    await screen.locator("[data-testid=list-table], [data-testid=list-empty]").first().waitFor(slow);
    await newRecord(screen, { code: "DSH-1", txt: DISH, unitUnitName: "طبق", unitSalePrice1: "100" }, { departmentId: ["ساخنة", HOT], taxId: ["مخرجات", "ضريبة مخرجات 15%"] }, { inventoryConsumptionPolicy: "ComponentsOnly" });
    await newRecord(screen, { code: "DRK-1", txt: DRINK, unitUnitName: "كوب", unitSalePrice1: "20", openingQuantity: "50" }, { taxId: ["مخرجات", "ضريبة مخرجات 15%"], defaultWarehouseId: ["المخزن", "المخزن الرئيسي"] });
    const dish = screen.locator("[data-testid=list-table] tbody tr", { hasText: DISH });
    await dish.waitFor(slow);
    await dish.dblclick();
    const editor = screen.getByTestId("list-editor");
    // The item's department shows by name, with the kitchen it goes to.
    await expect.poll(() => editor.locator('output[name="departmentId"]').textContent(), slow).toContain(HOT);
    await expect.poll(() => editor.getByTestId("item-department-center").textContent(), slow).toBe(KITCHEN);
    await editor.getByTestId("editor-close").click();
  }, 180_000);

  it("the cashier opens the till with the seeded register, shift and warehouse as a restaurant till", async () => {
    cashier = await signedInPage(day.browser, day.web.url, "cashier", "cashier-pass-1");
    await inLanguage(cashier);
    const screen = await open(cashier, ["sales", "sales-invoices"], "sales-pos", text["common.no"]);
    await openTill(screen);
  }, 90_000);

  it("seats the first table from the floor board", async () => {
    const board = await open(cashier, FNB, "dining-floor-board", text["common.no"]);
    const table = board.locator("[data-testid=floor-table]", { hasText: TABLES[0] }).first();
    await table.waitFor(slow);
    await table.locator("[name=seatGuests]").fill("2");
    await table.getByTestId("floor-table-seat").click();
    await expect.poll(() => table.getAttribute("data-state"), slow).toBe("Occupied");
    await expect.poll(() => board.getByTestId("floor-visit-guests").textContent(), slow).toBe("2");
  }, 60_000);

  it("orders two dishes and a drink at table 1, parks them there, sends one dish to the hot kitchen and then the other", async () => {
    // The departments' centres come late, as on a busy server: the till keeps
    // the order until it knows the drink goes to no kitchen.
    const lateRouting = "**/v1/i-departments?*";
    await cashier.route(lateRouting, async (r) => {
      await new Promise((done) => setTimeout(done, 4000));
      await r.continue().catch(() => {});
    });
    const screen = await open(cashier, ["sales", "sales-invoices"], "sales-pos", text["common.no"]);
    const cart = screen.getByTestId("pos-cart");
    // The made-to-order dish is offered with no stock.
    await addLine(cart, "مشويات", DISH);
    await addLine(cart, "مشويات", DISH);
    await addLine(cart, "عصير", DRINK);
    expect(await value(cart.getByTestId("pos-total"))).toBe("253");
    // Parked at the seated table, the order is that table's check.
    const park = cart.getByTestId("pos-park");
    await park.locator("[name=parkAt]").selectOption("table");
    await pick(park, "diningTableId", TABLES[0], new RegExp(`${TABLES[0]}$`));
    await park.getByTestId("pos-park-order").click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(0);
    await cashier.unroute(lateRouting);
    const order = screen.locator("[data-testid=pos-order-list] tbody tr").first();
    await expect.poll(() => order.getByTestId("pos-order-place").textContent(), slow).toContain(TABLES[0]);
    // The guests seated from the floor board are the check's.
    expect(await order.getByTestId("pos-order-guests").textContent()).toBe("2");

    // From the open order, one dish goes; the drink needs no kitchen and is
    // not offered.
    await order.getByTestId("pos-order-fire-choose").click();
    const choose = screen.getByTestId("pos-orders").getByTestId("pos-fire-choose");
    const offered = choose.locator("[name=fireLine]");
    await expect.poll(() => offered.count(), slow).toBe(2);
    expect(await choose.locator("[name=fulfillment]").inputValue()).toBe("DineIn");
    await offered.nth(1).uncheck();
    await choose.getByTestId("pos-fire-send").click();
    const first = screen.getByTestId("pos-orders").getByTestId("pos-fired");
    await first.waitFor(slow);
    let tickets = first.getByTestId("pos-fired-ticket");
    expect(await tickets.count()).toBe(1);
    expect(await tickets.first().getAttribute("data-center")).toBe(KITCHEN);
    expect(await tickets.first().textContent()).toContain(`${DISH} × 1`);

    // Taken back into the cart, the other dish is the one left to send.
    await order.getByTestId("pos-order-resume").click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(3);
    expect(await cart.getByTestId("pos-line-sent").count()).toBe(1);
    expect(await cart.locator("[name=fireLine]").count()).toBe(1);
    await cart.getByTestId("pos-fire").click();
    const fired = cart.getByTestId("pos-fired");
    await fired.waitFor(slow);
    tickets = fired.getByTestId("pos-fired-ticket");
    expect(await tickets.count()).toBe(1);
    expect(await tickets.first().textContent()).toContain(`${DISH} × 1`);
    await expect.poll(() => cart.getByTestId("pos-line-sent").count(), slow).toBe(2);
    // A click on the table on the board opens its visit: the check with its
    // kitchen state and amount.
    const board = await open(cashier, FNB, "dining-floor-board", text["common.no"]);
    const table = board.locator("[data-testid=floor-table]", { hasText: TABLES[0] }).first();
    await expect.poll(() => table.getAttribute("data-state"), slow).not.toBe("Free");
    await table.click();
    await expect.poll(() => board.getByTestId("floor-visit").getAttribute("data-status"), slow).toBe("Open");
    const checks = board.locator("[data-testid=floor-visit-checks] tbody tr");
    await expect.poll(() => checks.count(), slow).toBe(1);
    await expect.poll(() => value(checks.first().getByTestId("pos-order-kitchen")), slow).toBe("Sent");
    expect(await checks.first().getByTestId("floor-check-total").textContent()).toBe("253.00");
  }, 120_000);

  it("the cook sees the two dishes on the kitchen display, starts them and makes them ready", async () => {
    cook = await signedInPage(day.kitchen, day.web.url, "cook", "cook-pass-1");
    await inLanguage(cook);
    const kds = await open(cook, FNB, "production-kds", text["common.no"]);
    const ticket = kds.getByTestId("kds-ticket").filter({ hasText: KITCHEN });
    const tasks = ticket.getByTestId("kds-task");
    await expect.poll(() => tasks.count(), slow).toBe(2);
    // Each ticket is headed by its centre and the table it goes to.
    for (const head of await ticket.locator("h3").allTextContents()) expect(head).toContain(TABLES[0]);
    for (let i = 0; i < 2; i++) {
      expect(await tasks.nth(i).getByTestId("task-item").textContent()).toBe(DISH);
      await tasks.nth(i).getByTestId("kds-start").click();
      await expect.poll(() => tasks.nth(i).getAttribute("data-status"), slow).toBe("Preparing");
      await tasks.nth(i).getByTestId("kds-ready").click();
      await expect.poll(() => tasks.nth(i).getAttribute("data-status"), slow).toBe("Ready");
    }
  }, 90_000);

  it("hands the dishes to service and serves them, then takes the check in cash", async () => {
    const board = await open(cashier, FNB, "service-board", text["common.no"]);
    const order = board.getByTestId("service-order").first();
    const states = () => order.getByTestId("service-task").evaluateAll((ls) => ls.map((l) => l.getAttribute("data-status")));
    await expect.poll(states, slow).toEqual(["Ready", "Ready"]);
    // The fires are told by the table they came from, not by a stored word.
    const notes = board.getByTestId("service-notification");
    await expect.poll(() => notes.count(), slow).toBeGreaterThan(0);
    const told = await notes.allTextContents();
    expect(told.join(" ")).not.toContain("batch:");
    expect(told.some((n) => n.includes(TABLES[0]))).toBe(true);
    await order.getByTestId("service-handoff").click();
    await expect.poll(states, slow).toEqual(["PickedUp", "PickedUp"]);
    await order.getByTestId("service-handoff").click();
    await expect.poll(() => board.getByTestId("service-order").count(), slow).toBe(0);

    // Back at the till, the open session is entered again and the table's
    // order is taken back into the cart.
    const screen = await open(cashier, ["sales", "sales-invoices"], "sales-pos", text["common.no"]);
    const cart = screen.getByTestId("pos-cart");
    await cart.waitFor(slow);
    // Served by the kitchen, the check still waits for its payment.
    const check = screen.locator("[data-testid=pos-order-list] tbody tr").first();
    await expect.poll(() => value(check.getByTestId("pos-order-kitchen")), slow).toBe("Served");
    await check.getByTestId("pos-order-resume").click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(3);
    expect(await cart.getByTestId("pos-line-sent").count()).toBe(2);
    await cart.getByTestId("pos-pay-cash").click();
    await expect.poll(() => cart.getByTestId("pos-sold").count(), slow).toBe(1);
    await expect.poll(() => value(screen.getByTestId("pos-sales-cash")), slow).toBe("253");
  }, 90_000);

  it("splits table 2's check in two and takes each half in cash", async () => {
    const screen = screenOf(cashier, "sales-pos");
    const cart = screen.getByTestId("pos-cart");
    await addLine(cart, "مشويات", DISH);
    await addLine(cart, "عصير", DRINK);
    const park = cart.getByTestId("pos-park");
    await park.locator("[name=parkAt]").selectOption("table");
    await pick(park, "diningTableId", TABLES[1], new RegExp(`${TABLES[1]}$`));
    await cart.getByTestId("pos-fire").click();
    await cart.getByTestId("pos-fired").waitFor(slow);
    // Parked again at its table, the cart is free for the split.
    await cart.getByTestId("pos-park-order").click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(0);
    const rows = screen.locator("[data-testid=pos-order-list] tbody tr");
    await expect.poll(() => rows.count(), slow).toBe(1);
    const row = rows.first();
    await pick(row, "moveTo", TABLES[2], new RegExp(`${TABLES[2]}$`));
    await row.getByTestId("pos-order-split").click();
    await expect.poll(() => rows.count(), slow).toBe(2);
    // The till fits the window: nothing scrolls sideways, the orders'
    // actions stay inside their card.
    for (const [width, height] of [
      [1366, 800],
      [1920, 1080],
    ]) {
      await cashier.setViewportSize({ width, height });
      await expect.poll(() => cashier.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth), slow).toBeLessThanOrEqual(0);
      const pos = await screen.getByTestId("sales-pos").evaluate((e) => e.scrollWidth - e.clientWidth);
      expect(pos, `${width}`).toBeLessThanOrEqual(1);
      const card = (await screen.getByTestId("pos-orders").boundingBox())!;
      for (const box of await rows.locator("td.actions").evaluateAll((tds) => tds.map((td) => td.getBoundingClientRect().toJSON()))) {
        expect(box.left, `${width}`).toBeGreaterThanOrEqual(card.x - 1);
        expect(box.right, `${width}`).toBeLessThanOrEqual(card.x + card.width + 1);
      }
    }
    for (let n = 0; n < 2; n++) {
      await rows.first().getByTestId("pos-order-resume").click();
      await expect.poll(() => lineRows(cart).count(), slow).toBe(2);
      expect(await value(cart.getByTestId("pos-total"))).toBe("69");
      await cart.getByTestId("pos-pay-cash").click();
      await expect.poll(() => lineRows(cart).count(), slow).toBe(0);
      await expect.poll(() => rows.count(), slow).toBe(1 - n);
    }
    await expect.poll(() => value(screen.getByTestId("pos-sales-cash")), slow).toBe("391");
  }, 120_000);

  it("parks a dish at the free third table: the board shows it taken with its check, the check is fired there and paid by card", async () => {
    let screen = screenOf(cashier, "sales-pos");
    let cart = screen.getByTestId("pos-cart");
    await addLine(cart, "مشويات", DISH);
    const park = cart.getByTestId("pos-park");
    await park.locator("[name=parkAt]").selectOption("table");
    await pick(park, "diningTableId", TABLES[2], new RegExp(`${TABLES[2]}$`));
    await park.getByTestId("pos-park-order").click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(0);

    const board = await open(cashier, FNB, "dining-floor-board", text["common.no"]);
    const table = board.locator("[data-testid=floor-table]", { hasText: TABLES[2] }).first();
    await expect.poll(() => table.getAttribute("data-state"), slow).toBe("Occupied");
    await table.click();
    const check = board.locator("[data-testid=floor-visit-checks] tbody tr").first();
    await expect.poll(() => check.getByTestId("floor-check-total").textContent(), slow).toBe("115.00");
    expect(await value(check.getByTestId("pos-order-kitchen"))).toBe("Open");
    await check.getByTestId("floor-check-fire-choose").click();
    const choose = board.getByTestId("pos-fire-choose");
    await expect.poll(() => choose.locator("[name=fireLine]").count(), slow).toBe(1);
    await choose.getByTestId("pos-fire-send").click();
    await board.getByTestId("pos-fired").waitFor(slow);
    await expect.poll(() => value(check.getByTestId("pos-order-kitchen")), slow).toBe("Sent");

    screen = await open(cashier, ["sales", "sales-invoices"], "sales-pos", text["common.no"]);
    cart = screen.getByTestId("pos-cart");
    const row = screen.locator("[data-testid=pos-order-list] tbody tr", { hasText: TABLES[2] });
    await row.getByTestId("pos-order-resume").click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(1);
    await cart.locator("[name=cardMethod]").selectOption({ label: CARD });
    await cart.getByTestId("pos-pay-card").click();
    await expect.poll(() => cart.getByTestId("pos-sold").count(), slow).toBe(1);
    // The card is not cash: the drawer's takings stay.
    await expect.poll(() => value(screen.getByTestId("pos-sales-cash")), slow).toBe("391");
    await expect.poll(() => screen.locator("[data-testid=pos-order-list] tbody tr", { hasText: TABLES[2] }).count(), slow).toBe(0);
  }, 120_000);

  it("sends a pickup order and a delivery order from the cart and takes each by card", async () => {
    const screen = screenOf(cashier, "sales-pos");
    const cart = screen.getByTestId("pos-cart");
    for (const mode of ["Pickup", "Delivery"]) {
      await addLine(cart, "مشويات", DISH);
      const modes = cart.getByTestId("pos-fire-bar").locator("[name=fulfillment]");
      expect(await modes.locator("option").evaluateAll((os) => os.map((o) => (o as HTMLOptionElement).value))).toEqual(["Immediate", "Pickup", "Delivery"]);
      await modes.selectOption(mode);
      await cart.getByTestId("pos-fire").click();
      const fired = cart.getByTestId("pos-fired");
      await fired.waitFor(slow);
      expect(await fired.getByTestId("pos-fired-ticket").first().getAttribute("data-center")).toBe(KITCHEN);
      if (mode === "Pickup") expect(await fired.textContent()).toContain(text["pos.pickupNo"]);
      await cart.locator("[name=cardMethod]").selectOption({ label: CARD });
      await cart.getByTestId("pos-pay-card").click();
      await expect.poll(() => cart.getByTestId("pos-sold").count(), slow).toBe(1);
      await expect.poll(() => lineRows(cart).count(), slow).toBe(0);
    }
    await expect.poll(() => value(screen.getByTestId("pos-sales-cash")), slow).toBe("391");
  }, 120_000);

  it("warns at the close of an unpaid counter order, sells it without a fire, and closes the till on the expected cash", async () => {
    const screen = screenOf(cashier, "sales-pos");
    const cart = screen.getByTestId("pos-cart");
    await addLine(cart, "عصير", DRINK);
    await cart.getByTestId("pos-park").locator("[name=parkAt]").selectOption("counter");
    await cart.getByTestId("pos-park-order").click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(0);
    const drawer = screen.getByTestId("pos-drawer");
    const close = drawer.getByTestId("pos-close");
    await close.locator("[name=countedBalance]").fill("391");
    await close.getByTestId("pos-close-session").click();
    await expect.poll(() => close.getByTestId("pos-close-unpaid").getAttribute("data-count"), slow).toBe("1");
    expect(await value(screen.getByTestId("pos-status"))).toBe("Open");

    // The drink needs no kitchen: the counter order is paid with no fire.
    await screen.locator("[data-testid=pos-order-list] tbody tr").first().getByTestId("pos-order-resume").click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(1);
    await cart.getByTestId("pos-pay-cash").click();
    await expect.poll(() => cart.getByTestId("pos-sold").count(), slow).toBe(1);
    await expect.poll(() => value(drawer.getByTestId("pos-expected")), slow).toBe("414");
    await expect.poll(() => close.getByTestId("pos-close-unpaid").count(), slow).toBe(0);
    await close.locator("[name=countedBalance]").fill("414");
    await close.getByTestId("pos-close-session").click();
    await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Closed");
    expect(await value(drawer.getByTestId("pos-variance"))).toBe("0");
  }, 90_000);

  it("on a second session, splits the check the cart holds and takes each half for what it is", async () => {
    const screen = screenOf(cashier, "sales-pos");
    await screen.getByTestId("pos-new-session").click();
    await openTill(screen);
    const cart = screen.getByTestId("pos-cart");
    await addLine(cart, "مشويات", DISH);
    await addLine(cart, "مشويات", DISH);
    await addLine(cart, "عصير", DRINK);
    await addLine(cart, "عصير", DRINK);
    expect(await value(cart.getByTestId("pos-total"))).toBe("276");
    const park = cart.getByTestId("pos-park");
    await park.locator("[name=parkAt]").selectOption("table");
    await pick(park, "diningTableId", TABLES[2], new RegExp(`${TABLES[2]}$`));
    await cart.getByTestId("pos-fire").click();
    await cart.getByTestId("pos-fired").waitFor(slow);
    // The cart holds the check when half of it goes to the seeded table:
    // it then shows and takes only the half the server left it.
    const rows = screen.locator("[data-testid=pos-order-list] tbody tr");
    const source = rows.filter({ hasText: TABLES[2] });
    await expect.poll(() => source.count(), slow).toBe(1);
    await pick(source, "moveTo", SEEDED_TABLE, new RegExp(`${SEEDED_TABLE}$`));
    await source.getByTestId("pos-order-split").click();
    await expect.poll(() => rows.count(), slow).toBe(2);
    await expect.poll(() => value(cart.getByTestId("pos-total")), slow).toBe("138");
    const half = rows.filter({ has: cashier.getByTestId("pos-order-place").filter({ hasText: SEEDED_TABLE }) });
    await expect.poll(() => half.count(), slow).toBe(1);
    await cart.getByTestId("pos-pay-cash").click();
    await expect.poll(() => cart.getByTestId("pos-sold").count(), slow).toBe(1);
    await expect.poll(() => value(screen.getByTestId("pos-sales-cash")), slow).toBe("138");
    // The other half sits at the seeded table and is paid there.
    await expect.poll(() => rows.count(), slow).toBe(1);
    await half.getByTestId("pos-order-resume").click();
    await expect.poll(() => value(cart.getByTestId("pos-total")), slow).toBe("138");
    await cart.getByTestId("pos-pay-cash").click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(0);
    await expect.poll(() => value(screen.getByTestId("pos-sales-cash")), slow).toBe("276");
    await expect.poll(() => rows.count(), slow).toBe(0);
  }, 150_000);

  it("sells a drink at the counter at once, with no fire; a pay refused leaves no draft behind", async () => {
    const screen = screenOf(cashier, "sales-pos");
    const cart = screen.getByTestId("pos-cart");
    // A dish the kitchen has not had is refused, and no draft stays.
    await addLine(cart, "مشويات", DISH);
    await cart.getByTestId("pos-pay-cash").click();
    await expect.poll(() => cart.getByTestId("list-error").first().textContent(), slow).toContain(text["sales.err.kitchenFireRequired"]);
    await cart.locator("[data-testid=pos-lines] tbody tr").first().getByRole("button").last().click();
    await expect.poll(() => lineRows(cart).count(), slow).toBe(0);
    await addLine(cart, "عصير", DRINK);
    await cart.getByTestId("pos-pay-cash").click();
    await expect.poll(() => cart.getByTestId("pos-sold").count(), slow).toBe(1);
    await expect.poll(() => value(screen.getByTestId("pos-sales-cash")), slow).toBe("299");
  }, 60_000);

  it("sells a new dish that has no stock, made to order in the hot kitchen", async () => {
    const items = await open(owner, ["inventory", "inventory-items"], "item-list", text["common.no"]);
    await items.locator("[data-testid=list-table], [data-testid=list-empty]").first().waitFor(slow);
    await items.getByTestId("list-new").click();
    const editor = items.getByTestId("list-editor");
    for (const [name, v] of Object.entries({ code: "DSH-2", txt: NEW_DISH, unitUnitName: "طبق", unitSalePrice1: "50" })) await editor.locator(`[name="${name}"]`).fill(v);
    await pick(editor, "departmentId", "ساخنة", HOT);
    await pick(editor, "taxId", "مخرجات", "ضريبة مخرجات 15%");
    await editor.locator("[name=isAcceptNegativeSelling]").check();
    await editor.getByTestId("list-save").click();
    await editor.waitFor({ state: "detached", ...slow });

    const screen = await open(cashier, ["sales", "sales-invoices"], "sales-pos", text["common.no"]);
    const cart = screen.getByTestId("pos-cart");
    await addLine(cart, "شاورما", NEW_DISH);
    expect(await value(cart.getByTestId("pos-total"))).toBe("57.5");
    await cart.getByTestId("pos-fire").click();
    const fired = cart.getByTestId("pos-fired");
    await fired.waitFor(slow);
    expect(await fired.getByTestId("pos-fired-ticket").first().getAttribute("data-center")).toBe(KITCHEN);
    await cart.getByTestId("pos-pay-cash").click();
    await expect.poll(() => cart.getByTestId("pos-sold").count(), slow).toBe(1);
    await expect.poll(() => value(screen.getByTestId("pos-sales-cash")), slow).toBe("356.5");
    // Every sale of the day is posted: the refused pay left no draft behind.
    // (Signed in here, the owner's screens are done.)
    const api = await apiSession(day.server, day.install, "owner", "owner-pass-1");
    const listed = await api("/v1/sales-invoices?page=1&pageSize=200");
    expect(listed.ok).toBe(true);
    const invoices = ((await listed.json()).items ?? []) as { status: string }[];
    expect(invoices.length).toBeGreaterThan(0);
    expect(invoices.filter((i) => i.status === "Draft")).toEqual([]);
  }, 120_000);

  it("the manager reads the day in the trial balance and the kitchen report", async () => {
    const manager = await signedInPage(day.kitchen, day.web.url, "manager", "manager-pass-1");
    await inLanguage(manager);
    const screen = await open(manager, ["reports", "reports-accounting"], "trial-balance", text["common.no"]);
    await screen.getByTestId("report-run").click();
    await expect.poll(() => screen.locator("section[data-run]").getAttribute("data-loading"), slow).toBe("false");
    const row = (name: string) => screen.locator("[data-testid=report-table] tbody tr", { hasText: name });
    const cells = async (name: string) => {
      const r = row(name);
      const v = async (k: string) => ((await r.locator(`td[data-key="${k}"]`).textContent()) ?? "").trim();
      return [await v("periodDebit"), await v("periodCredit")];
    };
    await row(seeded("النقدية بالصندوق")).waitFor(slow);
    // The first session's 414 and the second's 356.50: the split's two
    // halves of 138, a drink of 23 and the new dish of 57.50.
    expect(await cells(seeded("النقدية بالصندوق"))).toEqual(["770.50", "0.00"]);
    // Three dishes by card, 115 each, on the card tender's own ledger card.
    expect(await cells(seeded(CARD_LEDGER))).toEqual(["345.00", "0.00"]);
    // Sales before tax: 660 on the first session, 240 + 20 + 50 on the second.
    expect(await cells(seeded("إيرادات المبيعات"))).toEqual(["0.00", "970.00"]);
    expect(await cells(seeded("ضريبة القيمة المضافة - مخرجات"))).toEqual(["0.00", "145.50"]);

    const report = await open(manager, ["reports", "reports-restaurant"], "report-production-prep", text["common.no"]);
    expect(await report.locator("[name=from]").inputValue()).not.toBe("");
    // The report opens on today; the orders were taken on the day the run began.
    if (isoDay(day.began) !== isoDay(new Date())) {
      await report.locator("[name=from]").fill(typedDay(day.began));
      await expect.poll(() => report.locator("[name=from]").getAttribute("data-date"), slow).toBe(isoDay(day.began));
    }
    await report.getByTestId("report-run").click();
    const rows = report.getByTestId("report-table").locator("tbody tr");
    await expect.poll(() => rows.count(), slow).toBe(1);
    const first = await rows.first().locator("td").allTextContents();
    // The hot kitchen: two dishes of table 1, one each of tables 2 and 3,
    // the pickup's and the delivery's; then the split check's two and the
    // new dish.
    expect(first.slice(0, 2)).toEqual([KITCHEN, "9"]);
    await report.locator("[name=from]").fill("");
    await report.getByTestId("report-run").click();
    expect(await report.getByTestId("report-dates-missing").textContent()).toContain(text["restReport.from"]);
  }, 90_000);
}

describe("a restaurant's first day in Arabic", () => restaurantDay("ar"));
describe("a restaurant's first day in English", () => restaurantDay("en"));
