// The customer devices against the real server: a device registered under
// its customer shows its serial in capitals; the same serial again, and a
// shop warranty without proof, show their translated refusals; the device
// types screen lists the three defaults.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { seedCalls } from "./seed";

const suite = staffedSuite({ menus: ["customer-device-list", "device-types"], tokens: ["maintenance.request.create"] }, async ({ api }) => {
  const { send } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "salesMaintenance" }, "PUT");
  await send("/v1/accounts", { type: 2, code: "C-7", txt: "هالة للتجارة" });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const GROUPS = ["maintenance-workshop", "maintenance-workshop-devices"];
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);
const rowsOf = (screen: Locator) => screen.locator("[data-testid=list-table] tbody tr");

async function register(screen: Locator, values: Record<string, string>, kind = "") {
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await editor.locator("[name=customerIdSearch]").fill("هالة");
  await editor.getByTestId("picker-customerId-list").getByRole("button", { name: "هالة للتجارة" }).click();
  for (const [name, value] of Object.entries(values)) await editor.locator(`[name=${name}]`).fill(value);
  if (kind) await editor.locator("[name=warrantyKind]").selectOption(kind);
  await editor.getByTestId("list-save").click();
  return editor;
}

it("registers a device with its serial in capitals", async () => {
  await chooseMenuEntry(page(), GROUPS, "customer-device-list");
  const screen = screenOf("customer-device-list");
  await screen.getByTestId("list-empty").waitFor(slow);
  const editor = await register(screen, { serial: "sn-4410", model: "T14" });
  await editor.waitFor({ state: "detached", ...slow });
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(1)").allTextContents(), slow).toEqual(["SN-4410"]);
});

it("points out, as it is typed, a serial another device has, with its owner and earlier repairs", async () => {
  const screen = screenOf("customer-device-list");
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await editor.locator("[name=serial]").fill("sn-44");
  await editor.locator("[name=serial]").fill(" sn-4410");
  const taken = editor.getByTestId("serial-taken");
  await taken.waitFor(slow);
  expect(await taken.textContent()).toBe(ar["ws.serialTaken"].replace("{customer}", "هالة للتجارة").replace("{count}", "0"));
  await editor.locator("[name=serial]").fill("SN-4411");
  await taken.waitFor({ state: "detached", ...slow });
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();
});

it("shows the translated refusals of a repeated serial and of a shop warranty without proof", async () => {
  const screen = screenOf("customer-device-list");
  let editor = await register(screen, { serial: " Sn-4410 " });
  await expect.poll(() => editor.textContent(), slow).toContain(ar["ws.err.serialExists"]);
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();
  editor = await register(screen, { serial: "SN-5000", shopWarrantySource: "إيصال" }, "ShopWarranty");
  await expect.poll(() => editor.textContent(), slow).toContain(ar["ws.err.shopWarrantyProofRequired"]);
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();
  await expect.poll(() => rowsOf(screen).count(), slow).toBe(1);
});

it("lists the three default device types", async () => {
  await chooseMenuEntry(page(), GROUPS, "device-types");
  const screen = screenOf("device-types");
  const shown = async () => (await rowsOf(screen).allTextContents()).map((t) => t.replace(/^\d+/, "")).sort();
  await expect.poll(shown, slow).toEqual(["لابتوب", "هاتف", "طابعة"].sort());
});
