// The stock adjustment screen against the real server: an adjustment
// written with a line, posted from its detail, and listed as posted.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { listUi } from "./listUi";
import { apiSession, Browser, closeAll, freePort, Installation, openBrowser, Server, signedInPage, startPreview } from "./support";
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
    { username: "manager", password: "manager-pass", role: "Administrator" },
    { username: "clerk", password: "clerk-pass", role: "Administrator" },
  ]);
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  server = new Server(install, await freePort());
  await server.start();
  const api = await apiSession(server, install, "clerk", "clerk-pass");
  const res = await api("/v1/items", { method: "POST", body: JSON.stringify({ txt: "سكر أبيض", unitUnitName: "كيس", unitUnitId: null, isActive: true }) });
  if (!res.ok) throw new Error(`item: ${res.status} ${await res.text()}`);
  web = await startPreview();
  browser = await openBrowser(server.port);
  page = await signedInPage(browser, web.url, "manager", "manager-pass");
});

afterAll(() => closeAll({ browser, web, server, install }));

it("writes a stock adjustment, posts it and lists it posted", async () => {
  const ui = listUi(page);
  await ui.openEntry(["inventory", "inventory-movements"], "stock-adjustment");
  const screen = page.locator('[data-testid=screen][data-screen="stock-adjustment"]');
  await screen.getByTestId("list-new").click();
  const editor = page.getByTestId("stock-doc-editor");
  await editor.waitFor();
  // Without a warehouse list the warehouse is typed by its number.
  await editor.locator("[name=warehouseId]").fill("1");
  await editor.locator("[name=notes]").fill("تسوية الجرد الشهري");
  const item = editor.locator("[data-line='0'] [name=itemId]");
  await expect.poll(() => item.locator("option").count(), { timeout: 15000 }).toBeGreaterThan(1);
  await item.selectOption({ label: (await item.locator("option").nth(1).textContent()) ?? "" });
  await editor.locator("[data-line='0'] [name=qtyDelta]").fill("-4");
  await page.getByTestId("stock-doc-save").click();

  const detail = page.getByTestId("stock-doc-detail");
  await detail.waitFor();
  await expect.poll(() => detail.getByTestId("stock-doc-status").textContent()).toBe(ar["stockDoc.status.draft"]);
  expect(await detail.getByTestId("stock-doc-detail-lines").textContent()).toContain("سكر أبيض");
  await detail.getByTestId("stock-doc-post").click();
  await expect.poll(() => detail.getByTestId("stock-doc-status").textContent()).toBe(ar["stockDoc.status.posted"]);
  await detail.getByTestId("stock-doc-close").click();

  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "تسوية الجرد الشهري" });
  await row.waitFor();
  await expect.poll(() => row.textContent()).toContain(ar["stockDoc.status.posted"]);
  // The demo adjustment SA-DEMO-001 of a new database takes number 1.
  expect(await row.textContent()).toContain("SA-002");
});
