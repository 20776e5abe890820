// The list screens against the real server: each family's main path
// (create a record, see it listed, edit it, delete it) through the shared
// list pattern, and the crash fallback of a screen that fails while drawing.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { apiSession, Browser, closeAll, CORS, freePort, Installation, openBrowser, Server, startPreview } from "./support";
import { ar } from "../src/i18n/messages";

let install: Installation;
let server: Server;
let web: { url: string; server: PreviewServer };
let browser: Browser;
let page: Page;

beforeAll(async () => {
  install = new Installation();
  install.createStaffedPair([
    { username: "manager", password: "manager-pass", role: "Administrator" },
    // Prepares records through the API: a second sign-in of the manager
    // would end the browser's session.
    { username: "helper", password: "helper-pass", role: "Administrator" },
  ]);
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  server = new Server(install, await freePort());
  await server.start();
  web = await startPreview();
  browser = await openBrowser(server.port);
  page = await browser.context.newPage();
  await page.goto(web.url);
  await page.getByTestId("login").waitFor();
  await page.fill("input[name=username]", "manager");
  await page.fill("input[name=password]", "manager-pass");
  await page.click("button[type=submit]");
  await page.getByTestId("frame").waitFor();
});

afterAll(() => closeAll({ browser, web, server, install }));

// Chooses an entry through its menu groups.
async function chooseEntry(groups: string[], entry: string) {
  for (const g of groups) {
    const group = page.getByTestId(`menu-group-${g}`);
    if ((await group.locator("> button").getAttribute("aria-expanded")) !== "true") await group.locator("> button").click();
  }
  await page.getByTestId(`menu-entry-${entry}`).click();
}

async function openEntry(groups: string[], entry: string) {
  await chooseEntry(groups, entry);
  await page.locator(`[data-testid=screen][data-screen="${entry}"] [data-testid=list-table]`).waitFor();
}

const rowOf = (text: string) => page.locator("[data-testid=list-table] tbody tr", { hasText: text });

async function fill(values: Record<string, string>) {
  for (const [name, value] of Object.entries(values)) {
    const input = page.locator(`[data-testid=list-editor] [name="${name}"]`);
    if ((await input.evaluate((e) => e.tagName)) === "SELECT") await input.selectOption(value);
    else await input.fill(value);
  }
  await page.getByTestId("list-save").click();
  await page.getByTestId("list-editor").waitFor({ state: "detached" });
}

// Create, list, edit by double click, search, delete.
async function mainPath(created: Record<string, string>, name: string, renamed: string, nameField = "txt") {
  await page.getByTestId("list-new").click();
  await fill(created);
  await rowOf(name).waitFor();
  await rowOf(name).dblclick();
  await fill({ [nameField]: renamed });
  await rowOf(renamed).waitFor();
  expect(await rowOf(name).count()).toBe(0);
  await page.fill("input[name=search]", renamed);
  await page.getByTestId("list-search").click();
  await expect.poll(() => page.locator("[data-testid=list-table] tbody tr").count()).toBe(1);
  await rowOf(renamed).click();
  await page.getByTestId("list-delete").click();
  await page.getByTestId("list-confirm-delete").getByRole("button", { name: ar["common.yes"] }).click();
  await rowOf(renamed).waitFor({ state: "detached" });
  await page.getByTestId("list-empty").waitFor();
}

it("keeps a text master (bill types) and shows the server's refusal of a blank name", async () => {
  await openEntry(["sales", "sales-setup"], "bill-types");
  await page.getByTestId("list-new").click();
  await page.getByTestId("list-save").click();
  expect(await page.locator("[data-testid=list-editor] [data-testid=list-error] span").textContent()).toBe(ar["list.err.nameRequired"]);
  await page.locator("[data-testid=list-editor] button.secondary", { hasText: ar["list.cancel"] }).click();
  await mainPath({ txt: "فاتورة نقدية" }, "فاتورة نقدية", "فاتورة آجلة");
});

it("keeps branches", async () => {
  await openEntry(["organization", "org-branches"], "branch-list");
  await mainPath({ code: "BR-77", txt: "فرع الشمال", phone1: "0550000000" }, "فرع الشمال", "فرع الجنوب");
});

it("keeps account cards", async () => {
  await openEntry(["accounting", "accounting-coa"], "chart-of-accounts");
  await mainPath({ code: "9101", txt: "حساب الاختبار", type: "normal" }, "حساب الاختبار", "حساب معدل");
});

it("keeps banks", async () => {
  await openEntry(["accounting", "accounting-banks"], "bank-list");
  await mainPath({ code: "B1", txt: "بنك الاختبار", swiftCode: "TESTSAXX" }, "بنك الاختبار", "بنك معدل");
});

it("keeps item masters (units) and pages the list by the display settings", async () => {
  await page.evaluate(() => {
    const key = "qorvan.systemSettings.e2e";
    localStorage.setItem(key, JSON.stringify({ ...JSON.parse(localStorage.getItem(key) ?? "{}"), listPageSize: 2 }));
  });
  await openEntry(["inventory", "inventory-items", "item-classifications"], "item-units");
  await mainPath({ txt: "كرتونة" }, "كرتونة", "علبة");
  // The demo stock documents of the new database brought the unit حبة.
  for (const unit of ["كيلو", "متر"]) {
    await page.getByTestId("list-new").click();
    await fill({ txt: unit });
  }
  await page.fill("input[name=search]", "");
  await page.getByTestId("list-search").click();
  await expect.poll(() => page.getByTestId("list-page").textContent()).toContain("1 / 2");
  expect(await page.locator("[data-testid=list-table] tbody tr").count()).toBe(2);
  await page.check("input[name=all]");
  await expect.poll(() => page.locator("[data-testid=list-table] tbody tr").count()).toBe(3);
  await page.evaluate(() => {
    const key = "qorvan.systemSettings.e2e";
    const { listPageSize: _, ...rest } = JSON.parse(localStorage.getItem(key) ?? "{}");
    localStorage.setItem(key, JSON.stringify(rest));
  });
});

it("shows the crash fallback when a screen fails while drawing, and retry draws it again", async () => {
  let broken = true;
  await page.route((url) => url.pathname.endsWith("/api/v1/cost-centers"), (route) => {
    if (!broken) return route.continue();
    broken = false;
    return route.fulfill({ status: 200, headers: CORS, body: JSON.stringify({ status: "ok", items: [null], totalCount: 1 }) });
  });
  await chooseEntry(["accounting", "accounting-coa"], "cost-centers");
  await page.getByTestId("screen-crash").waitFor();
  expect(await page.getByTestId("screen-crash").textContent()).toContain(ar["shell.screenCrashHint"]);
  expect(await page.getByTestId("tab-cost-centers").count()).toBe(1);
  await page.getByTestId("screen-retry").click();
  await page.locator('[data-testid=screen][data-screen="cost-centers"] [data-testid=list-table]').waitFor();
});

it("keeps users: a new user needs a password, a role and a branch, a change keeps the password", async () => {
  const helper = await apiSession(server, install, "helper", "helper-pass");
  // A user names a branch, a department and an employee: all three must exist.
  const made = async (path: string, body: object) => {
    const res = await helper(path, { method: "POST", body: JSON.stringify(body) });
    expect(res.ok, path).toBe(true);
    return String(((await res.json()) as { item: { id: number } }).item.id);
  };
  const branchId = await made("/v1/branches", { txt: "فرع المستخدمين" });
  const departmentId = await made("/v1/departments", { txt: "قسم الصندوق" });
  const employeeId = await made("/v1/accounts", { type: 0, txt: "موظف الصندوق" });
  const links = { roleId: "1", branchId, departmentId, employeeId };
  await openEntry(["system", "system-users"], "user-list");
  await page.getByTestId("list-new").click();
  const editorError = () => page.locator("[data-testid=list-editor] [data-testid=list-error] span").textContent();
  await page.fill("[data-testid=list-editor] [name=username]", "cashier1");
  await page.getByTestId("list-save").click();
  await expect.poll(editorError).toBe(ar["setup.passwordRequired"]);
  await page.fill("[data-testid=list-editor] [name=password]", "cashier-pass");
  await page.getByTestId("list-save").click();
  await expect.poll(editorError).toBe(ar["list.err.invalidReference"]);
  await page.fill("[data-testid=list-editor] [name=roleId]", "1");
  await page.getByTestId("list-save").click();
  await expect.poll(editorError).toBe(ar["list.err.invalidBranch"]);
  await page.locator("[data-testid=list-editor] button.secondary", { hasText: ar["list.cancel"] }).click();
  await mainPath({ username: "cashier1", password: "cashier-pass", ...links }, "cashier1", "cashier2", "username");
  // A change that leaves the password empty keeps it: the renamed user
  // signs in with the password given at the start.
  await helper("/v1/users", { method: "POST", body: JSON.stringify({ username: "cashier3", password: "cashier-pass", ...Object.fromEntries(Object.entries(links).map(([k, v]) => [k, Number(v)])) }) });
  await page.fill("input[name=search]", "cashier3");
  await page.getByTestId("list-search").click();
  await rowOf("cashier3").dblclick();
  await fill({ username: "cashier4" });
  await page.fill("input[name=search]", "cashier4");
  await page.getByTestId("list-search").click();
  await rowOf("cashier4").waitFor();
  await apiSession(server, install, "cashier4", "cashier-pass");
});
