// The installation's activity changed on the settings screen applies at
// once: the new activity's menu group shows, and the old one's goes,
// without a reload of the page.
import { afterAll, beforeAll, expect, it } from "vitest";
import { chooseMenuEntry, closeAll, MANAGER, SignedIn, signedIn } from "./support";
import { ar } from "../src/i18n/messages";

let suite: SignedIn;
beforeAll(async () => void (suite = await signedIn([MANAGER])));
afterAll(() => closeAll(suite ?? {}));

it("the menu follows a new activity without a reload", async () => {
  const page = suite.page!;
  const services = page.getByTestId("menu-group-services").locator("> button");
  const hospital = page.getByTestId("menu-group-services-hospital");
  if (await services.count()) await services.click();
  expect(await hospital.count()).toBe(0);
  // A reload would lose this mark.
  await page.evaluate(() => ((window as unknown as { stillThisPage: boolean }).stillThisPage = true));

  await chooseMenuEntry(page, ["system", "system-settings-group"], "system-settings");
  const screen = page.locator('[data-testid=screen][data-screen="system-settings"]');
  await screen.getByTestId("settings-tab-operations").click();
  const activity = screen.locator("select[name=systemActivity]");
  await expect.poll(() => activity.inputValue()).not.toBe("");
  await activity.selectOption("hospital");
  await screen.getByTestId("activity-save").click();
  expect(await screen.getByTestId("activity-saved").textContent()).toBe(ar["settings.activitySaved"]);

  await services.waitFor({ timeout: 10000 });
  if ((await services.getAttribute("aria-expanded")) !== "true") await services.click();
  await hospital.waitFor({ timeout: 10000 });
  expect(await page.evaluate(() => (window as unknown as { stillThisPage?: boolean }).stillThisPage)).toBe(true);
}, 120_000);
