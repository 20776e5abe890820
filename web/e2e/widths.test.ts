// The grids of lines at 1024 × 768, in Chromium against the real server:
// every document editor, the till and the reception's booking editor keep
// their grid inside the dialog (or the till's screen); a grid wider than
// that scrolls inside its own box, its remove button scrolled into view
// takes the line away, and the item's name wraps to a few lines at most.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { BOOKING_EDITOR, LINED_EDITORS, type LinedEditor, LONG_ITEM, seedScreens, toClinics } from "./screenWalk";

const suite = staffedSuite(({ api }) => seedScreens(api));

interface Fit {
  // The visible box's edges and the grid's.
  box: [number, number];
  grid: [number, number];
  // Cells whose edges pass the grid's own box while it cannot scroll to them.
  cut: string[];
  scrolls: boolean;
  // The grid's own scroll width and visible width.
  widths: [number, number];
  // The dialog's own width overflowing (the grid then cut by it).
  boxOverflows: boolean;
  // The tallest cell holding the long item name, in lines of text.
  nameLines: number;
}

// How the grid sits in the box that shows it: the dialog's card, or the
// till's screen.
async function fitOf(scope: Locator, grid: string): Promise<Fit> {
  return scope.evaluate(
    (root, [gridId, longName]) => {
      const table = root.querySelector(`[data-testid="${gridId}"]`) as HTMLElement;
      const card = (root.matches(".card") ? root : root.querySelector(".card.dialog")) ?? root.closest(".frame-screen")!;
      const box = card.getBoundingClientRect();
      const wrap = table.parentElement!;
      const w = wrap.getBoundingClientRect();
      const style = getComputedStyle(wrap);
      const scrolls = ["auto", "scroll"].includes(style.overflowX);
      const cut: string[] = [];
      for (const c of table.querySelectorAll("th, td")) {
        const r = c.getBoundingClientRect();
        if (r.width === 0) continue;
        // Past the grid's box is fine only where the grid scrolls to it.
        if ((r.right > w.right + 1 || r.left < w.left - 1) && !scrolls) cut.push(c.textContent ?? c.outerHTML.slice(0, 60));
      }
      let nameLines = 0;
      for (const c of table.querySelectorAll("td")) {
        if (!(c.textContent ?? "").includes(longName)) continue;
        const line = parseFloat(getComputedStyle(c).lineHeight) || 24;
        nameLines = Math.max(nameLines, Math.round((c.getBoundingClientRect().height - 8) / line));
      }
      return {
        box: [box.left, box.right] as [number, number],
        grid: [w.left, w.right] as [number, number],
        cut,
        scrolls,
        widths: [wrap.scrollWidth, wrap.clientWidth] as [number, number],
        boxOverflows: card.scrollWidth > card.clientWidth + 1,
        nameLines,
      };
    },
    [grid, LONG_ITEM] as const,
  );
}

// The last remove button of the grid, scrolled into view and clicked:
// the line goes.
async function removeLast(scope: Locator, editor: LinedEditor): Promise<void> {
  const rows = scope.locator(`[data-testid=${editor.grid}] tbody tr`);
  const before = await rows.count();
  const remove = rows.last().locator("button").last();
  // The dialog may still be settling its layout right after the scroll:
  // the button must come clear of others within a few seconds.
  const shown = async () => {
    await remove.scrollIntoViewIfNeeded();
    return remove.evaluate((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!hit && (hit === b || b.contains(hit));
    });
  };
  await expect.poll(shown, { message: `${editor.name}: the remove button is under others`, timeout: 5000 }).toBe(true);
  await remove.click();
  await expect.poll(() => rows.count(), { timeout: 10000 }).toBe(before - 1);
}

async function check(editor: LinedEditor): Promise<string[]> {
  const page = suite.page;
  const scope = await editor.open(page);
  const fit = await fitOf(scope, editor.grid);
  const wrong: string[] = [];
  const [left, right] = fit.box;
  if (fit.grid[0] < left - 1 || fit.grid[1] > right + 1) wrong.push(`${editor.name}: grid ${fit.grid} beyond its box ${fit.box}`);
  if (fit.boxOverflows) wrong.push(`${editor.name}: the dialog itself overflows`);
  if (fit.widths[0] > fit.widths[1] + 1 && !fit.scrolls) wrong.push(`${editor.name}: a grid of ${fit.widths[0]} px in ${fit.widths[1]} px that does not scroll`);
  console.log(`${editor.name}: grid ${fit.widths[0]} px in a box of ${fit.widths[1]} px; item name in ${fit.nameLines} lines`);
  if (fit.cut.length) wrong.push(`${editor.name}: cut cells ${fit.cut.join(" | ")}`);
  if (fit.nameLines > 3) wrong.push(`${editor.name}: the item name wraps to ${fit.nameLines} lines`);
  if (wrong.length) console.log(wrong.join("\n"));
  // A second line, where the grid keeps one at least, so that one can go.
  await editor.more?.(scope);
  await removeLast(scope, editor);
  return wrong;
}

it("keeps every grid of lines inside its dialog at 1024 × 768, scrolling inside itself", async () => {
  const page = suite.page;
  await page.setViewportSize({ width: 1024, height: 768 });
  const wrong: string[] = [];
  for (const editor of LINED_EDITORS) {
    wrong.push(...(await check(editor)));
    await editor.close(page);
  }
  await toClinics(page, suite.api);
  wrong.push(...(await check(BOOKING_EDITOR)));
  expect(wrong).toEqual([]);
}, 300_000);
