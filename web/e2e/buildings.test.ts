// The buildings screen against the real server: a category made on its
// master screen; a root building with it and a child; the root's employee
// with a job, a document with an uploaded file and an investor's 25 %
// share; deleting the root while it has a child is refused in words.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { attachFile, listUi } from "./listUi";
import { staffedSuite } from "./staffed";
import { seedCalls } from "./seed";
import { ar } from "../src/i18n/messages";

// The facilities screens belong to the hospital activity.
const suite = staffedSuite({ menus: ["building-list", "building-categories"] }, async ({ api }) => {
  const { send } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  await send("/v1/accounts", { type: 0, code: "E-1", txt: "سالم الحارس" });
  await send("/v1/accounts", { type: 2, code: "C-1", txt: "شركة الاستثمار" });
  await send("/v1/jobs", { txt: "حارس أمن" });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const editor = () => page().getByTestId("list-editor");
const field = (scope: Locator, name: string) => scope.locator(`[name="${name}"]`);
// The row whose name is exactly this (a child's row shows its parent's name too).
const named = (name: string) =>
  page()
    .locator("[data-screen=building-list] [data-testid=list-table] tbody tr")
    .filter({ has: page().locator("td:nth-child(2)", { hasText: new RegExp(`^${name}$`) }) });

async function pick(scope: Locator, name: string, search: string, label: string) {
  await field(scope, `${name}Search`).fill(search);
  await scope.getByTestId(`picker-${name}-list`).getByRole("button", { name: label, exact: true }).click();
  await expect.poll(() => field(scope, name).textContent()).toBe(label);
}

async function openTab(key: string, testId: string): Promise<Locator> {
  await editor().getByTestId(`editor-tab-${key}`).click();
  const tab = editor().getByTestId(testId);
  await tab.locator(`[data-testid=${testId}-table]`).waitFor(slow);
  await expect.poll(() => tab.getAttribute("data-loading"), slow).toBe("false");
  return tab;
}

async function addRow(tab: Locator, testId: string, fill: (form: Locator) => Promise<void>, listed: string): Promise<Locator> {
  await tab.getByTestId(`${testId}-new`).click();
  const form = tab.getByTestId(`${testId}-form`);
  await fill(form);
  await form.getByTestId(`${testId}-save`).click();
  await form.waitFor({ state: "detached", ...slow });
  const row = tab.locator(`[data-testid=${testId}-table] tbody tr`, { hasText: listed });
  await row.waitFor(slow);
  return row;
}

it("adds a building category on its master screen", async () => {
  const ui = listUi(page());
  await ui.openEntry(["facilities", "facilities-setup"], "building-categories");
  await page().getByTestId("list-new").click();
  await ui.fill({ txt: "سكني" });
  await ui.rowOf("سكني").waitFor(slow);
});

it("makes a root building with the category and a child under it", async () => {
  const ui = listUi(page());
  await ui.openEntry(["facilities", "facilities-buildings"], "building-list");
  await page().getByTestId("list-new").click();
  await field(editor(), "txt").fill("برج النخيل");
  await pick(editor(), "categoryId", "سكن", "سكني");
  await page().getByTestId("list-save").click();
  await editor().waitFor({ state: "detached", ...slow });
  await named("برج النخيل").waitFor(slow);
  expect(await named("برج النخيل").textContent()).toContain("سكني");

  await page().getByTestId("list-new").click();
  await field(editor(), "txt").fill("الجناح الشرقي");
  await pick(editor(), "parentId", "النخيل", "برج النخيل");
  await page().getByTestId("list-save").click();
  await editor().waitFor({ state: "detached", ...slow });
  const child = named("الجناح الشرقي");
  await child.waitFor(slow);
  expect(await child.textContent()).toContain("برج النخيل");
});

it("adds the root's employee with a job, a document with its file and an investor of 25 %", async () => {
  await named("برج النخيل").dblclick();
  const staff = await openTab("employees", "building-employees");
  const guard = await addRow(
    staff,
    "building-employees",
    async (form) => {
      await pick(form, "accountId", "سالم", "سالم الحارس");
      await pick(form, "jobId", "حارس", "حارس أمن");
      await field(form, "dateStart").fill("2026-01-01");
    },
    "سالم الحارس",
  );
  expect(await guard.textContent()).toContain("حارس أمن");

  const docs = await openTab("documents", "building-documents");
  const deed = await attachFile(docs, "building-documents", "صك الملكية", "deed.pdf");
  expect(await deed.textContent()).toContain("deed.pdf");

  const investors = await openTab("investors", "building-investors");
  const share = await addRow(
    investors,
    "building-investors",
    async (form) => {
      await pick(form, "accountId", "الاستثمار", "شركة الاستثمار");
      await field(form, "sharePercent").fill("25");
    },
    "شركة الاستثمار",
  );
  expect(await share.locator("td").nth(1).textContent()).toBe("25");
  await editor().getByTestId("editor-close").click();
  await editor().waitFor({ state: "detached" });
});

it("refuses to delete the root while it has a child, in words", async () => {
  await named("برج النخيل").click();
  await page().getByTestId("list-delete").click();
  await page().getByTestId("list-confirm-delete").getByRole("button", { name: ar["common.yes"] }).click();
  const error = page().locator("[data-screen=building-list] [data-testid=list-error]").first();
  await expect.poll(() => error.textContent(), slow).toContain(ar["list.err.hasChildren"]);
});
