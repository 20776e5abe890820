// The menu walk, in Chromium against the real server: for a full-access user
// in one activity, the menu shows exactly the entries the activity allows and
// each opens its screen (no placeholder, no crash, no data error). One file
// per activity, so the six walks run side by side. Entries whose screens are
// still to come are listed in pendingScreens.ts.
import { beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { staffedSuite } from "./staffed";
import { seedCalls, placeManagerInBranch, seedPostedDeliverySale } from "./seed";
import { FRAME_SCREENS, PENDING_ENTRIES } from "./pendingScreens";
import { MENU_ENTRIES } from "../src/menu/tree";
import { type Activity, activityAllows } from "../src/menu/visibility";
import { ar } from "../src/i18n/messages";

const slow = { timeout: 20000 };

// Requests of the page still waiting for their answer.
let inFlight = 0;
async function quiet(page: Page): Promise<void> {
  for (let calm = 0; calm < 3;) {
    await page.waitForTimeout(100);
    calm = inFlight <= 0 ? calm + 1 : 0;
  }
}

// Opens every group of the menu, nested ones too.
async function expandMenu(page: Page): Promise<void> {
  for (;;) {
    const closed = page.locator('[data-testid^=menu-group-] > button[aria-expanded="false"]');
    if ((await closed.count()) === 0) return;
    await closed.first().click();
  }
}

async function shownEntries(page: Page): Promise<string[]> {
  await expandMenu(page);
  return page.locator("[data-testid^=menu-entry-]").evaluateAll((els) => els.map((e) => e.getAttribute("data-testid")!.slice("menu-entry-".length)));
}

// What an opened screen shows wrong, or "" when it drew its page.
async function openEntry(page: Page, id: string): Promise<string> {
  await page.getByTestId(`menu-entry-${id}`).click();
  const screen = page.locator(`[data-testid=screen][data-screen="${id}"]`);
  await screen.waitFor(slow);
  if (!FRAME_SCREENS.includes(id)) await screen.locator("[data-testid=screen-page], [data-testid=screen-crash], [data-testid=placeholder]").first().waitFor(slow);
  await screen.locator("[data-testid=screen-loading]").waitFor({ state: "detached", ...slow });
  // The screen's first requests answered.
  await quiet(page);
  if (await screen.getByTestId("placeholder").count()) return "placeholder";
  if (await screen.getByTestId("screen-crash").count()) return "crash";
  const text = (await screen.textContent()) ?? "";
  if (text.includes(ar["toast.dataError"])) return "data error";
  return "";
}

export function walkActivity(activity: Activity): void {
  const suite = staffedSuite(async ({ api }) => {
    // The branch-scoped screens need the user in a branch.
    const sale = await seedPostedDeliverySale(api);
    await placeManagerInBranch(api, sale.branch);
  });
  beforeAll(() => {
    const page = suite.page;
    page.on("request", () => inFlight++);
    page.on("requestfinished", () => inFlight--);
    page.on("requestfailed", () => inFlight--);
  });

  it(`shows the entries the ${activity} activity allows and opens each one`, async () => {
    const page = suite.page;
    await seedCalls(suite.api).send("/v1/install/system-activity", { systemActivity: activity }, "PUT");
    await page.reload();
    await page.getByTestId("frame").waitFor(slow);
    const expected = MENU_ENTRIES.map((p) => p.entry.id).filter((id) => activityAllows(id, activity));
    await expect.poll(() => shownEntries(page), slow).toEqual(expected);

    const wrong: string[] = [];
    const ids: string[] = [];
    for (const id of expected.filter((e) => !PENDING_ENTRIES.has(e))) {
      const fault = await openEntry(page, id);
      if (fault) wrong.push(`${id}: ${fault}`);
      else ids.push(id);
    }
    console.log(`menu walk, ${activity}: opened ${ids.length} entries: ${ids.join(" ")}`);
    expect(wrong).toEqual([]);
  }, 600_000);
}
