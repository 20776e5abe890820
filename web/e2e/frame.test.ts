// The frame after sign-in against the real server: menus by the user's role
// and capabilities, tabs, favourites, the language and the translations
// screen.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { apiSession, Browser, chooseMenuEntry, closeAll, CORS, freePort, grantMenus, Installation, openBrowser, Server, startPreview } from "./support";
import { ar, en } from "../src/i18n/messages";

let install: Installation;
let server: Server;
let web: { url: string; server: PreviewServer };
let browser: Browser;
let admin: (path: string, init?: RequestInit) => Promise<Response>;

beforeAll(async () => {
  install = new Installation();
  install.createStaffedPair([
    { username: "manager", password: "manager-pass", role: "Administrator" },
    { username: "clerk", password: "clerk-pass", role: "Clerks" },
    { username: "walkin", password: "walkin-pass" },
    { username: "auditor", password: "auditor-pass", role: "Auditors" },
  ]);
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  server = new Server(install, await freePort());
  await server.start();
  admin = await apiSession(server, install, "manager", "manager-pass");
  const put = await admin("/v1/role-menu-permissions/2", { method: "PUT", body: JSON.stringify({ menuIds: ["sales-invoice-list", "customer-list"] }) });
  expect(put.status, await put.text()).toBe(200);
  // The audit screen opened by the settings token, without managing users.
  await grantMenus(admin, 3, ["ops-permission-audit"], ["ops.settings"]);
  web = await startPreview();
  browser = await openBrowser(server.port);
});

afterAll(() => closeAll({ browser, web, server, install }));

// Counts the client's loads of the capability route; the server answers them.
function capabilityLoads(page: Page, asked: string[]) {
  page.on("request", (r) => r.url().endsWith("/api/v1/ops/capabilities") && asked.push(r.url()));
}

async function signIn(page: Page, username: string, password: string) {
  await page.getByTestId("login").waitFor();
  await page.fill("input[name=username]", username);
  await page.fill("input[name=password]", password);
  await page.click("button[type=submit]");
  await page.getByTestId("frame").waitFor();
}

const groups = (page: Page) => page.$$eval("[data-testid=menu] > ul > li", (els) => els.map((e) => e.getAttribute("data-testid") ?? e.querySelector("button")?.getAttribute("data-testid")));

it("shows a limited user the menus of the role and follows a change of its permissions", async () => {
  const page = await browser.context.newPage();
  const asked: string[] = [];
  const menuLoads: string[] = [];
  page.on("request", (r) => r.url().endsWith("/api/v1/me/allowed-menus") && menuLoads.push(r.url()));
  capabilityLoads(page, asked);
  await page.goto(web.url);
  await signIn(page, "clerk", "clerk-pass");
  expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual(["ar", "rtl"]);
  await expect.poll(() => groups(page)).toEqual(["menu-entry-home", "menu-group-sales", "menu-group-system"]);
  await page.getByTestId("menu-group-sales").locator("> button").click();
  await page.getByTestId("menu-group-sales-invoices").locator("> button").click();
  expect(await page.getByTestId("menu-entry-sales-invoice-list").textContent()).toBe(ar["menu.salesInvoiceList"]);
  expect(await page.getByTestId("menu-entry-sales-pos").count()).toBe(0);
  await page.getByTestId("menu-group-system").locator("> button").click();
  expect(await page.getByTestId("menu-group-system-users").count()).toBe(0);
  expect(await page.getByTestId("menu-group-system-about").count()).toBe(1);
  expect(asked).toHaveLength(1);
  expect(menuLoads).toHaveLength(1);

  // The role gains the items; the next reply's epoch reloads the menus.
  const put = await admin("/v1/role-menu-permissions/2", { method: "PUT", body: JSON.stringify({ menuIds: ["sales-invoice-list", "customer-list", "item-list"] }) });
  expect(put.status).toBe(200);
  await page.getByTestId("menu-group-system-settings-group").locator("> button").click();
  await page.getByTestId("menu-entry-translations").click();
  await page.getByTestId("translations-screen").waitFor();
  await expect.poll(() => groups(page), { timeout: 8000 }).toEqual(["menu-entry-home", "menu-group-sales", "menu-group-inventory", "menu-group-system"]);
  expect(asked).toHaveLength(2);
  expect(menuLoads).toHaveLength(2);

  // Sign-out drops both: the next session loads them again.
  await page.getByText(ar["session.signOut"]).click();
  await signIn(page, "clerk", "clerk-pass");
  await expect.poll(() => menuLoads.length).toBe(3);
  expect(asked).toHaveLength(3);
  await page.close();
});

it("shows a user without a role only the entries open to it, and the server refuses the rest", async () => {
  const page = await browser.context.newPage();
  await page.goto(web.url);
  await signIn(page, "walkin", "walkin-pass");
  await expect.poll(() => groups(page)).toEqual(["menu-entry-home", "menu-group-system"]);
  await page.getByTestId("menu-group-system").locator("> button").click();
  expect(await page.getByTestId("menu-group-system-users").count()).toBe(0);
  expect(await page.locator("[data-testid^=menu-entry-]").evaluateAll((els) => els.map((e) => e.getAttribute("data-testid")))).not.toContain("menu-entry-sales-invoice-list");
  // What it does not see, it cannot call either.
  const walkin = await apiSession(server, install, "walkin", "walkin-pass");
  expect((await walkin("/v1/sales-invoices")).status).toBe(403);
  await page.close();
});

it("leaves out the actions a user's tokens do not allow: the audit's repairs without managing users", async () => {
  const page = await browser.context.newPage();
  await page.goto(web.url);
  await signIn(page, "auditor", "auditor-pass");
  await chooseMenuEntry(page, ["system", "system-permissions"], "ops-permission-audit");
  const screen = page.locator('[data-testid=screen][data-screen="ops-permission-audit"]');
  await screen.getByTestId("audit-preview").waitFor();
  expect(await screen.locator("[data-testid^=audit-repair], [data-testid=audit-reconcile], [data-testid=audit-menu-align]").count()).toBe(0);
  // The server refuses them too.
  const auditor = await apiSession(server, install, "auditor", "auditor-pass");
  expect((await auditor("/v1/ops/permission-audit/repair-dual-read", { method: "POST", body: "{}" })).status).toBe(403);
  await page.close();
});

it("gives a full-access user every menu of the activity, tabs, favourites, the language and saved translations", async () => {
  const page = await browser.context.newPage();
  await page.goto(web.url);
  await signIn(page, "manager", "manager-pass");
  expect(await page.title()).toBe("Qorvan ERP");
  await expect
    .poll(() => groups(page))
    .toEqual(["menu-entry-home", "menu-group-sales", "menu-group-purchases", "menu-group-inventory", "menu-group-accounting", "menu-group-hr", "menu-group-reports", "menu-group-organization", "menu-group-system"]);

  // One tab at a time by default: the item list replaces home; closing it brings home back.
  await page.getByTestId("menu-group-inventory").locator("> button").click();
  await page.getByTestId("menu-group-inventory-items").locator("> button").click();
  await page.getByTestId("menu-entry-item-list").click();
  await expect.poll(() => page.$$eval("[data-testid=tabs] > span", (els) => els.map((e) => e.getAttribute("data-testid")))).toEqual(["tab-item-list"]);
  await page.locator('[data-testid=screen][data-screen="item-list"] [data-testid=items]').waitFor();
  expect(await page.locator("[data-testid=screen] h1").textContent()).toBe(ar["menu.itemList"]);
  await page.getByTestId("favorite-toggle").click();
  expect(await page.getByTestId("toast").textContent()).toBe(ar["menuFavorites.added"]);
  expect(await page.evaluate(() => localStorage.getItem("qorvan.shellMenuFavorites.e2e::user:1"))).toBe('["item-list"]');
  await page.getByTestId("close-item-list").click();
  await page.getByTestId("home-screen").waitFor();

  await page.getByTestId("menu-group-system").locator("> button").click();
  await page.getByTestId("menu-group-system-settings-group").locator("> button").click();
  await page.getByTestId("menu-entry-menu-favorites").click();
  expect(await page.getByTestId("favorites-item-list").textContent()).toBe(ar["menu.itemList"]);

  // English turns the page left to right at once.
  await page.selectOption("select[name=language]", "en");
  expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual(["en", "ltr"]);
  expect(await page.getByTestId("menu-group-sales").locator("> button").textContent()).toBe(en["menu.group.sales"]);

  // A changed text saved on the server shows at once.
  await page.getByTestId("menu-entry-translations").click();
  await page.getByTestId("language-en").waitFor();
  await page.selectOption("select[name=overrideLanguage]", "en");
  await page.fill("input[name=overrideKey]", "menu.home");
  await page.fill("input[name=overrideText]", "Start page");
  await page.getByText(en["translations.addRow"]).click();
  const saved = page.waitForResponse((r) => r.url().endsWith("/api/v1/i18n") && r.request().method() === "PUT");
  await page.getByTestId("translations-save").click();
  expect((await saved).status()).toBe(200);
  expect(await page.getByTestId("translations-info").textContent()).toBe(en["translations.saved"]);
  expect(await page.getByTestId("menu-entry-home").textContent()).toBe("Start page");
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem("qorvan.messageOverrides.dbCache") ?? "{}").en)).toMatchObject({ "menu.home": "Start page" });
  // A new sign-in of the same user ends the browser's session.
  await page.close();
  const again = await apiSession(server, install, "manager", "manager-pass");
  const onServer = await (await again("/v1/i18n")).json();
  expect(onServer.overrides.en["menu.home"]).toBe("Start page");
});

it("retries a failed entry, asks before reloading a screen chosen twice and closes tabs the new activity refuses", async () => {
  const page = await browser.context.newPage();
  // Signed in, the sign-in's own gate check asks first, then the frame's
  // entry: that one fails.
  let signedInChecks = 0;
  await page.route("**/api/v1/setup/status", (route) => {
    if (!route.request().headers()["authorization"] || ++signedInChecks !== 2) return route.fallback();
    return route.fulfill({ status: 500, headers: CORS, body: "" });
  });
  await page.route("**/api/v1/install/system-activity", (route) =>
    route.fulfill({ status: 200, headers: CORS, body: JSON.stringify({ status: "ok", data: { systemActivity: "salesMaintenance", onboardingComplete: true, firstRunComplete: true } }) }),
  );
  await page.goto(web.url);
  await page.evaluate(() => localStorage.setItem("qorvan.systemSettings.e2e", JSON.stringify({ maxOpenTabs: 3 })));
  await page.getByTestId("login").waitFor();
  await page.fill("input[name=username]", "manager");
  await page.fill("input[name=password]", "manager-pass");
  await page.click("button[type=submit]");
  await page.getByTestId("frame-entry-failed").waitFor();
  expect(await page.getByTestId("message").textContent()).toBe(ar["setup.firstRunLoadFailed"]);
  await page.getByText(ar["common.retry"]).click();
  await page.getByTestId("frame").waitFor();

  await page.getByTestId("menu-group-maintenance-workshop").locator("> button").click();
  await page.getByTestId("menu-group-maintenance-workshop-flow").locator("> button").click();
  const requests = page.getByTestId("menu-entry-maintenance-request-list");
  await requests.click();
  await requests.dblclick();
  await page.getByTestId("confirm-dialog").waitFor();
  expect(await page.getByTestId("confirm-dialog").textContent()).toContain(ar["confirm.reloadMessage"].replace("{screen}", ar["menu.maintenanceRequestList"]));
  await page.getByText(ar["common.no"], { exact: true }).click();
  expect(await page.$$eval("[data-testid=tabs] > span", (els) => els.map((e) => e.getAttribute("data-testid")))).toEqual(["tab-home", "tab-maintenance-request-list"]);

  // Another screen switches the installation to a restaurant.
  await page.evaluate(() => {
    const s = JSON.parse(localStorage.getItem("qorvan.systemSettings.e2e") ?? "{}");
    localStorage.setItem("qorvan.systemSettings.e2e", JSON.stringify({ ...s, systemActivity: "restaurant" }));
    window.dispatchEvent(new CustomEvent("qorvan:system-activity-changed"));
  });
  await expect.poll(() => page.getByTestId("toast").textContent()).toBe(ar["menu.tabsClosedForActivity"].replace("{count}", "1"));
  expect(await page.$$eval("[data-testid=tabs] > span", (els) => els.map((e) => e.getAttribute("data-testid")))).toEqual(["tab-home"]);
  expect(await page.getByTestId("menu-group-maintenance-workshop").count()).toBe(0);
  expect(await page.getByTestId("menu-group-organization").count()).toBe(1);
  await page.close();
});
