// The page's hidden print frames as a recorder: each frame's print keeps
// the page it would print, set before the frame's 120 ms pass.
import type { Page } from "playwright-core";

export async function recordFramePrints(page: Page, noWindow = false): Promise<void> {
  await page.evaluate((noWindow) => {
    const w = window as unknown as { framePrints: string[] };
    w.framePrints = [];
    if (noWindow) window.open = () => null;
    new MutationObserver((changes) => {
      for (const c of changes)
        for (const n of c.addedNodes)
          if (n instanceof HTMLIFrameElement && n.contentWindow) {
            const frame = n.contentWindow;
            frame.print = () => w.framePrints.push(frame.document.documentElement.outerHTML);
          }
    }).observe(document.body, { childList: true });
  }, noWindow);
}

export const framePrints = (page: Page) => page.evaluate(() => (window as unknown as { framePrints: string[] }).framePrints);
