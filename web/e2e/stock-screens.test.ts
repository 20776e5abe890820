// The warehouses and reorder alerts screens against the real server: a
// warehouse created with a suggested code, listed with its flags, edited and
// deleted; an item seeded at its reorder level through the API and seen
// among the alerts with their count.
import { afterAll, beforeAll, expect, it } from "vitest";
import { listUi } from "./listUi";
import { openSignedIn, Session } from "./session";
import { apiSession, signedInPage } from "./support";
import { ar } from "../src/i18n/messages";

let session: Session;
beforeAll(async () => {
  session = await openSignedIn(["warehouse-list", "report-reorder"]);
});
afterAll(() => session?.close());

it("keeps warehouses: create with a suggested code, list, edit, delete", async () => {
  const ui = listUi(session.page);
  await ui.openEntry(["inventory", "inventory-warehouses"], "warehouse-list");
  await session.page.getByTestId("list-new").click();
  await session.page.getByTestId("suggest-code").click();
  await expect.poll(() => ui.editorField("code").inputValue(), { timeout: 15000 }).toMatch(/^WH-\d{3,}$/);
  const code = await ui.editorField("code").inputValue();
  await ui.fill({ txt: "مخزن الشمال", address: "الرياض" });
  const row = ui.rowOf("مخزن الشمال");
  await row.waitFor();
  expect(await row.textContent()).toContain(code);
  // Both flags are on for a new warehouse.
  expect((await row.locator("td").allTextContents()).slice(-2)).toEqual(["✓", "✓"]);
  await row.dblclick();
  expect(await ui.editorField("address").inputValue()).toBe("الرياض");
  await ui.editorField("isActiveReorderPoint").uncheck();
  await ui.fill({ txt: "مخزن الجنوب" });
  const renamed = ui.rowOf("مخزن الجنوب");
  await renamed.waitFor();
  expect((await renamed.locator("td").allTextContents()).slice(-2)).toEqual(["✓", "✗"]);
  await renamed.click();
  await session.page.getByTestId("list-delete").click();
  await session.page.getByTestId("list-confirm-delete").getByRole("button", { name: ar["common.yes"] }).click();
  await renamed.waitFor({ state: "detached" });
});

it("lists an item at its reorder level with the alert count", async () => {
  const api = await apiSession(session.server, session.install, "clerk", "clerk-pass");
  const post = async (path: string, body: unknown) => {
    const res = await api(path, { method: "POST", body: JSON.stringify(body) });
    const json = (await res.json()) as { item?: { id: number } };
    expect(res.status, JSON.stringify(json)).toBe(200);
    return json.item!.id;
  };
  const before = (await (await api("/v1/inventory/reorder-alerts/count")).json()) as { totalCount: number };
  const store = await post("/v1/warehouses", { txt: "مخزن التنبيهات", isActiveReorderPoint: true });
  const item = await post("/v1/items", { txt: "سكر أبيض", code: "SUG-1", demandValue: 5 });
  const res = await api(`/v1/items/${item}/warehouses`, { method: "POST", body: JSON.stringify({ warehouseId: store, quantity: 5 }) });
  expect(res.status, await res.text()).toBeLessThan(300);

  // A sign-in of the same user ends the first page's session: a new page signs in.
  const page = await signedInPage(session.browser, session.web.url, "manager", "manager-pass");
  const ui = listUi(page);
  await ui.openEntry(["reports", "reports-inventory"], "report-reorder");
  const row = ui.rowOf("سكر أبيض");
  await row.waitFor();
  const cells = await row.locator("td").allTextContents();
  expect(cells.slice(0, 5)).toEqual(["SUG-1", "سكر أبيض", "مخزن التنبيهات", "5", "5"]);
  await expect.poll(() => page.getByTestId("reorder-count").textContent()).toMatch(new RegExp(`:\\s*${before.totalCount + 1}$`));
  // Sorting by the on-hand quantity is the server's.
  const onHand = page.locator("[data-testid=reorder-alerts] th").nth(3);
  await onHand.locator("button").click();
  await expect.poll(() => onHand.getAttribute("aria-sort")).toBe("ascending");
  await row.waitFor();
});
