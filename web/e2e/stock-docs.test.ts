// The stock document screens against the real server: an adjustment and a
// transfer written with a line, posted from their detail, and listed as
// posted. The new database carries the demo documents and their items.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { listUi } from "./listUi";
import { apiSession, Browser, closeAll, freePort, grantMenus, Installation, openBrowser, Server, signedInPage, STAFF_ROLE, startPreview } from "./support";
import { ar } from "../src/i18n/messages";

let install: Installation;
let server: Server;
let web: { url: string; server: PreviewServer };
let browser: Browser;
let page: Page;

beforeAll(async () => {
  install = new Installation();
  // The set-up call signs in as its own user: a second sign-in of the
  // browser's user would end the browser's session.
  install.createStaffedPair([
    { username: "manager", password: "manager-pass", role: "Staff" },
    { username: "clerk", password: "clerk-pass", role: "Administrator" },
  ]);
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  server = new Server(install, await freePort());
  await server.start();
  const api = await apiSession(server, install, "clerk", "clerk-pass");
  await grantMenus(api, STAFF_ROLE, ["stock-adjustment", "warehouse-transfer"]);
  // No stock is bought first: the sugar may go below zero, as the adjustment
  // and the transfer take it out.
  const res = await api("/v1/items", { method: "POST", body: JSON.stringify({ txt: "سكر أبيض", unitUnitName: "كيس", unitUnitId: null, isActive: true, isAcceptNegativeSelling: true }) });
  if (!res.ok) throw new Error(`item: ${res.status} ${await res.text()}`);
  web = await startPreview();
  browser = await openBrowser(server.port);
  page = await signedInPage(browser, web.url, "manager", "manager-pass");
});

afterAll(() => closeAll({ browser, web, server, install }));

// Saves the open editor, posts the draft from its detail and finds it posted
// in the list under its number.
async function saveAndPost(screen: Locator, notes: string, number: string) {
  await page.getByTestId("stock-doc-save").click();
  const detail = page.getByTestId("stock-doc-detail");
  await detail.waitFor();
  await expect.poll(() => detail.getByTestId("stock-doc-status").textContent()).toBe(ar["stockDoc.status.draft"]);
  expect(await detail.getByTestId("stock-doc-detail-lines").textContent()).toContain("سكر أبيض");
  await detail.getByTestId("stock-doc-post").click();
  await expect.poll(() => detail.getByTestId("stock-doc-status").textContent()).toBe(ar["stockDoc.status.posted"]);
  await detail.getByTestId("stock-doc-close").click();
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: notes });
  await row.waitFor();
  await expect.poll(() => row.textContent()).toContain(ar["stockDoc.status.posted"]);
  expect(await row.textContent()).toContain(number);
}

// A warehouse chosen from the list. The field is a number box until the
// warehouse list has loaded, and the set-up has made warehouses.
async function chooseWarehouse(p: Page, name: string, id: string) {
  const field = p.getByTestId("stock-doc-editor").locator(`[name=${name}]`);
  await expect.poll(() => field.evaluate((e) => e.tagName), { timeout: 15000 }).toBe("SELECT");
  await expect.poll(() => field.locator(`option[value="${id}"]`).count(), { timeout: 15000 }).toBe(1);
  await field.selectOption(id);
}

// The first line's item: the sugar the set-up wrote.
async function chooseSugar(p: Page) {
  const item = p.getByTestId("stock-doc-editor").locator("[data-line='0'] [name=itemId]");
  const sugar = item.locator("option", { hasText: "سكر أبيض" });
  await expect.poll(() => sugar.count(), { timeout: 15000 }).toBe(1);
  await item.selectOption({ label: (await sugar.textContent()) ?? "" });
}

it("writes a stock adjustment, posts it and lists it posted", async () => {
  const ui = listUi(page);
  await ui.openEntry(["inventory", "inventory-movements"], "stock-adjustment");
  const screen = page.locator('[data-testid=screen][data-screen="stock-adjustment"]');
  await screen.getByTestId("list-new").click();
  const editor = page.getByTestId("stock-doc-editor");
  await editor.waitFor();
  await chooseWarehouse(page, "warehouseId", "1");
  await editor.locator("[name=notes]").fill("تسوية الجرد الشهري");
  await chooseSugar(page);
  await editor.locator("[data-line='0'] [name=qtyDelta]").fill("-4");
  // The demo adjustment SA-DEMO-001 of a new database takes number 1.
  await saveAndPost(screen, "تسوية الجرد الشهري", "SA-002");
});

it("writes a stock transfer between two warehouses, posts it and lists it posted", async () => {
  const ui = listUi(page);
  await ui.openEntry(["inventory", "inventory-warehouses"], "warehouse-transfer");
  const screen = page.locator('[data-testid=screen][data-screen="warehouse-transfer"]');
  await screen.getByTestId("list-new").click();
  const editor = page.getByTestId("stock-doc-editor");
  await editor.waitFor();
  // The demo documents left two warehouses.
  await chooseWarehouse(page, "fromWarehouseId", "1");
  await chooseWarehouse(page, "toWarehouseId", "2");
  await editor.locator("[name=notes]").fill("تحويل إلى الفرع");
  await chooseSugar(page);
  await editor.locator("[data-line='0'] [name=qty]").fill("3");
  await saveAndPost(screen, "تحويل إلى الفرع", "ST-002");
});

it("takes the posted adjustment back to draft from its detail, ready to edit and post again", async () => {
  const ui = listUi(page);
  await ui.openEntry(["inventory", "inventory-movements"], "stock-adjustment");
  const screen = page.locator('[data-testid=screen][data-screen="stock-adjustment"]');
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "تسوية الجرد الشهري" });
  await row.waitFor();
  await row.dblclick();
  const detail = page.getByTestId("stock-doc-detail");
  await expect.poll(() => detail.getByTestId("stock-doc-status").textContent()).toBe(ar["stockDoc.status.posted"]);
  expect(await detail.getByTestId("stock-doc-edit").count()).toBe(0);
  await detail.getByTestId("stock-doc-unpost").click();
  await expect.poll(() => detail.getByTestId("stock-doc-status").textContent()).toBe(ar["stockDoc.status.draft"]);
  expect(await detail.getByTestId("stock-doc-unpost").count()).toBe(0);
  expect(await detail.getByTestId("stock-doc-edit").count()).toBe(1);
  await detail.getByTestId("stock-doc-post").click();
  await expect.poll(() => detail.getByTestId("stock-doc-status").textContent()).toBe(ar["stockDoc.status.posted"]);
  await detail.getByTestId("stock-doc-close").click();
  await expect.poll(() => row.textContent()).toContain(ar["stockDoc.status.posted"]);
});
