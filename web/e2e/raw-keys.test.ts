// Every screen of the menu, in Arabic and in English: no visible label is a
// translation key left raw (a text the client has no entry for). Labels are
// what the client writes: headings, column heads, field labels, buttons,
// tabs, choices and the menu; data cells show stored names as stored (a
// permission profile may be named by its tokens) and are not looked at, nor
// is a stored name the client marks so where it heads a row.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, SignedIn, signedInAdministrator } from "./support";
import { ar, en } from "../src/i18n/messages";

let parts: SignedIn;
beforeAll(async () => {
  parts = await signedInAdministrator();
}, 60_000);
afterAll(() => closeAll(parts ?? {}));

const KEYS = new Set([...Object.keys(ar), ...Object.keys(en)]);
// A dotted lower-camel name ("admin.full", "audit.section.x") or a known key.
const looksRaw = (word: string) => /^[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9_-]+)+$/.test(word) || KEYS.has(word);

function rawWords(text: string): string[] {
  return [...new Set(text.split(/[\s:،,()]+/).filter((w) => w && looksRaw(w)))];
}

async function openAllGroups(page: Page) {
  for (let round = 0; round < 10; round++) {
    const closed = page.locator('[data-testid=menu] button[aria-expanded="false"]');
    const n = await closed.count();
    if (n === 0) return;
    for (let i = n - 1; i >= 0; i--) await closed.nth(i).click();
  }
}

const LABELS = "h1, h2, h3, th, label, button, legend, dt, [role=tab], option, summary, caption, p, .message";

// The visible text of the labels under a part of the page.
const labelText = (page: Page, selector: string) =>
  page.locator(selector).evaluate((root, labels) => {
    const out: string[] = [];
    for (const e of root.querySelectorAll<HTMLElement>(labels)) {
      if (e.closest("[data-stored]")) continue;
      if (e.offsetParent !== null || e.tagName === "OPTION") out.push(e.innerText ?? e.textContent ?? "");
    }
    return out.join("\n");
  }, LABELS);

async function screensWithRawText(page: Page): Promise<Record<string, string[]>> {
  await openAllGroups(page);
  const entries = await page.locator("[data-testid^=menu-entry-]").evaluateAll((els) => els.map((e) => String(e.getAttribute("data-testid")).slice("menu-entry-".length)));
  const found: Record<string, string[]> = {};
  const frame = rawWords(await labelText(page, "[data-testid=frame]"));
  if (frame.length) found.frame = frame;
  for (const entry of entries) {
    await page.getByTestId(`menu-entry-${entry}`).click();
    const screen = page.locator(`[data-testid=screen][data-screen="${entry}"]`);
    await screen.waitFor();
    // The screen's first reading, then its text.
    await page.waitForTimeout(400);
    await page.waitForFunction(() => !document.querySelector('[data-loading="true"]'), undefined, { timeout: 10000 }).catch(() => undefined);
    const words = rawWords(await labelText(page, `[data-testid=screen][data-screen="${entry}"]`));
    if (words.length) found[entry] = words;
    const close = page.getByTestId(`close-${entry}`);
    if (await close.count()) await close.click();
  }
  return found;
}

it("shows no raw key on any screen in Arabic", async () => {
  expect(await screensWithRawText(parts.page)).toEqual({});
}, 240_000);

it("shows no raw key on any screen in English", async () => {
  await parts.page.locator("select[name=language]").selectOption("en");
  expect(await screensWithRawText(parts.page)).toEqual({});
}, 240_000);
