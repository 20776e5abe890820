// A branch with one till for the point-of-sale suites: its cash box and
// cash method, a morning shift and a warehouse, the browser's user (the
// cashier) in the branch and a supervisor "lead" beside; and the gate
// passed in the browser to an open session.
import { expect } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { ApiCall } from "./support";

export type Send = (path: string, body?: unknown, method?: string) => Promise<{ item?: Record<string, unknown> & { id: number }; id?: number; items?: { id: number; code: string }[] }>;

export function sender(api: ApiCall): Send {
  return async (path, body, method = "POST") => {
    const res = await api(path, body === undefined ? {} : { method, body: JSON.stringify(body) });
    const reply = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(reply)}`);
    return reply;
  };
}

export const idOf = (r: { item?: { id: number }; id?: number }) => Number(r.item?.id ?? r.id);

export const LEAD = { username: "lead", password: "lead-pass-1" };

export interface Till {
  send: Send;
  card: (code: string) => number;
  branch: number;
  warehouse: number;
  till: number;
}

export async function seedTill(api: ApiCall): Promise<Till> {
  const send = sender(api);
  const currency = idOf(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = idOf(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = idOf(await send("/v1/warehouses", { txt: "مخزن المعرض" }));
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  const till = idOf(await send("/v1/bank-accounts", { name: "صندوق الكاشير 1", formType: "صندوق مالية (خزنة)", accountCardGlId: card("111") }));
  await send("/v1/payment-methods", { txt: "نقدي الكاشير", type: "نقدي (Cash)", bankAccountId: till, accountCardId: card("111"), isActive: true, showInSales: true });
  await send("/v1/work-shifts", { txt: "الوردية الصباحية", branchId: branch, startTime: "08:00", endTime: "16:00" });
  const departmentId = idOf(await send("/v1/departments", { txt: "المبيعات" }));
  const employee = async (txt: string) => idOf(await send("/v1/accounts", { type: 0, txt }));
  await send("/v1/users/1", { username: "manager", roleId: 1, branchId: branch, departmentId, employeeId: await employee("الكاشير") }, "PUT");
  // Role 2 is the clerk's full-access role: a supervisor.
  await send("/v1/users", { ...LEAD, roleId: 2, branchId: branch, departmentId, employeeId: await employee("مدير الفرع") });
  return { send, card, branch, warehouse, till };
}

// An item with its stock in the warehouse.
export async function stockedItem(t: Till, item: Record<string, unknown>, qty: number): Promise<number> {
  const id = idOf(await t.send("/v1/items", item));
  if (qty > 0) {
    const adjustment = idOf(await t.send("/v1/stock-adjustments", { warehouseId: t.warehouse, lines: [{ itemId: id, qtyDelta: qty }] }));
    await t.send(`/v1/stock-adjustments/${adjustment}/post`, {});
  }
  return id;
}

// First calls make their tables while other suites run: allow for it.
export const slow = { timeout: 15000 };
export const value = (l: Locator) => l.getAttribute("data-value");

// The gate of the till passed with its one register: the screen of an
// open session.
export async function openTill(page: Page, profile = "Supermarket"): Promise<Locator> {
  const screen = page.locator('[data-testid=screen][data-screen="sales-pos"]');
  const gate = screen.getByTestId("pos-gate");
  const pick = async (name: string, typed: string, shown: string) => {
    await gate.locator(`[name=${name}Search]`).fill(typed);
    await gate.getByRole("button", { name: shown }).click();
  };
  await pick("bankAccountId", "الكاشير", "صندوق الكاشير 1");
  await pick("warehouseId", "المعرض", "مخزن المعرض");
  await expect.poll(() => gate.locator("[name=workShiftId] option").count(), slow).toBe(2);
  await gate.locator("[name=workShiftId]").selectOption({ label: "الوردية الصباحية" });
  await gate.locator("[name=profile]").selectOption(profile);
  await gate.getByTestId("pos-open").click();
  await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Open");
  return screen;
}

// Picks a catalogue entry into the cart by its code.
export async function addToCart(cart: Locator, code: string): Promise<void> {
  await cart.locator("[name=catalogSearch]").fill(code);
  await cart
    .getByTestId("catalog-list")
    .getByRole("button", { name: new RegExp(`^${code} - `) })
    .click();
}

// What the browser keeps in its storages, as one text.
export const kept = (page: Page) => page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
