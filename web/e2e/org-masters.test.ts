// The organisation masters and lookups against the real server, as a
// full-access user in Arabic: every entry of their menu groups opens its own
// screen, the text masters keep names apart by entry, the typed trees keep
// their paths, a branch keeps its stored secret, the countries and work
// shifts list what the server holds, and the last full-access user stays.
import { beforeAll, expect, it } from "vitest";
import type { Locator, Page, Request } from "playwright-core";
import { listUi } from "./listUi";
import { staffedSuite } from "./staffed";
import { ApiCall, chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { MENU_ENTRIES } from "../src/menu/tree";
import { screenEntry } from "../src/screens/registry";

const suite = staffedSuite();
let page: Page;
let api: ApiCall;
let ui: ReturnType<typeof listUi>;
beforeAll(() => {
  ({ page, api } = suite);
  ui = listUi(page);
});

const GROUPS = ["system-users", "system-roles", "system-permissions", "accounting-currency", "accounting-tax", "inventory-tax", "sales-setup", "purchase-setup", "hr-jobs"];
const ENTRIES = ["customer-classifications", "vendor-classifications", "employee-classifications", "patient-classifications", "vendor-groups", "customer-groups", "employee-groups", "patient-groups", "addresses", "department-types"];

const screenOf = (entry: string) => page.locator(`[data-testid=screen][data-screen="${entry}"]`);
const rows = (scope: Locator) => scope.locator("[data-testid=list-table] tbody tr");
// The row whose name cell is exactly this.
const named = (scope: Locator, name: string) => rows(scope).filter({ has: page.locator("td:nth-child(2)", { hasText: new RegExp(`^${name}$`) }) });
const editor = () => page.getByTestId("list-editor");
const editorError = () => editor().locator("[data-testid=list-error] span").textContent();

async function open(groups: string[], entry: string): Promise<Locator> {
  await chooseMenuEntry(page, groups, entry);
  const screen = screenOf(entry);
  await screen.locator("[data-testid=list-table]").first().waitFor();
  return screen;
}

async function search(screen: Locator, text: string) {
  await screen.locator("input[name=search]").fill(text);
  await screen.getByTestId("list-search").click();
}

function setPageSize(size: number | null) {
  return page.evaluate((n) => {
    const key = "qorvan.systemSettings.e2e";
    const { listPageSize: _, ...rest } = JSON.parse(localStorage.getItem(key) ?? "{}");
    localStorage.setItem(key, JSON.stringify(n === null ? rest : { ...rest, listPageSize: n }));
  }, size);
}

it("keeps bill types: a trimmed name, a repeated one refused, rename, search, pages and delete", async () => {
  await setPageSize(2);
  const screen = await open(["sales", "sales-setup"], "bill-types");
  await screen.getByTestId("list-new").click();
  await ui.fill({ txt: " Cash bill " });
  await named(screen, "Cash bill").waitFor();

  await screen.getByTestId("list-new").click();
  await ui.put({ txt: "cash bill" });
  await page.getByTestId("list-save").click();
  await expect.poll(editorError).toBe(ar["error.nameExists"]);
  await ui.cancel();
  await search(screen, "ash bill");
  await expect.poll(() => rows(screen).allTextContents()).toEqual([expect.stringContaining("Cash bill")]);

  // Two more make two pages of the display settings' size.
  for (const name of ["Credit bill", "Return bill"]) {
    await screen.getByTestId("list-new").click();
    await ui.fill({ txt: name });
  }
  await search(screen, "");
  await expect.poll(() => screen.getByTestId("list-page").textContent()).toContain("1 / 2");
  const first = await rows(screen).allTextContents();
  expect(first).toHaveLength(2);
  await screen.locator(".list-pager button", { hasText: ar["list.next"] }).click();
  await expect.poll(() => screen.getByTestId("list-page").textContent()).toContain("2 / 2");
  await expect.poll(() => rows(screen).count()).toBe(1);
  expect(first).not.toContain((await rows(screen).allTextContents())[0]);

  await search(screen, "Cash");
  await named(screen, "Cash bill").dblclick();
  await ui.fill({ txt: "Cash sale" });
  await search(screen, "Cash sale");
  await expect.poll(() => rows(screen).count()).toBe(1);
  await named(screen, "Cash sale").click();
  await screen.getByTestId("list-delete").click();
  await page.getByTestId("list-confirm-delete").getByRole("button", { name: ar["common.yes"] }).click();
  await screen.getByTestId("list-empty").waitFor();
  const left = (await (await api("/v1/bill-types?all=1")).json()) as { items: { txt: string }[] };
  expect(left.items.map((i) => i.txt).sort()).toEqual(["Credit bill", "Return bill"]);
  await setPageSize(null);
});

it("keeps a classification under its own entry: an employee one is no vendor one", async () => {
  const employees = await open(["hr", "hr-employees"], "employee-classifications");
  await employees.getByTestId("list-new").click();
  await ui.fill({ txt: "Night staff" });
  await named(employees, "Night staff").waitFor();
  const vendors = await open(["purchases", "purchase-vendors"], "vendor-classifications");
  await vendors.getByTestId("list-empty").waitFor();
  // The same name is free there.
  await vendors.getByTestId("list-new").click();
  await ui.fill({ txt: "Night staff" });
  await named(vendors, "Night staff").waitFor();
  const byType = async (type: number) => ((await (await api(`/v1/a-classifications?type=${type}`)).json()) as { items: { txt: string }[] }).items.map((i) => i.txt);
  expect([await byType(3), await byType(1), await byType(2)]).toEqual([["Night staff"], ["Night staff"], []]);
});

it("keeps a customer group path, refuses a parent below the node, and lets vendors reuse the name", async () => {
  const screen = await open(["sales", "sales-customers"], "customer-groups");
  const parentSelect = () => editor().locator("select[name=parentId]");
  const idOf = async (name: string) => Number(await named(screen, name).getAttribute("data-id"));
  await screen.getByTestId("list-new").click();
  await ui.fill({ txt: "A" });
  await screen.getByTestId("list-new").click();
  await ui.fill({ txt: "B", parentId: String(await idOf("A")) });
  await screen.getByTestId("list-new").click();
  await ui.fill({ txt: "C", parentId: String(await idOf("B")) });
  const [a, b, c] = [await idOf("A"), await idOf("B"), await idOf("C")];
  await screen.getByTestId("list-new").click();
  await expect.poll(() => parentSelect().locator(`option[value="${c}"]`).textContent()).toBe("A - B - C");
  await ui.cancel();

  // A's editor opens while C stands alone, so C is offered; C goes back
  // under B before the save, and the server refuses the loop.
  const put = (id: number, body: object) => api(`/v1/a-group-customers/${id}`, { method: "PUT", body: JSON.stringify(body) });
  expect((await put(c, { txt: "C", parentId: null })).ok).toBe(true);
  await named(screen, "A").dblclick();
  await expect.poll(() => parentSelect().locator(`option[value="${c}"]`).count()).toBe(1);
  await parentSelect().selectOption(String(c));
  expect((await put(c, { txt: "C", parentId: b })).ok).toBe(true);
  await page.getByTestId("list-save").click();
  await expect.poll(editorError).toBe(ar["list.err.invalidParent"]);
  await ui.cancel();
  const stored = (await (await api(`/v1/a-group-customers/${a}`)).json()) as { item: { parentId: number | null } };
  expect(stored.item.parentId ?? null).toBeNull();

  const vendors = await open(["purchases", "purchase-vendors"], "vendor-groups");
  await vendors.getByTestId("list-new").click();
  await ui.fill({ txt: "A" });
  await named(vendors, "A").waitFor();
});

it("keeps a branch's currency, tax and e-invoice secret, and a second save keeps the secret", async () => {
  const currency = await suite.created("/v1/currencies", { txt: "Riyal", txt2: "SAR", value: 1 });
  const tax = await suite.created("/v1/taxes", { txt: "VAT 15", type: "vat", percent: 15, isActive: true });
  const secret = "client-s3cret-value";
  const sent: Request[] = [];
  const seen: string[] = [];
  const watch = (r: Request) => r.url().includes("/api/v1/branches") && sent.push(r);
  page.on("request", watch);
  page.on("response", async (res) => {
    if (res.url().includes("/api/v1/branches")) seen.push(await res.text().catch(() => ""));
  });
  const screen = await open(["organization", "org-branches"], "branch-list");
  await screen.getByTestId("list-new").click();
  await ui.put({ code: "BR-S", txt: "Secret branch" });
  for (const [name, search, label] of [
    ["defaultCurrencyId", "Riyal", "Riyal"],
    ["taxId", "VAT", "VAT 15"],
  ]) {
    await editor().locator(`[name="${name}Search"]`).fill(search);
    await editor().getByTestId(`picker-${name}-list`).getByRole("button", { name: label, exact: true }).click();
  }
  await ui.fill({ clientSecret: secret });
  const row = named(screen, "Secret branch");
  await expect.poll(() => row.locator("td").last().textContent()).toBe("✓");

  await row.dblclick();
  expect(await ui.editorField("clientSecret").inputValue()).toBe("");
  await ui.fill({ phone1: "0551234567" });
  const update = sent.find((r) => r.method() === "PUT");
  expect(update?.postDataJSON()).toMatchObject({ clientSecret: "********", defaultCurrencyId: currency, taxId: tax, phone1: "0551234567" });
  const id = Number(await row.getAttribute("data-id"));
  const stored = (await (await api(`/v1/branches/${id}`)).json()) as { item: Record<string, unknown> };
  expect(stored.item).toMatchObject({ clientSecretSet: true, clientSecret: "", defaultCurrencyId: currency, taxId: tax });
  // The secret never came back to the browser.
  expect(seen.length).toBeGreaterThan(0);
  expect(seen.filter((body) => body.includes(secret))).toEqual([]);
  page.off("request", watch);
});

it("lists the countries with their dial codes in the server's order", async () => {
  const screen = await open(["organization", "org-geo"], "countries");
  const listed = (await (await api("/v1/countries?sortBy=txt&sortDir=asc&page=1&pageSize=25")).json()) as { items: { txt: string; value: number }[] };
  expect(listed.items.length).toBeGreaterThan(0);
  const want = listed.items.map((c) => [c.txt, String(c.value)]);
  await expect.poll(async () => (await rows(screen).evaluateAll((trs) => trs.map((tr) => [tr.children[1].textContent, tr.children[2].textContent]))).slice(0, want.length)).toEqual(want);
});

it("keeps a work shift from 08:00 to 17:00", async () => {
  const screen = await open(["organization", "org-work-shifts"], "work-shift-list");
  await screen.getByTestId("list-new").click();
  await ui.fill({ code: "WS-1", txt: "Day shift", startTime: "08:00", endTime: "17:00" });
  const row = named(screen, "Day shift");
  await row.waitFor();
  expect(await row.locator("td").allTextContents()).toEqual(["WS-1", "Day shift", expect.any(String), "08:00", "17:00"]);
});

// Whether the menu shows the entry (the installation's activity hides some
// groups); when it does, the entry is chosen.
async function chooseIfShown(groups: string[], entry: string): Promise<boolean> {
  for (const g of groups) {
    const group = page.getByTestId(`menu-group-${g}`);
    if ((await group.count()) === 0) return false;
    if ((await group.locator("> button").getAttribute("aria-expanded")) !== "true") await group.locator("> button").click();
  }
  if ((await page.getByTestId(`menu-entry-${entry}`).count()) === 0) return false;
  await page.getByTestId(`menu-entry-${entry}`).click();
  return true;
}

// Last: it moves the installation to the clinics' activity for the patients' entries.
it("opens the screen of every entry of the organisation, system and setup groups, right to left", async () => {
  let left = MENU_ENTRIES.filter((p) => p.groups.some((g) => GROUPS.includes(g) || g.startsWith("org-")) || ENTRIES.includes(p.entry.id));
  expect(left.length).toBeGreaterThan(30);
  for (const activity of ["sales", "clinics"]) {
    if (activity !== "sales") {
      const res = await api("/v1/install/system-activity", { method: "PUT", body: JSON.stringify({ systemActivity: activity }) });
      expect(res.ok).toBe(true);
      await page.reload();
      await page.getByTestId("frame").waitFor();
      // The frame draws first with the device's stored activity; the menu
      // follows the server's once its answer lands.
      await page.getByTestId("menu-group-services").waitFor();
    }
    const hidden = [];
    for (const place of left) {
      const { entry, groups } = place;
      const want = screenEntry(entry.id)?.page;
      expect(want, entry.id).toBeTruthy();
      if (!(await chooseIfShown(groups, entry.id))) {
        hidden.push(place);
        continue;
      }
      await screenOf(entry.id).locator(`[data-testid=screen-page][data-page="${want}"]`).waitFor();
      expect(await screenOf(entry.id).getByTestId("placeholder").count(), entry.id).toBe(0);
      expect(await screenOf(entry.id).getByTestId("screen-crash").count(), entry.id).toBe(0);
      await page.getByTestId(`close-${entry.id}`).click();
    }
    left = hidden;
  }
  expect(left.map((p) => p.entry.id)).toEqual([]);
  expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual(["ar", "rtl"]);
});

// Last of all: the clerk's session ends with the clerk's deactivation.
it("lets one full-access user deactivate another, but never the last one", async () => {
  const links = {
    branchId: String(await suite.created("/v1/branches", { txt: "Users branch" })),
    departmentId: String(await suite.created("/v1/departments", { txt: "Users desk" })),
    employeeId: String(await suite.created("/v1/accounts", { type: 0, txt: "Users one" })),
  };
  const screen = await open(["system", "system-users"], "user-list");
  const activeCell = (name: string) => ui.rowOf(name).locator("td", { hasText: new RegExp(`^(${ar["common.yes"]}|${ar["common.no"]})$`) });
  for (const [name, refused] of [
    ["clerk", false],
    ["manager", true],
  ] as const) {
    await ui.rowOf(name).dblclick();
    await ui.put(links);
    await editor().locator("[name=isActive]").uncheck();
    await page.getByTestId("list-save").click();
    if (refused) {
      await expect.poll(editorError).toBe(ar["error.forbiddenOperation"]);
      await ui.cancel();
      await screen.getByTestId("list-refresh").click();
    } else {
      await editor().waitFor({ state: "detached" });
    }
    await expect.poll(() => activeCell(name).textContent()).toBe(refused ? ar["common.yes"] : ar["common.no"]);
  }
});
