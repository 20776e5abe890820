// Every screen of every activity's menu, in Arabic and in English, over an
// installation with data: the activity's operational seed (its masters,
// sample items and, for the workshop, its demonstration requests) and one
// document of each kind its menu lists, posted where the kind posts. No
// visible label is a translation key left raw (a text the client has no
// entry for), and in Arabic no cell shows a stored English word the client
// has a text for (a status, a kind, a seeded name, a note the server
// wrote). Labels are what the client writes: headings, column heads, field
// labels, buttons, tabs, choices and the menu; a name a user typed shows as
// typed. No screen offers a link as a number box. One installation per
// activity, the six walked side by side.
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { apiSession, closeAll, MANAGER, SignedIn, signedIn } from "./support";
import { placeManagerInBranch, seedActivityDocuments, seedCalls } from "./seed";
import { ar, en } from "../src/i18n/messages";
import { ACTIVITIES, type Activity } from "../src/menu/visibility";
import { BED_KINDS, FULFILMENT_MODES, NOTE_PATTERNS, SEEDED_NAMES, STATUS_WORDS, WARRANTY_SOURCES } from "../src/i18n/vocabulary";

const KEYS = new Set([...Object.keys(ar), ...Object.keys(en)]);
// A dotted lower-camel name ("admin.full", "audit.section.x"), a field name
// of a reply ("permissionRows", "userId") or a known key.
const looksRaw = (word: string) => /^[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9_-]+)+$/.test(word) || /^[a-z]+(?:[A-Z][a-z0-9]*)+$/.test(word) || KEYS.has(word);

function rawWords(text: string): string[] {
  return [...new Set(text.split(/[\s:،,()]+/).filter((w) => w && looksRaw(w)))];
}

// A time as the server writes it ("2026-12-29T15:12:56Z", "2026-12-29 15:12")
// or a stored day ("2026-12-29"): screens write them as the language does.
const ISO = /\b\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2})?(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)?\b/;
// A name seeded in both languages at once ("آجل (Credit)").
const BOTH = /[\u0600-\u06ff][^()]*\(([A-Z][a-z]+(?: [A-Za-z]+)*)\)/;
// A count read with the wrong plural ("1 طلبات").
const ONE_PLURAL = /(?:^|\s)1 [\u0600-\u06ff]+ات(?:\s|$)/;
const SEEDED_ARABIC = new Set(
  Object.entries(SEEDED_NAMES)
    .filter(([w, [arabic, english]]) => w === arabic && english !== arabic)
    .map(([w]) => w),
);

// What the cells show that the user's language does not write: a dotted
// token, a raw time, and (in Arabic) a name in both languages, (in English)
// a seeded master by its Arabic name.
function cellFaults(cells: string[], arabic: boolean): string[] {
  const out = new Set<string>();
  for (const c of cells) {
    const text = c.trim();
    for (const w of text.split(/[\s،,()]+/)) if (/^[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9_*-]+)+$/.test(w) && !/\.(pdf|html|png|jpg|fdb|com|net|org)$/.test(w)) out.add(`token: ${w}`);
    const iso = ISO.exec(text);
    if (iso) out.add(`iso: ${iso[0]}`);
    if (arabic && BOTH.test(text)) out.add(`both languages: ${text}`);
    if (arabic && ONE_PLURAL.test(text)) out.add(`plural: ${text}`);
    if (!arabic && SEEDED_ARABIC.has(text)) out.add(`seeded Arabic: ${text}`);
  }
  return [...out];
}

// A stored word shown as stored though the client has its Arabic text.
const TABLES = [STATUS_WORDS, SEEDED_NAMES, FULFILMENT_MODES, WARRANTY_SOURCES, BED_KINDS];
const ENGLISH_STORED = new Set(
  TABLES.flatMap((table) =>
    Object.entries(table)
      .filter(([w, [arabic]]) => arabic !== w)
      .map(([w]) => w),
  ),
);
function storedEnglish(cells: string[]): string[] {
  const out = new Set<string>();
  for (const c of cells) {
    const text = c.trim();
    if (ENGLISH_STORED.has(text)) out.add(text);
    for (const head of Object.keys(NOTE_PATTERNS)) if (text.startsWith(head) && !text.slice(head.length).includes(" ")) out.add(text);
  }
  return [...out];
}

// The names of number inputs that hold a link.
const LINK_INPUT = /(Id|Ids)$|^(branch|warehouse|account|parent|employee|doctor|patient|room|item|service|printer|country|department|role|keeper)(Filter)?$/;

async function openAllGroups(page: Page) {
  for (let round = 0; round < 10; round++) {
    const closed = page.locator('[data-testid=menu] button[aria-expanded="false"]');
    const n = await closed.count();
    if (n === 0) return;
    for (let i = n - 1; i >= 0; i--) await closed.nth(i).click();
  }
}

const LABELS = "h1, h2, h3, th, label, button, legend, dt, [role=tab], option, summary, caption, p, .message";
const CELLS = "td, dd, output, li, span, p, option";

// The visible text of the labels under a part of the page, the texts of its
// cells, and its number inputs named as links.
const shownText = (page: Page, selector: string) =>
  page.locator(selector).evaluate(
    (root, [labels, cells]) => {
      const out: string[] = [];
      for (const e of root.querySelectorAll<HTMLElement>(labels)) {
        if (e.closest("[data-stored]")) continue;
        if (e.offsetParent !== null || e.tagName === "OPTION") out.push(e.innerText ?? e.textContent ?? "");
      }
      const data: string[] = [];
      for (const e of root.querySelectorAll<HTMLElement>(cells)) if (e.offsetParent !== null || e.tagName === "OPTION") data.push(e.innerText ?? e.textContent ?? "");
      const numbers = [...root.querySelectorAll<HTMLInputElement>("input[type=number]")].map((i) => i.name);
      return { labels: out.join("\n"), cells: data, numbers };
    },
    [LABELS, CELLS],
  );

async function screensWithRawText(page: Page, arabic: boolean): Promise<Record<string, string[]>> {
  await openAllGroups(page);
  const entries = await page.locator("[data-testid^=menu-entry-]").evaluateAll((els) => els.map((e) => String(e.getAttribute("data-testid")).slice("menu-entry-".length)));
  const found: Record<string, string[]> = {};
  const frame = rawWords((await shownText(page, "[data-testid=frame]")).labels);
  if (frame.length) found.frame = frame;
  for (const entry of entries) {
    await page.getByTestId(`menu-entry-${entry}`).click();
    const selector = `[data-testid=screen][data-screen="${entry}"]`;
    await page.locator(selector).waitFor();
    // The screen's first reading, then its text.
    await page.waitForTimeout(400);
    await page.waitForFunction(() => !document.querySelector('[data-loading="true"]'), undefined, { timeout: 10000 }).catch(() => undefined);
    const shown = await shownText(page, selector);
    const words = [
      ...rawWords(shown.labels),
      ...(arabic ? storedEnglish(shown.cells).map((w) => `stored: ${w}`) : []),
      ...cellFaults(shown.cells, arabic),
      ...shown.numbers.filter((n) => LINK_INPUT.test(n.split(/[.-]/).pop() ?? "")).map((n) => `number input: ${n}`),
    ];
    if (words.length) found[entry] = words;
    const close = page.getByTestId(`close-${entry}`);
    if (await close.count()) await close.click();
  }
  return found;
}

// An installation of the activity with its documents, the browser's user
// placed in their branch.
async function seededActivity(activity: Activity): Promise<SignedIn> {
  return signedIn([MANAGER, { username: "clerk", password: "clerk-pass", role: "Administrator" }], async ({ install, server }) => {
    const api = await apiSession(server, install, "clerk", "clerk-pass");
    const { send } = seedCalls(api);
    await send("/v1/install/system-activity", { systemActivity: activity }, "PUT");
    const { branch } = await seedActivityDocuments(api, server.base, activity);
    await placeManagerInBranch(api, branch);
  });
}

// The walk of one activity: what it found, by screen.
async function walkActivity(activity: Activity): Promise<Record<string, unknown>> {
  const parts = await seededActivity(activity);
  try {
    const page = parts.page!;
    // The greeting names the user, not the employee the user links to.
    const greeting = await page.getByTestId("home-welcome").textContent();
    const arabic = await screensWithRawText(page, true);
    await page.locator("select[name=language]").selectOption("en");
    const english = await screensWithRawText(page, false);
    return {
      ...(greeting === `${ar["home.welcome"]} ${MANAGER.username}` ? {} : { greeting }),
      ...(Object.keys(arabic).length ? { arabic } : {}),
      ...(Object.keys(english).length ? { english } : {}),
    };
  } finally {
    await closeAll(parts);
  }
}

// The six activities side by side in one run (more than a test runner lets
// run at once), each reported by name.
it("no raw text on any screen of any activity with data, in Arabic and in English", async () => {
  const walks = await Promise.allSettled(ACTIVITIES.map((a) => walkActivity(a)));
  const found = Object.fromEntries(
    walks.flatMap((w, i): [string, unknown][] => {
      if (w.status === "rejected") return [[ACTIVITIES[i], String(w.reason)]];
      return Object.keys(w.value).length ? [[ACTIVITIES[i], w.value]] : [];
    }),
  );
  expect(found).toEqual({});
}, 900_000);
