// The production centres and the kitchen set-up against the real server: a
// centre made in Arabic with its suggested code as a display-only station
// without printing, a second of its name refused in Arabic; the wizard makes
// a bar, routes an item department to it and makes it the branch's default
// centre.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { placeManagerInBranch, seedCalls, setRestaurantActivity } from "./seed";

let department = 0;

const suite = staffedSuite({ menus: ["production-center-list", "kitchen-setup"], tokens: ["ops.kds", "ops.settings"] }, async ({ api }) => {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  await placeManagerInBranch(api, id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency })));
  department = id(await send("/v1/i-departments", { txt: "المشروبات" }));
  await setRestaurantActivity(api);
});

const MAIN = "مطبخ رئيسي";
const GROUPS = ["organization", "operations-fnb"];
const page = () => suite.page;
// The first calls make the kitchen tables while other suites run.
const slow = { timeout: 15000 };
const rowsOf = (screen: Locator) => screen.locator("[data-testid=list-table] tbody tr");
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);

async function openNew(screen: Locator, code: string) {
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await expect.poll(() => editor.locator("[name=code]").inputValue(), slow).toBe(code);
  return editor;
}

it("saves a display-only centre with its suggested code and printing off", async () => {
  await chooseMenuEntry(page(), GROUPS, "production-center-list");
  const screen = screenOf("production-center-list");
  await screen.getByTestId("list-empty").waitFor(slow);
  const editor = await openNew(screen, "PC-001");
  await editor.locator("[name=txt]").fill(MAIN);
  await editor.locator("[name=type]").selectOption("DisplayOnly");
  await editor.locator("[name=canPrint]").uncheck();
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  const row = rowsOf(screen).filter({ hasText: MAIN });
  await row.waitFor(slow);
  expect((await row.locator("td").allTextContents()).slice(0, 4)).toEqual(["PC-001", MAIN, ar["pc.type.DisplayOnly"], ""]);
  const stored = await (await suite.api("/v1/production-centers?all=1")).json();
  expect(stored.items).toHaveLength(1);
  expect(stored.items[0]).toMatchObject({ code: "PC-001", txt: MAIN, type: "DisplayOnly", canPrint: false, canDisplay: true });
});

it("refuses a second centre of that name in Arabic", async () => {
  const screen = screenOf("production-center-list");
  const editor = await openNew(screen, "PC-002");
  await editor.locator("[name=txt]").fill(MAIN);
  await editor.getByTestId("list-save").click();
  await expect.poll(() => editor.locator("[data-testid=list-error] span").textContent(), slow).toBe(ar["error.nameExists"]);
});

it("makes a bar in the kitchen set-up and routes the drinks department to it", async () => {
  await chooseMenuEntry(page(), GROUPS, "kitchen-setup");
  const screen = screenOf("kitchen-setup");
  const centers = screen.getByTestId("kitchen-step-centers");
  await centers.waitFor(slow);
  await centers.locator("[name=centerTxt]").fill("بار المشروبات");
  await centers.locator("[name=centerType]").selectOption("Bar");
  await centers.getByTestId("kitchen-add-center").click();
  await expect.poll(() => screen.getByTestId("kitchen-centers").textContent(), slow).toContain("بار المشروبات");
  const centerList = await (await suite.api("/v1/production-centers?all=1&search=" + encodeURIComponent("بار"))).json();
  const bar = Number(centerList.items[0].id);
  expect(bar).toBeGreaterThan(0);

  await screen.getByTestId("kitchen-next").click();
  const pick = screen.locator(`[name=department-${department}]`);
  await pick.waitFor(slow);
  await pick.selectOption(String(bar));
  await expect
    .poll(async () => {
      const list = await (await suite.api("/v1/i-departments?all=1")).json();
      return list.items.find((d: { id: number }) => d.id === department)?.productionCenterId;
    }, slow)
    .toBe(bar);
  expect(await screen.getByTestId("kitchen-error").count()).toBe(0);
});

it("keeps the bar as the branch's default centre with automatic printing off", async () => {
  const screen = screenOf("kitchen-setup");
  await screen.getByTestId("kitchen-next").click();
  const settings = screen.getByTestId("kitchen-step-settings");
  await settings.waitFor(slow);
  const bar = await settings.locator("[name=defaultCenter] option", { hasText: "بار المشروبات" }).getAttribute("value");
  await settings.locator("[name=defaultCenter]").selectOption(String(bar));
  await settings.locator("[name=autoPrint]").uncheck();
  await settings.getByTestId("kitchen-save-settings").click();
  await screen.getByTestId("kitchen-saved").waitFor(slow);
  // The step reads the branch's settings again when it opens.
  await screen.getByTestId("kitchen-tab-centers").click();
  await screen.getByTestId("kitchen-tab-settings").click();
  await expect.poll(() => screen.locator("[name=defaultCenter]").inputValue(), slow).toBe(String(bar));
  expect(await screen.locator("[name=autoPrint]").isChecked()).toBe(false);
});
