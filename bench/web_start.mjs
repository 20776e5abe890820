// Time from navigation to a usable sign-in form, median of 10 cold loads in
// headless Chromium, and the bytes one load transfers. Runs the real server
// on a fresh signed-in installation and the built client under Vite's
// preview server.
//
//   node bench/web_start.mjs        (after make build)
import { startWebBench } from "./web_bench.mjs";

const LOADS = 10;
const bench = await startWebBench("web_start");

try {
  const page = await bench.context.newPage();
  const cdp = await bench.context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  let bytes = 0;
  cdp.on("Network.loadingFinished", (e) => (bytes += e.encodedDataLength));

  const times = [];
  const perLoad = [];
  for (let i = 0; i < LOADS; i++) {
    await page.goto("about:blank");
    bytes = 0;
    const started = performance.now();
    await page.goto(bench.url);
    await page.locator("input[name=username]:enabled").waitFor();
    await page.locator("button[type=submit]:enabled").waitFor();
    times.push(performance.now() - started);
    await page.waitForLoadState("networkidle");
    perLoad.push(bytes);
  }
  times.sort((a, b) => a - b);
  const median = (times[LOADS / 2 - 1] + times[LOADS / 2]) / 2;
  console.log(`web start: median ${median.toFixed(0)} ms to a usable sign-in form over ${LOADS} cold loads (min ${times[0].toFixed(0)}, max ${times[LOADS - 1].toFixed(0)})`);
  console.log(`web start: ${perLoad[0]} bytes transferred per load (encoded, client files and API calls)`);
} finally {
  await bench.close();
}
