// What a new user meets on the way, on a fresh installation: the activity
// changed on the settings screen applies at once (its menu group shows
// without a reload); a new item starts with a suggested code; the purchase
// invoice marks the supplier's number it needs to post; the doctor queue
// says whose it is to a user who is no doctor; the restaurant's reports
// open on today's figures.
import { afterAll, beforeAll, expect, it } from "vitest";
import { chooseMenuEntry, closeAll, MANAGER, SignedIn, signedIn } from "./support";
import { ar } from "../src/i18n/messages";

let suite: SignedIn;
beforeAll(async () => void (suite = await signedIn([MANAGER])));
afterAll(() => closeAll(suite ?? {}));

const screenOf = (entry: string) => suite.page!.locator(`[data-testid=screen][data-screen="${entry}"]`);

async function activity(name: string) {
  await chooseMenuEntry(suite.page!, ["system", "system-settings-group"], "system-settings");
  const screen = screenOf("system-settings");
  await screen.getByTestId("settings-tab-operations").click();
  const choice = screen.locator("select[name=systemActivity]");
  await expect.poll(() => choice.inputValue()).not.toBe("");
  await choice.selectOption(name);
  await screen.getByTestId("activity-save").click();
  expect(await screen.getByTestId("activity-saved").textContent()).toBe(ar["settings.activitySaved"]);
}

it("the menu follows a new activity without a reload", async () => {
  const page = suite.page!;
  const services = page.getByTestId("menu-group-services").locator("> button");
  const hospital = page.getByTestId("menu-group-services-hospital");
  if (await services.count()) await services.click();
  expect(await hospital.count()).toBe(0);
  // A reload would lose this mark.
  await page.evaluate(() => ((window as unknown as { stillThisPage: boolean }).stillThisPage = true));

  await activity("hospital");

  await services.waitFor({ timeout: 10000 });
  if ((await services.getAttribute("aria-expanded")) !== "true") await services.click();
  await hospital.waitFor({ timeout: 10000 });
  expect(await page.evaluate(() => (window as unknown as { stillThisPage?: boolean }).stillThisPage)).toBe(true);
}, 120_000);

it("the doctor queue tells a user who is no doctor whose queue it is", async () => {
  await chooseMenuEntry(suite.page!, ["services", "services-reception"], "doctor-waiting");
  const note = screenOf("doctor-waiting").getByTestId("doctor-queue-owner");
  await note.waitFor({ timeout: 10000 });
  expect([await note.getAttribute("data-doctor"), await note.textContent()]).toEqual(["0", ar["exam.queueNoDoctor"]]);
}, 60_000);

it("a new item starts with a suggested code, and the purchase invoice marks the supplier's number", async () => {
  await chooseMenuEntry(suite.page!, ["inventory", "inventory-items"], "item-list");
  const items = screenOf("item-list");
  await items.getByTestId("list-new").click();
  const code = items.getByTestId("list-editor").locator("[name=code]");
  await expect.poll(() => code.inputValue(), { timeout: 10000 }).not.toBe("");
  await items.getByTestId("list-editor").getByRole("button", { name: ar["list.cancel"] }).click();

  await chooseMenuEntry(suite.page!, ["purchases", "purchase-invoices"], "purchase-invoice-list");
  const invoices = screenOf("purchase-invoice-list");
  await invoices.getByTestId("list-new").click();
  const page = suite.page!;
  const field = page.locator("label[data-required]", { has: page.locator("[name=externalRef]") });
  await field.waitFor({ timeout: 10000 });
  expect(await field.locator("abbr").getAttribute("title")).toBe(ar["field.requiredToPost"]);
}, 60_000);

it("the restaurant's reports open on today's figures", async () => {
  await activity("restaurant");
  // Run without a click: the report is asked for today as it opens.
  const asked = suite.page!.waitForRequest((r) => r.url().includes("/pos/reports/occupancy"), { timeout: 15000 });
  await chooseMenuEntry(suite.page!, ["reports", "reports-restaurant"], "report-table-occupancy");
  const report = screenOf("report-table-occupancy");
  const query = new URL((await asked).url()).searchParams;
  expect(query.get("from")).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  expect(query.get("to")).toBe(query.get("from"));
  expect(await report.getByTestId("report-not-run").count()).toBe(0);
  expect(await report.locator("[name=from]").inputValue()).not.toBe("");
}, 60_000);
