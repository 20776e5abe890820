// The service catalogue against the real server, in Arabic: a service with
// two phases, one consuming an item found by search, shows the phases'
// price in the list; a changed phase price moves the figures; a taken code
// is refused in the user's language.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { seedCalls } from "./seed";

const suite = staffedSuite({ menus: ["service-list"] }, async ({ api }) => {
  const { send } = seedCalls(api);
  await send("/v1/items", { code: "GZ-1", txt: "شاش طبي", unitUnitName: "علبة", unitSalePrice1: 7 });
  await send("/v1/install/system-activity", { systemActivity: "clinics" }, "PUT");
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const GROUPS = ["services", "services-masters"];
const screen = () => page().locator(`[data-testid=screen][data-screen="service-list"]`);
const rows = () => screen().locator("[data-testid=list-table] tbody tr");
const salePriceOf = (row: Locator) => row.locator("td:nth-child(4)").textContent();

it("makes a service of two phases, one with a material found by search", async () => {
  await chooseMenuEntry(page(), GROUPS, "service-list");
  expect(await page().evaluate(() => document.documentElement.dir)).toBe("rtl");
  await screen().getByTestId("list-empty").waitFor(slow);
  await screen().getByTestId("list-new").click();
  const editor = screen().getByTestId("list-editor");
  await expect.poll(() => editor.locator("[name=code]").inputValue(), slow).toBe("SVC-001");
  await editor.locator("[name=txt]").fill("تنظيف أسنان");
  await editor.getByTestId("add-phase").click();
  await editor.locator("[name=phase-0-txt]").fill("الفحص");
  await editor.locator("[name=phase-0-phasePrice]").fill("80");
  await editor.locator("[name=phase-0-employeeCost]").fill("10");
  await editor.getByTestId("phase-0-add-material").click();
  await editor.locator("[name=material-0-0-itemSearch]").fill("شاش");
  await editor.getByTestId("picker-material-0-0-list").getByRole("button", { name: "GZ-1 - شاش طبي" }).click();
  await expect.poll(() => editor.locator("[name=material-0-0-unit]").inputValue(), slow).not.toBe("");
  await editor.locator("[name=material-0-0-qty]").fill("2");
  await editor.getByTestId("add-phase").click();
  await editor.locator("[name=phase-1-txt]").fill("التلميع");
  await editor.locator("[name=phase-1-phasePrice]").fill("20");
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  const row = rows().filter({ hasText: "تنظيف أسنان" });
  await row.waitFor(slow);
  expect(await salePriceOf(row)).toBe("100.00");
});

it("follows a changed phase price in the figures", async () => {
  const row = rows().filter({ hasText: "تنظيف أسنان" });
  await row.dblclick();
  const editor = screen().getByTestId("list-editor");
  await expect.poll(() => editor.locator("[name=phase-0-phasePrice]").inputValue(), slow).toBe("80");
  // The material read back keeps its item.
  expect(await editor.getByTestId("picker-material-0-0-value").textContent()).toBe("شاش طبي");
  await editor.locator("[name=phase-0-phasePrice]").fill("50");
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await expect.poll(() => salePriceOf(rows().filter({ hasText: "تنظيف أسنان" })), slow).toBe("70.00");
});

it("refuses a taken code in Arabic", async () => {
  await screen().getByTestId("list-new").click();
  const editor = screen().getByTestId("list-editor");
  await expect.poll(() => editor.locator("[name=code]").inputValue(), slow).toBe("SVC-002");
  await editor.locator("[name=code]").fill("SVC-001");
  await editor.locator("[name=txt]").fill("خدمة أخرى");
  await editor.getByTestId("list-save").click();
  await expect.poll(() => editor.getByTestId("list-error").textContent(), slow).toContain(ar["service.err.codeExists"]);
});
