// The rooms screens against the real server: a room type with a 15 % tax;
// a room of that type in a building, vacant, found by the building filter;
// a second room of that name refused in words.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { listUi } from "./listUi";
import { staffedSuite } from "./staffed";
import { seedCalls } from "./seed";
import { ar } from "../src/i18n/messages";

// The facilities screens belong to the hospital activity.
const suite = staffedSuite({ menus: ["room-list", "room-types", "building-list"] }, async ({ api }) => {
  const { send } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  await send("/v1/taxes", { txt: "ضريبة القيمة المضافة", percent: 15, isActive: true });
  await send("/v1/buildings", { txt: "برج الشفاء" });
  await send("/v1/buildings", { txt: "المبنى القديم" });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const editor = () => page().getByTestId("list-editor");
const field = (scope: Locator, name: string) => scope.locator(`[name="${name}"]`);

async function pick(scope: Locator, name: string, search: string, label: string) {
  await field(scope, `${name}Search`).fill(search);
  await scope.getByTestId(`picker-${name}-list`).getByRole("button", { name: label, exact: true }).click();
  await expect.poll(() => field(scope, name).textContent()).toBe(label);
}

it("makes a room type with a 15 % tax", async () => {
  const ui = listUi(page());
  await ui.openEntry(["facilities", "facilities-rooms"], "room-types");
  await page().getByTestId("list-new").click();
  await field(editor(), "txt").fill("جناح");
  await pick(editor(), "taxId", "القيمة", "ضريبة القيمة المضافة");
  await page().getByTestId("list-save").click();
  await editor().waitFor({ state: "detached", ...slow });
  const row = page().locator("[data-screen=room-types] [data-testid=list-table] tbody tr", { hasText: "جناح" });
  await row.waitFor(slow);
  expect(await row.textContent()).toContain("ضريبة القيمة المضافة");
});

it("makes a vacant room of that type in a building and finds it by the building", async () => {
  const ui = listUi(page());
  await ui.openEntry(["facilities", "facilities-rooms"], "room-list");
  await page().getByTestId("list-new").click();
  await field(editor(), "number").fill("101");
  await field(editor(), "txt").fill("غرفة الشروق");
  await pick(editor(), "buildingId", "الشفاء", "برج الشفاء");
  await pick(editor(), "typeId", "جناح", "جناح");
  await field(editor(), "status").selectOption("فارغة");
  await page().getByTestId("list-save").click();
  await editor().waitFor({ state: "detached", ...slow });
  const rows = page().locator("[data-screen=room-list] [data-testid=list-table] tbody tr");
  const room = rows.filter({ hasText: "غرفة الشروق" });
  await room.waitFor(slow);
  expect(await room.textContent()).toContain("فارغة");

  const filters = page().getByTestId("room-filters");
  await pick(filters, "buildingFilter", "القديم", "المبنى القديم");
  await expect.poll(() => rows.filter({ hasText: "غرفة الشروق" }).count(), slow).toBe(0);
  await filters.getByRole("button", { name: ar["picker.clear"] }).click();
  await pick(filters, "buildingFilter", "الشفاء", "برج الشفاء");
  await expect.poll(() => rows.filter({ hasText: "غرفة الشروق" }).count(), slow).toBe(1);
});

it("refuses a second room of that name in words", async () => {
  await page().getByTestId("list-new").click();
  await field(editor(), "txt").fill("غرفة الشروق");
  await page().getByTestId("list-save").click();
  const error = editor().getByTestId("list-error");
  await expect.poll(() => error.textContent(), slow).toContain(ar["error.nameExists"]);
});
