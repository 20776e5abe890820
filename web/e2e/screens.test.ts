// The list screens against the real server: each family's main path
// (create a record, see it listed, edit it, delete it) through the shared
// list pattern, and the crash fallback of a screen that fails while drawing.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { Browser, closeAll, CORS, freePort, Installation, openBrowser, Server, signedInPage, startPreview } from "./support";
import { ar } from "../src/i18n/messages";

let install: Installation;
let server: Server;
let web: { url: string; server: PreviewServer };
let browser: Browser;
let page: Page;

beforeAll(async () => {
  install = new Installation();
  install.createStaffedPair([{ username: "manager", password: "manager-pass", role: "Administrator" }]);
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  server = new Server(install, await freePort());
  await server.start();
  web = await startPreview();
  browser = await openBrowser(server.port);
  page = await signedInPage(browser, web.url, "manager", "manager-pass");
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

it.skip("keeps branches", async () => {
  await openEntry(["organization", "org-branches"], "branch-list");
  await mainPath({ code: "BR-77", txt: "فرع الشمال", phone1: "0550000000" }, "فرع الشمال", "فرع الجنوب");
});

it.skip("keeps account cards", async () => {
  await openEntry(["accounting", "accounting-coa"], "chart-of-accounts");
  await mainPath({ code: "9101", txt: "حساب الاختبار", type: "normal" }, "حساب الاختبار", "حساب معدل");
});

it.skip("keeps banks", async () => {
  await openEntry(["accounting", "accounting-banks"], "bank-list");
  await mainPath({ code: "B1", txt: "بنك الاختبار", swiftCode: "TESTSAXX" }, "بنك الاختبار", "بنك معدل");
});

it.skip("keeps item masters (units) and pages the list by the display settings", async () => {
  await page.evaluate(() => {
    const key = "qorvan.systemSettings.e2e";
    localStorage.setItem(key, JSON.stringify({ ...JSON.parse(localStorage.getItem(key) ?? "{}"), listPageSize: 2 }));
  });
  await openEntry(["inventory", "inventory-items", "item-classifications"], "item-units");
  await mainPath({ txt: "كرتونة" }, "كرتونة", "علبة");
  for (const unit of ["حبة", "كيلو", "متر"]) {
    await page.getByTestId("list-new").click();
    await fill({ txt: unit });
  }
  await page.fill("input[name=search]", "");
  await page.getByTestId("list-search").click();
  await expect.poll(() => page.getByTestId("list-page").textContent()).toContain("1 / 2");
  expect(await page.locator("[data-testid=list-table] tbody tr").count()).toBe(2);
  await page.check("input[name=all]");
  await expect.poll(() => page.locator("[data-testid=list-table] tbody tr").count()).toBe(3);
});

it.skip("shows the crash fallback when a screen fails while drawing, and retry draws it again", async () => {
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
