"use strict";
// The daemon and the command line on the real chromium: a free port,
// /health, /pdf, /shutdown, the one-shot run and its failures.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

const config = {
  meta: { title: "تقرير" },
  locale: "ar",
  table: { columns: [{ key: "a", label: "أ" }], rows: [{ a: 1 }, { a: 2 }] },
};

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitHealthy(base) {
  for (let i = 0; i < 150; i++) {
    try {
      if ((await fetch(`${base}/health`)).status === 200) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("daemon not healthy");
}

test("the daemon renders, refuses bad requests and stops on /shutdown", async () => {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const child = spawn(process.execPath, [path.join(__dirname, "server.js")], {
    env: { ...process.env, QORVAN_REPORT_ENGINE_PORT: String(port), QORVAN_REPORT_ENGINE_CONCURRENCY: "1" },
    stdio: "ignore",
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  try {
    await waitHealthy(base);
    const post = (body) => fetch(`${base}/pdf`, { method: "POST", headers: { "Content-Type": "application/json" }, body });
    const [a, b] = await Promise.all([post(JSON.stringify({ config })), post(JSON.stringify({ config }))]);
    for (const r of [a, b]) {
      assert.equal(r.status, 200);
      assert.equal(r.headers.get("content-type"), "application/pdf");
      assert.equal(Buffer.from(await r.arrayBuffer()).subarray(0, 4).toString(), "%PDF");
    }
    for (const body of ["{", JSON.stringify({}), JSON.stringify({ config: [1] })]) {
      const r = await post(body);
      assert.equal(r.status, 400, body);
      assert.equal(typeof (await r.json()).error, "string");
    }
    assert.equal((await fetch(`${base}/shutdown`, { method: "POST" })).status, 200);
    assert.equal(await exited, 0);
  } finally {
    child.kill("SIGKILL");
  }
});

test("the daemon ends after its idle time", async () => {
  const port = await freePort();
  const child = spawn(process.execPath, [path.join(__dirname, "server.js")], {
    env: { ...process.env, QORVAN_REPORT_ENGINE_PORT: String(port), QORVAN_REPORT_ENGINE_IDLE_EXIT_MS: "300" },
    stdio: "ignore",
  });
  try {
    const code = await new Promise((resolve) => child.on("exit", resolve));
    assert.equal(code, 0);
  } finally {
    child.kill("SIGKILL");
  }
});

test("the command line writes the PDF, or says why not on standard error", () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qorvan-cli-test-"));
  try {
    const out = path.join(dir, "report.pdf");
    const cli = path.join(__dirname, "cli.js");
    const ok = spawnSync(process.execPath, [cli, "--stdin", "--output", out], {
      input: JSON.stringify({ ...config, pageSize: "A5" }), env: { ...process.env, CLI_JSON: "1" },
    });
    assert.equal(ok.status, 0, String(ok.stderr));
    assert.equal(fs.readFileSync(out).subarray(0, 4).toString(), "%PDF");
    assert.equal(JSON.parse(String(ok.stdout)).ok, true);

    const cases = [
      [["--stdin", "--output", out], "not json", /JSON/],
      [["--output", out], "{}", /--stdin is required/],
      [["--stdin", "--output", out], "[1]", /config must be a JSON object/],
    ];
    for (const [args, input, message] of cases) {
      const r = spawnSync(process.execPath, [cli, ...args], { input });
      assert.equal(r.status, 1, input);
      assert.match(String(r.stderr), message);
    }
    const noBrowser = spawnSync(process.execPath, [cli, "--stdin", "--output", out], {
      input: JSON.stringify(config), env: { ...process.env, PUPPETEER_EXECUTABLE_PATH: path.join(dir, "no-browser") },
    });
    assert.equal(noBrowser.status, 1);
    assert.match(String(noBrowser.stderr).toLowerCase(), /failed to launch|browser|enoent/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
