// Accessibility, checked by axe-core in Chromium against the real server
// (WCAG 2.1 A and AA): every screen of the sales activity's menu and those
// the clinics activity adds, and the editors that hold lines each with a line
// (the document editors, the till and the reception's booking editor), draw
// no violation.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { AxeResults } from "axe-core";
import { staffedSuite } from "./staffed";
import { BOOKING_EDITOR, CLINICS_ENTRIES, LINED_EDITORS, openScreen, quietness, SALES_ENTRIES, seedScreens, toClinics } from "./screenWalk";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

const suite = staffedSuite(({ api }) => seedScreens(api));

// The violations axe finds on the page as it stands, one line a node. The
// menu, checked with the first screen, is left out of the others': it only
// grows as its groups open.
async function violations(page: Page, where: string, withMenu = false): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: AXE });
  const found = await page.evaluate(
    async ([tags, menu]) => {
      const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<AxeResults> } }).axe;
      const context = menu ? document : { exclude: [["[data-testid=menu]"]] };
      const r = await axe.run(context, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
      return r.violations.flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(" ")} ${n.html.slice(0, 140)}`));
    },
    [TAGS, withMenu] as const,
  );
  return found.map((f) => `${where}: ${f}`);
}

it("finds no violation on any screen of the menu, nor in the editors with their lines", async () => {
  const page = suite.page;
  const quiet = quietness(page);
  const found: string[] = [];
  const started = Date.now();
  found.push(...(await violations(page, "home", true)));
  const walk = async (entries: typeof SALES_ENTRIES) => {
    for (const { entry } of entries) {
      if (entry.id === "home") continue;
      await openScreen(page, entry.id);
      await quiet();
      found.push(...(await violations(page, entry.id)));
      await page.getByTestId(`close-${entry.id}`).click();
    }
  };
  await walk(SALES_ENTRIES);
  found.push(...(await violations(page, "the menu opened", true)));
  for (const editor of LINED_EDITORS) {
    try {
      await editor.open(page);
    } catch (err) {
      found.push(`${editor.name} editor: not opened: ${String(err).split("\n")[0]}`);
      await editor.close(page);
      continue;
    }
    await quiet();
    found.push(...(await violations(page, `${editor.name} editor`)));
    await editor.close(page);
  }
  await toClinics(page, suite.api);
  await walk(CLINICS_ENTRIES);
  await BOOKING_EDITOR.open(page);
  await quiet();
  found.push(...(await violations(page, BOOKING_EDITOR.name)));
  console.log(`axe over ${SALES_ENTRIES.length + CLINICS_ENTRIES.length} screens and ${LINED_EDITORS.length + 1} editors: ${Math.round((Date.now() - started) / 1000)} s`);
  if (found.length) console.log(found.join("\n"));
  expect(found).toEqual([]);
}, 300_000);
