// A screen whose chunk does not load: the tab stays open with the data
// error, the crash hint and a retry; the retry asks for the chunk again and
// draws the screen once the chunk comes through.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

const suite = staffedSuite();
const slow = { timeout: 15000 };

it("keeps the tab with a retry while the chunk fails, and draws the screen once it loads", async () => {
  const page = suite.page;
  const isChunk = (url: URL) => /\/assets\/aboutPage-[^/]*\.js$/.test(url.pathname);
  let blocked = true;
  let asked = 0;
  await page.route(isChunk, (route) => {
    asked++;
    return blocked ? route.abort("failed") : route.continue();
  });

  await chooseMenuEntry(page, ["system", "system-about"], "about-version");
  const screen = page.locator('[data-testid=screen][data-screen="about-version"]');
  const crash = screen.getByTestId("screen-crash");
  await crash.waitFor(slow);
  const text = await crash.textContent();
  expect(text).toContain(ar["toast.dataError"]);
  expect(text).toContain(ar["shell.screenCrashHint"]);
  expect(await page.getByTestId("tab-about-version").count()).toBe(1);
  // The client may ask for a chunk ahead of the click too: count from here.
  const first = asked;
  expect(first).toBeGreaterThanOrEqual(1);

  // Still blocked: the retry asks again and falls back again.
  await crash.getByTestId("screen-retry").click();
  await expect.poll(() => asked, slow).toBe(first + 1);
  await crash.waitFor(slow);

  blocked = false;
  await crash.getByTestId("screen-retry").click();
  await expect.poll(() => screen.getByTestId("about-product").textContent(), slow).toBe("Qorvan ERP");
  expect(await screen.getByTestId("about-client-build").textContent()).toBe("2026.09.12");
  expect(asked).toBe(first + 2);
  expect(await page.getByTestId("tab-about-version").count()).toBe(1);
});
