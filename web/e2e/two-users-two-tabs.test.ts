// Two users signed in in two tabs of one browser: the owner's screens open
// as fast as with the owner's tab alone, and nothing the owner's page sends
// waits on the other user's tab, not even while the owner's tab is behind.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { listUi } from "./listUi";
import { apiSession, closeAll, grantMenus, MANAGER, SignedIn, signedIn, signedInPage, STAFF_ROLE } from "./support";

const TECHNICIAN = { username: "tech", password: "tech-pass", role: "Staff" };
let parts: SignedIn;

beforeAll(async () => {
  parts = await signedIn([MANAGER, TECHNICIAN], async ({ install, server }) => {
    const api = await apiSession(server, install, MANAGER.username, MANAGER.password);
    // The technician's role comes second, after the owner's.
    await grantMenus(api, STAFF_ROLE + 1, ["item-list"]);
    for (let i = 1; i <= 5; i++) {
      const res = await api("/v1/accounts", { method: "POST", body: JSON.stringify({ type: 2, txt: `عميل ${i}` }) });
      if (!res.ok) throw new Error(`customer ${i}: ${res.status} ${await res.text()}`);
    }
  });
}, 180_000);
afterAll(() => closeAll(parts ?? {}));

const SCREENS: [string[], string, string][] = [
  [["sales", "sales-customers"], "customer-list", "/v1/accounts"],
  [["inventory", "inventory-items"], "item-list", "/v1/items"],
];
const listRow = (page: Page, entry: string) => page.locator(`[data-testid=screen][data-screen="${entry}"] [data-testid=list-table] tbody tr`).first();

// The time from `click` to the first request of path leaving the page and
// to the list's first row shown.
async function timed(page: Page, entry: string, path: string, click: () => Promise<void>) {
  let leftAt = 0;
  const onRequest = (r: { url(): string }) => {
    if (!leftAt && new URL(r.url()).pathname.startsWith(`/api${path}`)) leftAt = Date.now();
  };
  page.on("request", onRequest);
  const start = Date.now();
  await click();
  await listRow(page, entry).waitFor();
  const shown = Date.now() - start;
  page.off("request", onRequest);
  // Closed again, so the next opening loads it afresh.
  await page
    .getByTestId(`close-${entry}`)
    .click({ timeout: 2000 })
    .catch(() => undefined);
  return { sent: leftAt ? leftAt - start : Number.NaN, shown };
}

// Opens the customer list and the item list in turn, as the user does.
async function openings(page: Page, rounds: number): Promise<{ sent: number[]; shown: number[] }> {
  const ui = listUi(page);
  const sent: number[] = [];
  const shown: number[] = [];
  for (let i = 0; i < rounds; i++) {
    for (const [groups, entry, path] of SCREENS) {
      const t = await timed(page, entry, path, () => ui.openEntry(groups, entry));
      sent.push(t.sent);
      shown.push(t.shown);
    }
  }
  return { sent, shown };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;

it("opens the owner's screens as fast with another user signed in in a second tab", async () => {
  const { page, browser, web } = parts;
  await openings(page, 1); // warm: the screens' code is loaded
  const alone = await openings(page, 3);

  const second = await signedInPage(browser, web.url, TECHNICIAN.username, TECHNICIAN.password);
  // Behind the technician's tab the owner's page still sends at once: a
  // click in the page (the browser throttles what drives a tab that is not
  // in front, not the page's own work) reaches the server without a wait.
  const behind = await timed(page, "customer-list", "/v1/accounts", () => page.evaluate(() => (document.querySelector("[data-testid=menu-entry-customer-list]") as HTMLElement).click()));
  expect(behind.sent).toBeLessThan(500);

  // The owner comes back to the owner's tab and works there.
  await page.bringToFront();
  const beside = await openings(page, 3);
  console.log(
    `two tabs: owner's list shown in ${median(alone.shown)} ms alone, ${median(beside.shown)} ms with the technician's tab; ` +
      `request left ${median(alone.sent)} / ${median(beside.sent)} ms after the click (${behind.sent} ms from behind)`,
  );
  expect(median(beside.shown)).toBeLessThanOrEqual(Math.max(1.5 * median(alone.shown), median(alone.shown) + 100));
  // Each tab keeps its own user.
  expect(await second.getByTestId("signed-in-user").textContent()).toBe(TECHNICIAN.username);
  expect(await page.getByTestId("signed-in-user").textContent()).toBe(MANAGER.username);
  await second.close();
}, 180_000);
