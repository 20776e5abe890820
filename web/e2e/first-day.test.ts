// A shop owner's first day on a fresh installation, in the browser: the
// real onboarding, then a user in the sales roles (not full access) makes
// an item, a customer, a vendor and a cash box, buys, sells for cash and on
// credit, collects the credit and reads the trial balance; every value is
// typed or picked by name. The same day once in Arabic and once in English.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { SEEDED_NAMES } from "../src/i18n/vocabulary";
import type { Locator, Page } from "playwright-core";
import { apiSession, Browser, chooseMenuEntry, closeAll, freePort, Installation, openBrowser, Server, signedInPage, startPreview } from "./support";
import { ar, en } from "../src/i18n/messages";
import type { PreviewServer } from "vite";

const slow = { timeout: 20000 };

// The menus of the day, the role's whole set.
const DAY_MENUS = ["item-list", "customer-list", "vendor-list", "warehouse-list", "bank-account-list", "payment-methods", "purchase-invoice-list", "sales-invoice-list", "receipt-voucher", "trial-balance"];

interface Day {
  install: Installation;
  server: Server;
  web: { url: string; server: PreviewServer };
  browser: Browser;
}

async function onboard(page: Page, day: Day) {
  await page.goto(day.web.url);
  await page.getByTestId("deployment-role").waitFor();
  await page.locator("button[data-role=local]").click();
  await page.getByTestId("onboarding").waitFor();
  await page.fill("input[name=companyName]", "متجر الأمل");
  await page.locator("select[name=country]").selectOption({ label: "مصر" });
  await page.getByTestId("onboarding-next").click();
  await page.check("input[name=activity][value=sales]");
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("onboarding-next").click();
  await page.fill("input[name=adminUsername]", "owner");
  await page.fill("input[name=adminPassword]", "owner-pass-1");
  await page.fill("input[name=adminPassword2]", "owner-pass-1");
  await page.check("input[name=seedOperationalDefaults]");
  await page.check("input[name=seedSampleItems]");
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("login").waitFor(slow);
}

// The owner names the sales supervisor's role with the day's menus and its
// user, as the roles and users screens would.
async function staff(day: Day) {
  const owner = await apiSession(day.server, day.install, "owner", "owner-pass-1");
  // The activity's seeded role of that name, else one made for the day.
  const seeded = ((await (await owner("/v1/user-roles?page=1&pageSize=100")).json()).items ?? []) as { id: number; txt: string }[];
  const role = seeded.find((r) => r.txt === "مشرف مبيعات") ?? (await (await owner("/v1/user-roles", { method: "POST", body: JSON.stringify({ txt: "مشرف مبيعات" }) })).json());
  const roleId = Number(role.item?.id ?? role.id);
  expect(roleId).toBeGreaterThan(0);
  expect((await owner(`/v1/role-menu-permissions/${roleId}`, { method: "PUT", body: JSON.stringify({ menuIds: DAY_MENUS }) })).status).toBe(200);
  const branches = (await (await owner("/v1/branches?page=1&pageSize=50")).json()).items as { id: number; txt: string }[];
  const branchId = branches.find((b) => b.txt === "متجر الأمل")?.id;
  const departments = (await (await owner("/v1/departments?page=1&pageSize=50")).json()).items as { id: number; txt: string }[];
  let departmentId = departments[0]?.id;
  if (!departmentId) {
    const made = await (await owner("/v1/departments", { method: "POST", body: JSON.stringify({ txt: "المبيعات", branchId }) })).json();
    departmentId = Number(made.item?.id ?? made.id);
  }
  const employee = await (await owner("/v1/accounts", { method: "POST", body: JSON.stringify({ type: 0, code: "E-1", txt: "سالم البائع" }) })).json();
  const employeeId = Number(employee.item?.id ?? employee.id);
  const user = await owner("/v1/users", {
    method: "POST",
    body: JSON.stringify({ username: "seller", password: "seller-pass-1", roleId, branchId, departmentId, employeeId, isActive: true }),
  });
  expect(user.ok, await user.text()).toBe(true);
  return owner;
}

// A record picker's choice found by typing part of its name.
async function pick(scope: Locator, name: string, typed: string, shown: string | RegExp) {
  const search = scope.locator(`[name="${name}Search"]`);
  // A picker holding a choice shows it with its find button first.
  if ((await search.count()) === 0) await scope.locator(`output[name="${name}"]`).locator("xpath=..").locator("button").first().click();
  await search.fill(typed);
  await scope.locator(`[data-testid$="-list"]`).getByRole("button", { name: shown, exact: true }).first().click();
}

// Chooses an option by its whole label once the select holds it; a wait
// that ends first names the labels it held.
async function choose(select: Locator, label: string) {
  await expect.poll(() => select.locator("option").allTextContents(), slow).toContain(label);
  await select.selectOption({ label });
}

async function openList(page: Page, groups: string[], entry: string): Promise<Locator> {
  await chooseMenuEntry(page, groups, entry);
  const screen = page.locator(`[data-testid=screen][data-screen="${entry}"]`);
  await screen.locator("[data-testid=list-table]").waitFor(slow);
  return screen;
}

async function newRecord(page: Page, screen: Locator, values: Record<string, string>) {
  await screen.getByTestId("list-new").click();
  const editor = page.getByTestId("list-editor");
  // A click goes into the field first: a suggested code that lands later
  // leaves it alone, where it could land between the fill's select and its text.
  for (const [name, value] of Object.entries(values)) {
    const field = editor.locator(`[name="${name}"]`);
    await field.click();
    await field.fill(value);
  }
  return editor;
}

async function saved(page: Page, editor: Locator) {
  await page.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
}

function firstDay(lang: "ar" | "en") {
  const text = lang === "ar" ? ar : en;
  // A master the seed writes, as the language names it.
  const seeded = (name: string) => (lang === "ar" ? name : (SEEDED_NAMES[name]?.[1] ?? name));
  const day = {} as Day;
  let page: Page;

  beforeAll(async () => {
    day.install = new Installation();
    day.install.createPair();
    day.install.writeManifest();
    day.server = new Server(day.install, await freePort());
    await day.server.start();
    day.web = await startPreview();
    day.browser = await openBrowser(day.server.port);
  }, 60_000);
  afterAll(() => closeAll(day));

  it("onboards, and the sales supervisor signs in", async () => {
    const first = await day.browser.context.newPage();
    await onboard(first, day);
    await first.close();
    await staff(day);
    page = await signedInPage(day.browser, day.web.url, "seller", "seller-pass-1");
    if (lang === "en") {
      await page.locator("select[name=language]").selectOption("en");
      await expect.poll(() => page.evaluate(() => document.documentElement.dir)).toBe("ltr");
    } else {
      expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    }
  }, 90_000);

  it("makes an item, a customer, a vendor and a cash box, and gives the cash tender its box", async () => {
    let screen = await openList(page, ["inventory", "inventory-items"], "item-list");
    let editor = await newRecord(page, screen, { code: "COF-1", txt: "قهوة عربية", unitUnitName: "حبة", unitBuyPrice: "20", unitSalePrice1: "30" });
    await saved(page, editor);
    await screen.locator("[data-testid=list-table] tbody tr", { hasText: "قهوة عربية" }).waitFor(slow);

    screen = await openList(page, ["sales", "sales-customers"], "customer-list");
    editor = await newRecord(page, screen, { code: "C-1", txt: "عميل الأمل", creditLimit: "1000" });
    // The open editor leaves the menu and the tabs usable: the vendor is made
    // meanwhile, and the customer's editor is found as it was left.
    const vendors = await openList(page, ["purchases", "purchase-vendors"], "vendor-list");
    const vendor = await newRecord(page, vendors, { code: "V-1", txt: "مورد النور" });
    await saved(page, vendor);
    await chooseMenuEntry(page, ["sales", "sales-customers"], "customer-list");
    await expect.poll(() => editor.locator("[name=txt]").inputValue(), slow).toBe("عميل الأمل");
    expect(await editor.locator("[name=creditLimit]").inputValue()).toBe("1000");
    await saved(page, editor);
    await page.locator('[data-testid=screen][data-screen="customer-list"] [data-testid=list-table] tbody tr', { hasText: "عميل الأمل" }).waitFor(slow);

    screen = await openList(page, ["accounting", "accounting-banks"], "bank-account-list");
    editor = await newRecord(page, screen, { name: "خزنة الأمل" });
    await editor.locator("[name=formType]").selectOption({ label: text["bankAccount.form.1"] });
    await pick(editor, "branchId", "متجر", /متجر الأمل$/);
    await saved(page, editor);
    const box = screen.locator("[data-testid=list-table] tbody tr", { hasText: "خزنة الأمل" });
    await box.waitFor(slow);
    expect(await box.textContent()).toContain(text["bankAccount.form.1"]);

    screen = await openList(page, ["accounting", "accounting-banks"], "payment-methods");
    const cash = screen.locator("[data-testid=list-table] tbody tr", { hasText: text["payMethod.type.cash"] }).first();
    await cash.dblclick();
    editor = page.getByTestId("list-editor");
    await pick(editor, "bankAccountId", "خزنة الأمل", "خزنة الأمل");
    await saved(page, editor);
    await expect.poll(() => cash.textContent(), slow).toContain("خزنة الأمل");
  }, 90_000);

  it("saves and posts a purchase invoice of 10 × 20", async () => {
    const screen = await openList(page, ["purchases", "purchase-invoices"], "purchase-invoice-list");
    await screen.getByTestId("list-new").click();
    const editor = page.getByTestId("purchase-editor");
    await expect.poll(() => editor.locator("[name=currencyId] option:checked").textContent(), slow).not.toBe("—");
    expect(await editor.locator("[name=branchId] option:checked").textContent()).toContain("متجر الأمل");
    await expect.poll(() => editor.locator("[name=vendorId] option", { hasText: "مورد النور" }).count(), slow).toBe(1);
    await choose(editor.locator("[name=vendorId]"), "V-1 - مورد النور");
    await pick(editor, "warehouseId", "مخزن", "مخزن تجريبي");
    await editor.locator("[name=externalRef]").fill("F-77");
    const line = editor.locator("[data-testid=purchase-lines] tbody tr").first();
    await expect.poll(() => line.locator("[name=itemId] option", { hasText: "قهوة عربية" }).count(), slow).toBe(1);
    await choose(line.locator("[name=itemId]"), "COF-1 - قهوة عربية");
    // The item's unit and buy price come with it.
    expect(await line.getByTestId("purchase-line-unit").textContent()).toBe("حبة");
    expect(await line.locator("[name=unitPrice]").inputValue()).toBe("20");
    await line.locator("[name=qty]").fill("10");
    await editor.getByTestId("purchase-save").click();
    const detail = page.getByTestId("purchase-detail");
    await detail.getByTestId("purchase-post").click();
    await expect.poll(() => detail.getByTestId("purchase-status").textContent(), slow).toBe(text["purchase.status.posted"]);
    expect(await detail.getByTestId("purchase-total").textContent()).toBe("200.00");
    await detail.getByTestId("purchase-close").click();
  }, 90_000);

  async function sale(qty: string, customer: string | null): Promise<string> {
    const screen = await openList(page, ["sales", "sales-invoices"], "sales-invoice-list");
    // An Egyptian shop reports to no ZATCA: the screen shows no engine badge.
    await expect.poll(() => screen.getByTestId("einvoice-engine-checked").getAttribute("data-zatca"), slow).toBe("false");
    expect(await screen.getByTestId("einvoice-engine").count()).toBe(0);
    await screen.getByTestId("list-new").click();
    const editor = page.getByTestId("sales-invoice-editor");
    await expect.poll(() => editor.locator("[name=currencyId] option:checked").textContent(), slow).not.toBe("—");
    if (customer) await pick(editor, "customerId", customer.slice(0, 4), new RegExp(`${customer}$`));
    await pick(editor, "warehouseId", "مخزن", "مخزن تجريبي");
    await editor.locator("[name=catalogSearch]").fill("قهوة");
    await editor
      .getByTestId("catalog-list")
      .getByRole("button", { name: /قهوة عربية/ })
      .click();
    const line = editor.locator("[data-testid=sales-lines] tbody tr").first();
    await line.waitFor(slow);
    await line.locator("[name=qty]").fill(qty);
    if (customer) {
      await editor.getByTestId("tender-rest-on-credit").click();
    } else {
      await editor.getByTestId("tender-add").click();
      const method = editor.locator("[data-testid=sales-tenders] [name=paymentMethodId]");
      const cashLabel = await method
        .locator("option", { hasText: /نقد|Cash/ })
        .first()
        .textContent();
      await method.selectOption({ label: String(cashLabel) });
      await editor.getByTestId("tender-pay-rest").click();
    }
    expect(await editor.getByTestId("tender-remaining").textContent()).toBe("0.00");
    await editor.getByTestId("sales-save").click();
    const detail = page.getByTestId("sales-invoice-detail");
    await detail.getByTestId("sales-post").click();
    await expect.poll(() => detail.getByTestId("sales-status").textContent(), slow).toBe(text["sales.status.posted"]);
    const no = String(await detail.getByTestId("sales-document-no").textContent());
    await detail.getByTestId("sales-close").click();
    return no;
  }

  let creditSale = "";
  it("posts a cash sale of 2 × 30 and a credit sale of 3 × 30", async () => {
    await sale("2", null);
    creditSale = await sale("3", "عميل الأمل");
  }, 90_000);

  it("saves and posts a cash receipt of 90 allocated to the credit sale", async () => {
    const screen = await openList(page, ["accounting", "accounting-cash"], "receipt-voucher");
    await screen.getByTestId("list-new").click();
    const editor = page.getByTestId("voucher-editor");
    await expect.poll(() => editor.locator("[name=currencyId] option:checked").textContent(), slow).not.toBe("—");
    expect(await editor.locator("[name=branchId] option:checked").textContent()).toContain("متجر الأمل");
    await expect.poll(() => editor.locator("[name=payeeId] option", { hasText: "عميل الأمل" }).count(), slow).toBe(1);
    await choose(editor.locator("[name=payeeId]"), "C-1 - عميل الأمل");
    const method = editor.locator("[data-testid=voucher-pay-lines] [name=paymentMethodId]");
    await expect.poll(() => method.locator("option", { hasText: /نقد|Cash/ }).count(), slow).toBeGreaterThan(0);
    await method.selectOption({
      label: String(
        await method
          .locator("option", { hasText: /نقد|Cash/ })
          .first()
          .textContent(),
      ),
    });
    await expect.poll(() => editor.getByTestId("voucher-line-account").textContent(), slow).toBe("خزنة الأمل");
    await editor.locator("[data-testid=voucher-pay-lines] [name=amount]").fill("90");
    const invoice = editor.locator(`[data-testid=voucher-allocations] tr[data-invoice="${creditSale}"]`);
    await invoice.waitFor(slow);
    await invoice.locator("[name=allocate]").fill("90");
    await editor.getByTestId("voucher-save").click();
    const detail = page.getByTestId("voucher-detail");
    await detail.getByTestId("voucher-post").click();
    await expect.poll(() => detail.getByTestId("voucher-status").textContent(), slow).toBe(text["voucher.status.posted"]);
    await detail.getByTestId("voucher-close").click();
  }, 90_000);

  it("reads the day in the trial balance", async () => {
    await chooseMenuEntry(page, ["reports", "reports-accounting"], "trial-balance");
    const screen = page.locator('[data-testid=screen][data-screen="trial-balance"]');
    await screen.getByTestId("report-run").click();
    await expect.poll(() => screen.locator("section[data-run]").getAttribute("data-loading"), slow).toBe("false");
    const row = (name: string) => screen.locator("[data-testid=report-table] tbody tr", { hasText: name });
    const cells = async (name: string) => {
      const r = row(name);
      const v = async (k: string) => ((await r.locator(`td[data-key="${k}"]`).textContent()) ?? "").trim();
      return [await v("periodDebit"), await v("periodCredit"), await v("closingDebit"), await v("closingCredit")];
    };
    await row(seeded("النقدية بالصندوق")).waitFor(slow);
    expect(await cells(seeded("النقدية بالصندوق"))).toEqual(["150.00", "0.00", "150.00", "0.00"]);
    expect(await cells("عميل الأمل")).toEqual(["90.00", "90.00", "0.00", "0.00"]);
    expect(await cells(seeded("المخزون"))).toEqual(["200.00", "100.00", "100.00", "0.00"]);
    expect(await cells("مورد النور")).toEqual(["0.00", "200.00", "0.00", "200.00"]);
    expect(await cells(seeded("إيرادات المبيعات"))).toEqual(["0.00", "150.00", "0.00", "150.00"]);
    expect(await cells(seeded("تكلفة البضاعة المباعة"))).toEqual(["100.00", "0.00", "100.00", "0.00"]);
    expect(await row(seeded("فروقات الجرد")).count()).toBe(0);

    // The warehouse shows the cards it posts to by name.
    const warehouses = await openList(page, ["inventory", "inventory-warehouses"], "warehouse-list");
    const store = warehouses.locator("[data-testid=list-table] tbody tr", { hasText: seeded("مخزن تجريبي") }).first();
    await store.waitFor(slow);
    for (const card of ["المخزون", "إيرادات المبيعات", "تكلفة البضاعة المباعة"]) expect(await store.textContent()).toContain(seeded(card));
  }, 60_000);
}

describe("the first day in Arabic", () => firstDay("ar"));
describe("the first day in English", () => firstDay("en"));
