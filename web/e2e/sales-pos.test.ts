// The till against the real server: a cashier opens a register session
// with an opening balance, sells for cash from the catalogue, deposits cash
// into the drawer and closes with the counted cash, which matches what the
// session expects.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry } from "./support";
import { ar, en } from "../src/i18n/messages";

const suite = staffedSuite({ menus: ["sales-pos"] }, async ({ api, install, server }) => {
  const send = async (path: string, body?: unknown, method = "POST", as = api) => {
    const res = await as(path, body === undefined ? {} : { method, body: JSON.stringify(body) });
    const reply = await res.json();
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
    return reply as { item?: { id: number }; id?: number; items?: { id: number; code: string }[] };
  };
  const id = (r: { item?: { id: number }; id?: number }) => Number(r.item?.id ?? r.id);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = id(await send("/v1/warehouses", { txt: "مخزن المعرض" }));
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  // A register is a cash box; a bank account beside it is not offered.
  await send("/v1/bank-accounts", { name: "حساب الكاشير البنكي", formType: "حساب بنكي", accountCardGlId: card("112") });
  const till = id(await send("/v1/bank-accounts", { name: "صندوق الكاشير 1", formType: "صندوق مالية (خزنة)", accountCardGlId: card("111") }));
  await send("/v1/payment-methods", { txt: "نقدي الكاشير", type: "نقدي (Cash)", bankAccountId: till, accountCardId: card("111"), isActive: true, showInSales: true });
  await send("/v1/work-shifts", { txt: "الوردية الصباحية", branchId: branch, startTime: "08:00", endTime: "16:00" });
  const rice = id(await send("/v1/items", { code: "RICE-5", txt: "أرز بسمتي 5 كغ", unitUnitName: "كيس", unitSalePrice1: 50 }));
  const adjustment = id(await send("/v1/stock-adjustments", { warehouseId: warehouse, lines: [{ itemId: rice, qtyDelta: 10 }] }));
  await send(`/v1/stock-adjustments/${adjustment}/post`, {});

  // The cashier (the browser's user) and the branch's manager work in the
  // branch; the manager sets where deposited cash comes from.
  const departmentId = id(await send("/v1/departments", { txt: "المبيعات" }));
  const employee = async (txt: string) => id(await send("/v1/accounts", { type: 0, txt }));
  await send("/v1/users/1", { username: "manager", roleId: 1, branchId: branch, departmentId, employeeId: await employee("الكاشير") }, "PUT");
  await send("/v1/users", { username: "lead", password: "lead-pass-1", roleId: 2, branchId: branch, departmentId, employeeId: await employee("مدير الفرع") });
  const lead = await apiSession(server, install, "lead", "lead-pass-1");
  const settings = { "pos.cash.depositClearingAccountCardId": String(card("112")), "pos.cash.withdrawalDestinationAccountCardId": String(card("53")) };
  await send("/v1/pos/branch-settings", { settings }, "PUT", lead);
  // A second register the manager holds on the office's device.
  const office = id(await send("/v1/bank-accounts", { name: "صندوق المكتب", formType: "صندوق مالية (خزنة)", accountCardGlId: card("111") }));
  const shift = (await send("/v1/work-shifts?page=1&pageSize=10")).items![0].id;
  await send("/v1/pos/cash-sessions/open", { bankAccountId: office, branchId: branch, workShiftId: shift, warehouseId: warehouse, profile: "Supermarket", openingBalance: 0, deviceKey: "office-pc" }, "POST", lead);
});

// First calls make their tables while other suites run: allow for it.
const slow = { timeout: 15000 };
const page = () => suite.page;
const value = (l: Locator) => l.getAttribute("data-value");

async function openGate(register: string): Promise<Locator> {
  const screen = page().locator('[data-testid=screen][data-screen="sales-pos"]');
  const gate = screen.getByTestId("pos-gate");
  await pick(gate, "bankAccountId", register, register);
  await pick(gate, "warehouseId", "المعرض", "مخزن المعرض");
  await expect.poll(() => gate.locator("[name=workShiftId] option").count(), slow).toBe(2);
  await gate.locator("[name=workShiftId]").selectOption({ label: "الوردية الصباحية" });
  await gate.getByTestId("pos-open").click();
  return screen;
}

async function pick(screen: Locator, name: string, typed: string, shown: string) {
  await screen.locator(`[name=${name}Search]`).fill(typed);
  await screen.getByRole("button", { name: shown }).click();
}

it("opens with 100, sells 50 in cash, deposits 20 and closes counted 170 without a variance", async () => {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-pos");
  const screen = page().locator('[data-testid=screen][data-screen="sales-pos"]');
  expect(await page().evaluate(() => document.documentElement.dir)).toBe("rtl");

  const gate = screen.getByTestId("pos-gate");
  await gate.locator("[name=bankAccountIdSearch]").fill("الكاشير");
  const registers = gate.getByTestId("pos-register-list").getByRole("button");
  await expect.poll(() => registers.allTextContents(), slow).toEqual(["صندوق الكاشير 1"]);
  await registers.first().click();
  await pick(gate, "warehouseId", "المعرض", "مخزن المعرض");
  await expect.poll(() => gate.locator("[name=workShiftId] option").count(), slow).toBe(2);
  await gate.locator("[name=workShiftId]").selectOption({ label: "الوردية الصباحية" });
  await gate.locator("[name=openingBalance]").fill("100");
  await gate.getByTestId("pos-open").click();
  await expect.poll(() => screen.getByTestId("pos-status").textContent(), slow).toBe(ar["pos.status.open"]);
  const device = await page().evaluate(() => localStorage.getItem("qorvan.pos.deviceKey"));
  expect(device).toBeTruthy();
  const drawer = screen.getByTestId("pos-drawer");
  await expect.poll(() => value(drawer.getByTestId("pos-expected")), slow).toBe("100");

  const cart = screen.getByTestId("pos-cart");
  await cart.locator("[name=catalogSearch]").fill("RICE");
  await cart
    .getByTestId("catalog-list")
    .getByRole("button", { name: /RICE-5 - أرز بسمتي 5 كغ/ })
    .click();
  expect(await value(cart.getByTestId("pos-total"))).toBe("50");
  await cart.getByTestId("pos-pay-cash").click();
  await expect.poll(() => cart.getByTestId("pos-sold").textContent(), slow).toBe(ar["pos.sold"].replace("{no}", "SI-00001"));
  expect(await cart.locator("[data-testid=pos-lines] tbody tr").count()).toBe(0);
  await expect.poll(() => value(drawer.getByTestId("pos-sales-cash")), slow).toBe("50");
  expect(await value(drawer.getByTestId("pos-expected"))).toBe("150");

  const movement = drawer.getByTestId("pos-movement");
  await movement.locator("[name=movementType]").selectOption("Deposit");
  await movement.locator("[name=movementAmount]").fill("20");
  await movement.locator("[name=movementNote]").fill("فكة من الإدارة");
  await movement.getByTestId("pos-record").click();
  await expect.poll(() => value(drawer.getByTestId("pos-expected")), slow).toBe("170");
  const rows = drawer.locator("[data-testid=pos-movements] tbody tr");
  expect(await rows.count()).toBe(1);
  expect(await rows.first().locator("td").allTextContents()).toEqual([ar["pos.movement.Deposit"], "20.00", "فكة من الإدارة", expect.any(String)]);

  const close = drawer.getByTestId("pos-close");
  await close.locator("[name=countedBalance]").fill("170");
  // Counted as expected: no supervisor asked for.
  expect(await close.getByTestId("pos-supervisor").count()).toBe(0);
  await close.getByTestId("pos-close-session").click();
  await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Closed");
  expect(await screen.getByTestId("pos-status").textContent()).toBe(ar["pos.status.closed"]);
  expect(await value(drawer.getByTestId("pos-variance"))).toBe("0");
  expect(await value(drawer.getByTestId("pos-counted"))).toBe("170");
  // A closed session sells nothing and takes no movement.
  for (const gone of ["pos-cart", "pos-movement", "pos-close"]) expect(await screen.getByTestId(gone).count()).toBe(0);
  expect(await page().evaluate(() => localStorage.getItem("qorvan.pos.deviceKey"))).toBe(device);
});

it("shows who holds a register, refuses a cashier's force, and asks a supervisor for a withdrawal without keeping the password", async () => {
  const screen = page().locator('[data-testid=screen][data-screen="sales-pos"]');
  await screen.getByTestId("pos-new-session").click();
  await openGate("صندوق المكتب");
  const gate = screen.getByTestId("pos-gate");
  await expect.poll(() => gate.locator("[data-testid=list-error] span").textContent(), slow).toBe(ar["pos.err.registerInUse"]);
  expect(await gate.getByTestId("pos-held-by").textContent()).toBe("lead");
  await gate.getByTestId("pos-force").click();
  await expect.poll(() => gate.locator("[data-testid=list-error] span").textContent(), slow).toBe(ar["pos.err.supervisorRequired"]);
  expect(await screen.getByTestId("pos-status").count()).toBe(0);

  // The first register again: its session is closed, so this is a new one.
  // The shift and the warehouse stay as chosen.
  await gate.getByRole("button", { name: ar["picker.clear"] }).first().click();
  await pick(gate, "bankAccountId", "صندوق الكاشير 1", "صندوق الكاشير 1");
  await gate.getByTestId("pos-open").click();
  await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Open");
  const drawer = screen.getByTestId("pos-drawer");
  await expect.poll(() => value(drawer.getByTestId("pos-expected")), slow).toBe("0");
  const movement = drawer.getByTestId("pos-movement");
  expect(await movement.getByTestId("pos-supervisor").count()).toBe(0);
  await movement.locator("[name=movementType]").selectOption("Withdraw");
  await movement.locator("[name=movementAmount]").fill("10");
  await movement.locator("[name=movementNote]").fill("مصروف نثري");
  const supervisor = movement.getByTestId("pos-supervisor");
  await supervisor.locator("[name=supervisorUsername]").fill("lead");
  await supervisor.locator("[name=supervisorPassword]").fill("wrong-pass");
  await movement.getByTestId("pos-record").click();
  await expect.poll(() => drawer.locator("[data-testid=list-error] span").textContent(), slow).toBe(ar["pos.err.supervisorRequired"]);
  expect(await supervisor.locator("[name=supervisorPassword]").inputValue()).toBe("");
  await supervisor.locator("[name=supervisorUsername]").fill("lead");
  await supervisor.locator("[name=supervisorPassword]").fill("lead-pass-1");
  await movement.getByTestId("pos-record").click();
  await expect.poll(() => value(drawer.getByTestId("pos-expected")), slow).toBe("-10");
  expect(await drawer.locator("[data-testid=pos-movements] tbody tr td").first().textContent()).toBe(ar["pos.movement.Withdraw"]);
  const kept = await page().evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  expect(kept).not.toContain("lead-pass-1");
  expect(kept).not.toContain("wrong-pass");

  await page().selectOption("select[name=language]", "en");
  expect(await page().evaluate(() => document.documentElement.dir)).toBe("ltr");
  expect(await screen.getByTestId("pos-status").textContent()).toBe(en["pos.status.open"]);
  expect(await drawer.locator("[data-testid=pos-movements] tbody tr td").first().textContent()).toBe(en["pos.movement.Withdraw"]);
  await page().selectOption("select[name=language]", "ar");
});
