// Time from navigation to a usable sign-in form, median of 10 cold loads in
// headless Chromium, and the bytes one load transfers. Runs the real server
// on a fresh signed-in installation and the built client under Vite's
// preview server.
//
//   node bench/web_start.mjs        (after make build)
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "../web/node_modules/playwright-core/index.mjs";
import { preview } from "../web/node_modules/vite/dist/node/index.js";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const LOADS = 10;

const freePort = () =>
  new Promise((ok) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

function chromiumPath() {
  if (process.env.QORVAN_CHROMIUM) return process.env.QORVAN_CHROMIUM;
  const dir = (process.env.PATH ?? "").split(":").find((d) => d && existsSync(join(d, "chromium")));
  if (!dir) throw new Error("chromium is not on PATH: run scripts/install-deps");
  return join(dir, "chromium");
}

if (!existsSync(join(root, "web/dist/index.html"))) throw new Error("web/dist is missing: run make build");
const tmp = mkdtempSync(join(tmpdir(), "qorvan-web-start-"));
const apiPort = await freePort();

// The installation and server of the benchmark scripts; the manifest says
// the role is chosen, so the client goes straight to sign-in.
const script = `
. bench/signed_in_server.sh
SERVER="$PWD/build/bin/qorvan-server"
signed_in_install "$1"
printf '{"version":1,"installDir":"%s","systemFolder":"%s/data","mainDatabase":"%s","filesDatabase":"%s","connectionType":"embedded","deploymentRole":"local","deploymentRoleChosen":true}' "$1" "$1" "$MAIN" "$FILES" > "$1/install.json"
trap 'signed_in_server_stop; exit 0' TERM
signed_in_server_start "$1" "$2" || exit 1
echo ready
wait "$SERVER_PID"`;
const server = spawn("bash", ["-c", script, "web_start", tmp, String(apiPort)], { cwd: root, stdio: ["ignore", "pipe", "inherit"] });
await new Promise((ok, fail) => {
  server.stdout.on("data", (d) => String(d).includes("ready") && ok());
  server.once("exit", (code) => fail(new Error(`server script ended (${code})`)));
});

const webPort = await freePort();
const web = await preview({ root: join(root, "web"), logLevel: "silent", preview: { host: "127.0.0.1", port: webPort, strictPort: true } });
const profile = mkdtempSync(join(tmpdir(), "qorvan-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath(),
  headless: true,
  args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});

try {
  await context.addInitScript((port) => {
    try {
      if (!localStorage.getItem("qorvan.deviceId")) {
        localStorage.setItem("qorvan.deviceId", "bench");
        localStorage.setItem("qorvan.connectionSettings.bench", JSON.stringify({ connectionType: "embedded", server: "127.0.0.1", apiPort: port }));
        localStorage.setItem("qorvan.connectionSettings.version.bench", "14");
      }
    } catch {
      // about:blank has no storage
    }
  }, apiPort);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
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
    await page.goto(`http://127.0.0.1:${webPort}/`);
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
  await context.close();
  await web.close();
  server.kill("SIGTERM");
  await new Promise((ok) => server.once("exit", ok));
  rmSync(profile, { recursive: true, force: true });
  rmSync(tmp, { recursive: true, force: true });
}
