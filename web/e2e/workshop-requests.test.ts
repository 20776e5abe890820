// The repair requests against the real server: a device taken in shows under
// its receipt number MR-000001; a deposit on an on-account method shows the
// translated "depositRequiresPaidMethod" and takes nothing in.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { placeManagerInBranch, seedCalls } from "./seed";

const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  await placeManagerInBranch(api, id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency })));
  await send("/v1/install/system-activity", { systemActivity: "salesMaintenance" }, "PUT");
  const customer = id(await send("/v1/accounts", { type: 2, code: "C-7", txt: "هالة للتجارة" }));
  await send("/v1/customer-devices", { customerId: customer, serial: "SN-4410", model: "T14" });
  await send("/v1/payment-methods", { txt: "آجل العملاء", type: "آجل (Credit)", isActive: true, showInSales: true });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const GROUPS = ["maintenance-workshop", "maintenance-workshop-flow"];
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);
const rowsOf = (screen: Locator) => screen.locator("[data-testid=list-table] tbody tr");

async function pick(editor: Locator, name: string, search: string, shown: string) {
  await editor.locator(`[name=${name}Search]`).fill(search);
  await editor.getByTestId(`picker-${name}-list`).getByRole("button", { name: shown }).click();
}

it("takes a device in under the branch's first receipt number", async () => {
  await chooseMenuEntry(page(), GROUPS, "maintenance-request-list");
  const screen = screenOf("maintenance-request-list");
  await screen.getByTestId("list-empty").waitFor(slow);
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await pick(editor, "customerId", "هالة", "هالة للتجارة");
  await pick(editor, "customerDeviceId", "SN-4410", "SN-4410");
  await editor.locator("[name=problemDescription]").fill("لا يعمل");
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(1)").allTextContents(), slow).toEqual(["MR-000001"]);
});

it("refuses a deposit on an on-account method with the translated message", async () => {
  const screen = screenOf("maintenance-request-list");
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await pick(editor, "customerId", "هالة", "هالة للتجارة");
  await pick(editor, "customerDeviceId", "SN-4410", "SN-4410");
  await editor.locator("[name=depositAmount]").fill("50");
  await pick(editor, "paymentMethodId", "آجل", "آجل العملاء");
  await editor.getByTestId("list-save").click();
  await expect.poll(() => editor.textContent(), slow).toContain(ar["ws.err.depositRequiresPaidMethod"]);
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();
  await expect.poll(() => rowsOf(screen).count(), slow).toBe(1);
});
