// The dining floors and tables against the real server: a floor made with
// its suggested code; a table on it with a zone and 4 seats; the table
// dragged on the floor plan is found at its new place after a reload; the
// list filtered by floor shows that floor's tables only.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { placeManagerInBranch, seedCalls, setRestaurantActivity } from "./seed";

const suite = staffedSuite({ menus: ["dining-table-list", "dining-floor-list", "dining-table-zones"], tokens: ["restaurant.floor"] }, async ({ api }) => {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  // The tables and floors are the branch's of the signed-in user.
  await placeManagerInBranch(api, id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency })));
  await send("/v1/dining-table-zones", { txt: "الشرفة", type: 0 });
  await setRestaurantActivity(api);
});

// First calls make their tables while other suites run: allow for it.
const slow = { timeout: 15000 };
const page = () => suite.page;
const GROUPS = ["organization", "operations-fnb"];
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);
const rowsOf = (screen: Locator) => screen.locator("[data-testid=list-table] tbody tr");

async function newRecord(screen: Locator, code: string, values: Record<string, string>, picks: Record<string, string> = {}) {
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await expect.poll(() => editor.locator("[name=code]").inputValue(), slow).toBe(code);
  for (const [name, value] of Object.entries(values)) await editor.locator(`[name=${name}]`).fill(value);
  for (const [name, shown] of Object.entries(picks)) {
    await editor.locator(`[name=${name}Search]`).fill(shown);
    await editor.getByTestId(`picker-${name}-list`).getByRole("button", { name: shown }).click();
    await expect.poll(() => editor.getByTestId(`picker-${name}-value`).textContent()).toBe(shown);
  }
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
}

let tableId = 0;

it("makes two floors, the first with its suggested code", async () => {
  await chooseMenuEntry(page(), GROUPS, "dining-floor-list");
  const screen = screenOf("dining-floor-list");
  await screen.getByTestId("list-empty").waitFor(slow);
  await newRecord(screen, "DF-001", { txt: "الصالة الرئيسية", sortOrder: "1" });
  await newRecord(screen, "DF-002", { txt: "الحديقة", sortOrder: "2" });
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(2)").allTextContents(), slow).toEqual(["الصالة الرئيسية", "الحديقة"]);
});

it("makes a table on the main floor with a zone and 4 seats, and one in the garden", async () => {
  await chooseMenuEntry(page(), GROUPS, "dining-table-list");
  const screen = screenOf("dining-table-list");
  await screen.getByTestId("list-empty").waitFor(slow);
  await newRecord(screen, "DT-001", { txt: "طاولة النافذة", number: "1", seats: "4" }, { zoneId: "الشرفة", floorId: "الصالة الرئيسية" });
  await newRecord(screen, "DT-002", { txt: "طاولة الحديقة", number: "2", seats: "2" }, { floorId: "الحديقة" });
  const row = rowsOf(screen).filter({ hasText: "طاولة النافذة" });
  await row.waitFor(slow);
  expect((await row.locator("td").allTextContents()).slice(0, 6)).toEqual(["DT-001", "طاولة النافذة", "1", "الشرفة", "الصالة الرئيسية", "4"]);
  tableId = Number(await row.getAttribute("data-id"));
  expect(tableId).toBeGreaterThan(0);
  await expect.poll(() => rowsOf(screen).count()).toBe(2);
});

it("filters the list by floor", async () => {
  const screen = screenOf("dining-table-list");
  const filter = screen.getByTestId("dining-floor-filter");
  await filter.locator("[name=floorFilterSearch]").fill("الحديقة");
  await filter.getByTestId("dining-floor-filter-list").getByRole("button", { name: "الحديقة" }).click();
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(2)").allTextContents(), slow).toEqual(["طاولة الحديقة"]);
  await filter.getByRole("button", { name: ar["picker.clear"] }).click();
  await expect.poll(() => rowsOf(screen).count(), slow).toBe(2);
});

it("keeps a table dragged on the floor plan at its new place after a reload", async () => {
  const screen = screenOf("dining-table-list");
  await screen.getByTestId("dining-view-plan").click();
  const canvas = screen.getByTestId("plan-canvas");
  const table = screen.locator(`[data-testid=plan-table][data-id="${tableId}"]`);
  await table.waitFor(slow);
  // Not placed yet: it waits beside the plan.
  expect(await screen.getByTestId("plan-unplaced").locator(`[data-id="${tableId}"]`).count()).toBe(1);

  const from = (await table.boundingBox())!;
  const box = (await canvas.boundingBox())!;
  const patched = page().waitForResponse((r) => r.request().method() === "PATCH" && r.url().endsWith(`/dining-tables/${tableId}/layout`));
  await page().mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page().mouse.down();
  await page().mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4, { steps: 8 });
  await page().mouse.up();
  expect((await patched).status()).toBe(200);
  await expect.poll(() => table.getAttribute("data-x"), slow).not.toBe("");

  await page().reload();
  await page().getByTestId("frame").waitFor();
  await chooseMenuEntry(page(), GROUPS, "dining-table-list");
  await screen.getByTestId("dining-view-plan").click();
  const kept = canvas.locator(`[data-testid=plan-table][data-id="${tableId}"]`);
  await kept.waitFor(slow);
  expect(Number(await kept.getAttribute("data-x"))).toBeCloseTo(30, 0);
  expect(Number(await kept.getAttribute("data-y"))).toBeCloseTo(40, 0);
  // Drawn where it was left: its centre at 30 % across, 40 % down.
  const at = (await kept.boundingBox())!;
  const plan = (await canvas.boundingBox())!;
  expect((at.x + at.width / 2 - plan.x) / plan.width).toBeCloseTo(0.3, 1);
  expect((at.y + at.height / 2 - plan.y) / plan.height).toBeCloseTo(0.4, 1);
  // The garden's table was not moved.
  expect(await screen.getByTestId("plan-unplaced").getByTestId("plan-table").count()).toBe(1);
});

it("keeps a code typed into a field the user went into before its suggestion came", async () => {
  await chooseMenuEntry(page(), GROUPS, "dining-floor-list");
  const screen = screenOf("dining-floor-list");
  // The suggestion comes late, as from a busy server.
  const late = "**/v1/dining-floors/suggest-code*";
  let answered!: () => void;
  const came = new Promise<void>((done) => (answered = done));
  await page().route(late, async (r) => {
    await new Promise((done) => setTimeout(done, 1500));
    await r.continue().catch(() => {});
    setTimeout(answered, 300);
  });
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  const code = editor.locator("[name=code]");
  await code.click();
  await came;
  await code.pressSequentially("DF-9");
  expect(await code.inputValue()).toBe("DF-9");
  await page().unroute(late);
  await editor.locator("button.secondary", { hasText: ar["list.cancel"] }).first().click();
  await editor.waitFor({ state: "detached", ...slow });
});
