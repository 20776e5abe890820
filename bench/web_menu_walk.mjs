// Every menu entry opened once, in headless Chromium against the real server
// and the built client, for the salesMaintenance and hospital activities:
// the time of the whole walk, p50 and p95 of a first open (the click to the
// screen drawn with its first requests answered), and the bytes of the first
// chunk and of the largest screen chunk the walk loaded.
//
//   node bench/web_menu_walk.mjs        (after make build; BUILD: build folder)
import { statSync } from "node:fs";
import { basename, join } from "node:path";
import { root, startWebBench } from "./web_bench.mjs";

const ACTIVITIES = ["salesMaintenance", "hospital"];
const seed = `signed_in_token "$2" || exit 1
curl -fs -X PUT -H "Authorization: Bearer $TOKEN" -H "Content-Type: application/json" \\
  -d '{"systemActivity":"salesMaintenance"}' "http://127.0.0.1:$2/api/v1/install/system-activity" >/dev/null || exit 1`;

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const chunkBytes = (url) => statSync(join(root, "web/dist/assets", basename(new URL(url).pathname))).size;

const bench = await startWebBench("web_menu_walk", { seed });
try {
  const page = await bench.context.newPage();
  let inFlight = 0;
  const scripts = [];
  page.on("request", (r) => {
    inFlight++;
    if (r.resourceType() === "script" && /\/assets\/.*\.js$/.test(r.url())) scripts.push(r.url());
  });
  page.on("requestfinished", () => inFlight--);
  page.on("requestfailed", () => inFlight--);
  const quiet = async () => {
    for (let calm = 0; calm < 2; ) {
      await page.waitForTimeout(20);
      calm = inFlight <= 0 ? calm + 1 : 0;
    }
  };

  await page.goto(bench.url);
  await page.locator("input[name=username]:enabled").waitFor();
  const firstChunk = scripts.find((u) => /\/assets\/index-[^/]*\.js$/.test(u)) ?? scripts[0];
  await page.fill("input[name=username]", bench.username);
  await page.fill("input[name=password]", bench.password);
  await page.click("button[type=submit]");
  await page.getByTestId("frame").waitFor();
  const before = new Set(scripts);

  for (const activity of ACTIVITIES) {
    if (activity !== ACTIVITIES[0]) {
      // The server keeps the activity; the client takes it at its next entry.
      await page.evaluate(async (systemActivity) => {
        const token = JSON.parse(sessionStorage.getItem("qorvan.auth.session")).token;
        const { apiPort } = JSON.parse(localStorage.getItem(`qorvan.connectionSettings.${localStorage.getItem("qorvan.deviceId")}`));
        const res = await fetch(`http://127.0.0.1:${apiPort}/api/v1/install/system-activity`, {
          method: "PUT",
          headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
          body: JSON.stringify({ systemActivity }),
        });
        if (!res.ok) throw new Error(`activity: ${res.status}`);
      }, activity);
      await page.reload();
      await page.getByTestId("frame").waitFor();
    }
    for (;;) {
      const closed = page.locator('[data-testid^=menu-group-] > button[aria-expanded="false"]');
      if ((await closed.count()) === 0) break;
      await closed.first().click();
    }
    const ids = await page.locator("[data-testid^=menu-entry-]").evaluateAll((els) => els.map((e) => e.dataset.testid.slice("menu-entry-".length)));
    const times = [];
    const started = performance.now();
    for (const id of ids) {
      const t0 = performance.now();
      await page.getByTestId(`menu-entry-${id}`).click();
      const screen = page.locator(`[data-testid=screen][data-screen="${id}"]`);
      await screen.waitFor();
      await screen.locator("[data-testid=screen-loading]").waitFor({ state: "detached" });
      await quiet();
      times.push(performance.now() - t0);
    }
    const total = performance.now() - started;
    console.log(
      `web menu walk, ${activity}: ${ids.length} entries opened once in ${(total / 1000).toFixed(1)} s; ` +
        `first open p50 ${quantile(times, 0.5).toFixed(0)} ms, p95 ${quantile(times, 0.95).toFixed(0)} ms (max ${Math.max(...times).toFixed(0)})`,
    );
  }

  const screenChunks = [...new Set(scripts)].filter((u) => !before.has(u));
  const largest = screenChunks.reduce((a, u) => (chunkBytes(u) > chunkBytes(a) ? u : a), screenChunks[0]);
  console.log(`web menu walk: first chunk ${basename(firstChunk)} ${chunkBytes(firstChunk)} bytes; largest screen chunk ${basename(largest)} ${chunkBytes(largest)} bytes (${screenChunks.length} screen chunks loaded)`);
} finally {
  await bench.close();
}
