// Time from the sign-in click to the frame's menu shown, median of 10
// sign-ins in headless Chromium against the real server and the built
// client; and the whole menu tree's visibility computed 1000 times.
//
//   node bench/web_frame.mjs        (after make build)
import { join } from "node:path";
import { createServer as viteServer } from "../web/node_modules/vite/dist/node/index.js";
import { root, startWebBench } from "./web_bench.mjs";

const LOADS = 10;
const VISIBILITY_RUNS = 1000;
const bench = await startWebBench("web_frame");
const { username, password } = bench;

try {
  const page = await bench.context.newPage();
  // The capability route as the server will answer a user with every flag.
  await page.route("**/api/v1/ops/capabilities", (route) =>
    route.fulfill({
      status: 200,
      headers: { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" },
      body: JSON.stringify({ status: "ok", branchId: 1, capabilities: { canPrint: true, canUsersView: true, canUsersManage: true, canOpsSettings: true }, tokens: [] }),
    }),
  );
  await page.goto(bench.url);
  const times = [];
  for (let i = 0; i < LOADS; i++) {
    await page.locator("input[name=username]:enabled").waitFor();
    await page.fill("input[name=username]", username);
    await page.fill("input[name=password]", password);
    const started = performance.now();
    await page.click("button[type=submit]");
    await page.locator("[data-testid=menu-group-system]").waitFor();
    times.push(performance.now() - started);
    await page.locator(".frame-header button:not(.secondary)").click();
  }
  times.sort((a, b) => a - b);
  const median = (times[LOADS / 2 - 1] + times[LOADS / 2]) / 2;
  console.log(`web frame: median ${median.toFixed(0)} ms from the sign-in click to the menu shown over ${LOADS} sign-ins (min ${times[0].toFixed(0)}, max ${times[LOADS - 1].toFixed(0)})`);

  const vite = await viteServer({ root: join(root, "web"), logLevel: "silent", server: { middlewareMode: true }, appType: "custom" });
  try {
    const { visibleTree } = await vite.ssrLoadModule("/src/menu/visibility.ts");
    const limited = {
      fullAccess: false,
      capabilities: { canPrint: true, canUsersView: true },
      tokens: ["maintenance.*", "hospital.admit"],
      roleMenus: { roleId: 2, unrestricted: false, menuIds: ["sales-invoice-list", "item-list", "maintenance-ticket-list", "user-list"] },
    };
    for (const [what, access, activity] of [["full access", { fullAccess: true, capabilities: null, tokens: null, roleMenus: null }, "hospital"], ["a restricted role", limited, "salesMaintenance"]]) {
      visibleTree(access, activity);
      const t0 = performance.now();
      for (let i = 0; i < VISIBILITY_RUNS; i++) visibleTree(access, activity);
      const ms = performance.now() - t0;
      console.log(`web frame: the whole tree's visibility for ${what}, ${VISIBILITY_RUNS} times in ${ms.toFixed(1)} ms (${((ms * 1000) / VISIBILITY_RUNS).toFixed(1)} µs each)`);
    }
  } finally {
    await vite.close();
  }
} finally {
  await bench.close();
}
