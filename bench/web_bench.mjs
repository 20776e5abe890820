// What the web client benchmarks share: the real server on a fresh
// signed-in installation, the built client under Vite's preview server and
// headless Chromium (Debian's) with the client pointed at the server.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "../web/node_modules/playwright-core/index.mjs";
import { preview } from "../web/node_modules/vite/dist/node/index.js";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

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

// Starts everything; `close` stops it and removes the folders. Options, bash
// run by the server's script with its helpers (bench/signed_in_server.sh):
// `seed` once the server answers (it may stop and start it again), `after`
// once the server has stopped at the close; the lines `after` prints are
// what `close` answers.
export async function startWebBench(name, { seed = "", after = "" } = {}) {
  if (!existsSync(join(root, "web/dist/index.html"))) throw new Error("web/dist is missing: run make build");
  const tmp = mkdtempSync(join(tmpdir(), `qorvan-${name}-`));
  const apiPort = await freePort();
  // The installation and server of the benchmark scripts; the manifest says
  // the role is chosen, so the client goes straight to sign-in.
  const script = `
. bench/signed_in_server.sh
BUILD="\${BUILD:-$PWD/build}"
SERVER="$BUILD/bin/qorvan-server"
TMP="$1"
signed_in_install "$1"
printf '{"version":1,"installDir":"%s","systemFolder":"%s/data","mainDatabase":"%s","filesDatabase":"%s","connectionType":"embedded","deploymentRole":"local","deploymentRoleChosen":true}' "$1" "$1" "$MAIN" "$FILES" > "$1/install.json"
finish() { signed_in_server_stop; echo "after"; ${after || ":"}; exit 0; }
trap finish TERM
signed_in_server_start "$1" "$2" || exit 1
${seed || ":"}
echo "ready $USERNAME $PASSWORD"
wait "$SERVER_PID"`;
  const server = spawn("bash", ["-c", script, name, tmp, String(apiPort)], { cwd: root, stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  const [username, password] = await new Promise((ok, fail) => {
    server.stdout.on("data", (d) => {
      output += String(d);
      const m = /ready (\S+) (\S+)/.exec(output);
      if (m) ok([m[1], m[2]]);
    });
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
  return {
    context,
    url: `http://127.0.0.1:${webPort}/`,
    username,
    password,
    async close() {
      await context.close();
      await web.close();
      server.kill("SIGTERM");
      // "close": the output of the after step has been read too.
      await new Promise((ok) => server.once("close", ok));
      const afterLines = output.slice(output.indexOf("\nafter\n") + 7).split("\n").filter(Boolean);
      rmSync(profile, { recursive: true, force: true });
      rmSync(tmp, { recursive: true, force: true });
      return output.includes("\nafter\n") ? afterLines : [];
    },
  };
}
