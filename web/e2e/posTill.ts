// What the till's browser suites share: a branch with a cash register, its
// cash tender, a shift and a stocked warehouse, the browser's user working
// in that branch, and the till opened on the register.
import { expect } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { ApiCall } from "./support";
import { chooseMenuEntry } from "./support";

type Reply = { item?: Row & { id: number }; id?: number; items?: Row[] };
type Row = Record<string, unknown>;

export async function send(api: ApiCall, path: string, body?: unknown, method = "POST"): Promise<Reply> {
  const res = await api(path, body === undefined ? {} : { method, body: JSON.stringify(body) });
  const reply = await res.json();
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
  return reply as Reply;
}

export const LEAD = ["lead", "lead-pass-1"] as const;

const idOf = (r: Reply) => Number(r.item?.id ?? r.id);

// Items are [code, name, price, stock]; their ids by code.
export async function seedTill(api: ApiCall, items: [string, string, number, number][]): Promise<Record<string, number>> {
  const currency = idOf(await send(api, "/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = idOf(await send(api, "/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = idOf(await send(api, "/v1/warehouses", { txt: "مخزن المعرض" }));
  const cards = (await send(api, "/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => Number(cards.find((c) => c.code === code)!.id);
  const till = idOf(await send(api, "/v1/bank-accounts", { name: "صندوق الكاشير 1", formType: "صندوق مالية (خزنة)", accountCardGlId: card("111") }));
  await send(api, "/v1/payment-methods", { txt: "نقدي الكاشير", type: "نقدي (Cash)", bankAccountId: till, accountCardId: card("111"), isActive: true, showInSales: true });
  await send(api, "/v1/work-shifts", { txt: "الوردية الصباحية", branchId: branch, startTime: "08:00", endTime: "16:00" });
  const ids: Record<string, number> = { branch, warehouse, till };
  const lines = [];
  for (const [code, txt, price, stock] of items) {
    ids[code] = idOf(await send(api, "/v1/items", { code, txt, unitUnitName: "قطعة", unitSalePrice1: price }));
    lines.push({ itemId: ids[code], qtyDelta: stock });
  }
  const adjustment = idOf(await send(api, "/v1/stock-adjustments", { warehouseId: warehouse, lines }));
  await send(api, `/v1/stock-adjustments/${adjustment}/post`, {});
  const departmentId = idOf(await send(api, "/v1/departments", { txt: "المبيعات" }));
  const employeeId = idOf(await send(api, "/v1/accounts", { type: 0, txt: "الكاشير" }));
  await send(api, "/v1/users/1", { username: "manager", roleId: 1, branchId: branch, departmentId, employeeId }, "PUT");
  // The branch's manager, for the suites' own calls in the branch.
  const leadEmployee = idOf(await send(api, "/v1/accounts", { type: 0, txt: "مدير الفرع" }));
  await send(api, "/v1/users", { username: LEAD[0], password: LEAD[1], roleId: 2, branchId: branch, departmentId, employeeId: leadEmployee });
  return ids;
}

// First calls make their tables while other suites run: allow for it.
export const slow = { timeout: 15000 };
export const value = (l: Locator) => l.getAttribute("data-value");

// The till's screen with a session opened on the register.
export async function openTill(page: Page): Promise<Locator> {
  await chooseMenuEntry(page, ["sales", "sales-invoices"], "sales-pos");
  const screen = page.locator('[data-testid=screen][data-screen="sales-pos"]');
  const gate = screen.getByTestId("pos-gate");
  for (const [name, typed, shown] of [
    ["bankAccountId", "الكاشير", "صندوق الكاشير 1"],
    ["warehouseId", "المعرض", "مخزن المعرض"],
  ]) {
    await gate.locator(`[name=${name}Search]`).fill(typed);
    await gate.getByRole("button", { name: shown }).click();
  }
  await expect.poll(() => gate.locator("[name=workShiftId] option").count(), slow).toBe(2);
  await gate.locator("[name=workShiftId]").selectOption({ label: "الوردية الصباحية" });
  await gate.getByTestId("pos-open").click();
  await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Open");
  return screen;
}

// Adds an item from the catalogue and sets its quantity.
export async function addLine(cart: Locator, code: string, qty: string): Promise<void> {
  const before = await cart.locator("[data-testid=pos-lines] tbody tr").count();
  await cart.locator("[name=catalogSearch]").fill(code);
  await cart
    .getByTestId("catalog-list")
    .getByRole("button", { name: new RegExp(`^${code} - `) })
    .click();
  const row = cart.locator("[data-testid=pos-lines] tbody tr").nth(before);
  await row.locator("[name=qty]").fill(qty);
}

// The cart's lines as item and quantity, read at once: a cart that empties
// meanwhile reads as empty.
export function cartLines(cart: Locator): Promise<[string, string][]> {
  return cart.locator("[data-testid=pos-lines] tbody tr").evaluateAll((rows) => rows.map((r) => [r.querySelector("td")?.textContent ?? "", (r.querySelector("[name=qty]") as HTMLInputElement | null)?.value ?? ""] as [string, string]));
}
