// The list screens against the real server: each family's main path
// (create a record, see it listed, edit it, delete it) through the shared
// list pattern, and the crash fallback of a screen that fails while drawing.
import { beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { listUi } from "./listUi";
import { staffedSuite } from "./staffed";
import { apiSession, CORS } from "./support";
import { ar } from "../src/i18n/messages";

// The clerk prepares records through the API: a second sign-in of the
// manager would end the browser's session.
const suite = staffedSuite({
  menus: ["bill-types", "role-list", "branch-list", "chart-of-accounts", "bank-list", "item-units", "cost-centers", "user-list", "tax-definitions", "tax-types", "branch-tax-settings", "item-list"],
  tokens: ["users.manage"],
});
let page: Page;
let ui: ReturnType<typeof listUi>;
beforeAll(() => {
  page = suite.page;
  ui = listUi(page);
});

const chooseEntry = (groups: string[], entry: string) => ui.chooseEntry(groups, entry);
const openEntry = (groups: string[], entry: string) => ui.openEntry(groups, entry);
const rowOf = (text: string) => ui.rowOf(text);
const fill = (values: Record<string, string>) => ui.fill(values);
const mainPath = (created: Record<string, string>, name: string, renamed: string, nameField?: string) => ui.mainPath(created, name, renamed, nameField);

// A record written through the clerk's session; the reply's item.
async function call(path: string, body?: object): Promise<Record<string, unknown>> {
  const res = await suite.api(path, body ? { method: "POST", body: JSON.stringify(body) } : {});
  const reply = await res.json();
  expect(res.ok, `${path}: ${JSON.stringify(reply)}`).toBe(true);
  return (reply.item ?? reply) as Record<string, unknown>;
}

it("keeps a text master (bill types) and shows the server's refusal of a blank name", async () => {
  await openEntry(["sales", "sales-setup"], "bill-types");
  await page.getByTestId("list-new").click();
  await page.getByTestId("list-save").click();
  expect(await page.locator("[data-testid=list-editor] [data-testid=list-error] span").textContent()).toBe(ar["list.err.nameRequired"]);
  await page.locator("[data-testid=list-editor] button.secondary", { hasText: ar["list.cancel"] }).click();
  await mainPath({ txt: "فاتورة نقدية" }, "فاتورة نقدية", "فاتورة آجلة");
});

it("keeps the roles as a text master", async () => {
  await openEntry(["system", "system-roles"], "role-list");
  await page.getByTestId("list-new").click();
  await fill({ txt: "أمين الصندوق" });
  await rowOf("أمين الصندوق").waitFor();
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
  await page.route(
    (url) => url.pathname.endsWith("/api/v1/cost-centers"),
    (route) => {
      if (!broken) return route.continue();
      broken = false;
      return route.fulfill({ status: 200, headers: CORS, body: JSON.stringify({ status: "ok", items: [null], totalCount: 1 }) });
    },
  );
  await chooseEntry(["accounting", "accounting-coa"], "cost-centers");
  await page.getByTestId("screen-crash").waitFor();
  expect(await page.getByTestId("screen-crash").textContent()).toContain(ar["shell.screenCrashHint"]);
  expect(await page.getByTestId("tab-cost-centers").count()).toBe(1);
  await page.getByTestId("screen-retry").click();
  await page.locator('[data-testid=screen][data-screen="cost-centers"] [data-testid=list-table]').waitFor();
});

it("keeps users: a new user needs a password, a role and a branch, a change keeps the password", async () => {
  const helper = suite.api;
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
  await ui.pickId("roleId", "1");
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
  await apiSession(suite.server, suite.install, "cashier4", "cashier-pass");
});

it("opens the taxes under both tax entries, and the branches' tax settings under their own", async () => {
  const branch = await call("/v1/branches", { code: "BR-T", txt: "فرع الضرائب", phone1: "0551112222" });
  for (const [groups, entry] of [
    [["inventory", "inventory-tax"], "tax-definitions"],
    [["accounting", "accounting-tax"], "tax-types"],
  ] as const) {
    await openEntry([...groups], entry);
    expect(await page.locator(`[data-testid=screen][data-screen="${entry}"] [data-testid=taxes]`).count()).toBe(1);
  }

  await openEntry(["accounting", "accounting-tax"], "branch-tax-settings");
  const screen = page.locator('[data-testid=screen][data-screen="branch-tax-settings"]');
  expect(await screen.getByTestId("branch-tax-settings").count()).toBe(1);
  // Branches are made on their own list.
  expect(await screen.getByTestId("list-new").count()).toBe(0);
  await rowOf("فرع الضرائب").dblclick();
  await fill({ vatNumber: "300000000000003", taxNumber: "TX-1", eInvoiceProvider: "ZATCA", eInvoiceEnvironment: "production", clientId: "client-7", clientSecret: "secret-7" });
  const row = rowOf("فرع الضرائب");
  await expect.poll(() => row.textContent()).toContain(ar["branchTax.provider.ZATCA"]);
  expect(await row.textContent()).toContain("✓");
  // The branch keeps what this screen does not show; the secret is kept, never shown.
  const stored = await call(`/v1/branches/${branch.id}`);
  expect(stored).toMatchObject({ phone1: "0551112222", vatNumber: "300000000000003", taxNumber: "TX-1", eInvoiceProvider: "ZATCA", eInvoiceEnvironment: "production", clientId: "client-7", clientSecret: "", clientSecretSet: true });

  // A change that leaves the secret empty keeps it.
  await rowOf("فرع الضرائب").dblclick();
  expect(await ui.editorField("clientSecret").inputValue()).toBe("");
  await fill({ taxNumber: "TX-2" });
  await expect.poll(async () => (await call(`/v1/branches/${branch.id}`)).taxNumber).toBe("TX-2");
  expect((await call(`/v1/branches/${branch.id}`)).clientSecretSet).toBe(true);
});

it("offers the item types the stock rules read and no pharmacy fields to a shop; a type of another text shows as stored", async () => {
  await call("/v1/items", { code: "OLD-1", txt: "صنف قديم", type: "Stock" });
  await openEntry(["inventory", "inventory-items"], "item-list");
  await page.getByTestId("list-new").click();
  const type = ui.editorField("type");
  expect(await type.locator("option").evaluateAll((os) => os.map((o) => [(o as HTMLOptionElement).value, o.textContent]))).toEqual([
    ["", ar["item.type.plain"]],
    ["مادة تجميعية", ar["item.type.assembled"]],
  ]);
  expect(await ui.editorField("genericName").count()).toBe(0);
  expect(await ui.editorField("needsPrescription").count()).toBe(0);
  await fill({ code: "KIT-1", txt: "طقم هدايا", type: "مادة تجميعية" });
  const kit = ((await call("/v1/items?search=KIT-1&page=1&pageSize=5")).items as Record<string, unknown>[]).find((i) => i.code === "KIT-1");
  // The assembled type makes the sale issue the components.
  expect(kit).toMatchObject({ type: "مادة تجميعية", inventoryConsumptionPolicy: "ComponentsOnly" });

  await rowOf("صنف قديم").dblclick();
  expect(await ui.editorField("type").inputValue()).toBe("Stock");
  await ui.cancel();
});
