// The desktop shell under Xvfb: it starts the server beside it, shows the
// built client in its window and lends the page its shell service; the role
// chosen in the window (keys sent with xdotool) reaches install.json and the
// shell restarts the server.
import { ChildProcess, execFileSync, spawn } from "node:child_process";
import { createConnection, createServer } from "node:net";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { afterEach, expect, it } from "vitest";
import { freePort, Installation, Server, tempDir, WEB_DIR } from "./support";

const ROOT = resolve(WEB_DIR, "..");
const serverBin = process.env.QORVAN_SERVER_BIN ?? join(ROOT, "build/bin/qorvan-server");
const desktopBin = process.env.QORVAN_DESKTOP_BIN ?? join(dirname(serverBin), "qorvan-desktop");
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const cleanups: (() => void | Promise<void>)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

function run(cmd: string, args: string[], display: string): string {
  return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
}

// What the shell printed, shown when a wait fails.
let shellOutput = () => "";

async function until<T>(what: string, f: () => T | undefined | null | false, ms = 60000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = f();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; the shell printed:\n${shellOutput()}`);
    await sleep(100);
  }
}

async function untilAsync<T>(what: string, f: () => Promise<T | undefined | null | false>, ms = 60000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = await f();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; the shell printed:\n${shellOutput()}`);
    await sleep(250);
  }
}

async function startXvfb(): Promise<string> {
  const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  cleanups.push(() => void x.kill("SIGTERM"));
  let out = "";
  x.stdio[3]!.on("data", (d) => (out += d));
  const n = await until("Xvfb's display", () => (out.includes("\n") ? out.trim() : null), 20000);
  return `:${n}`;
}

interface Shell {
  child: ChildProcess;
  log: () => string;
  launchedAt: number;
}

function launch(dir: string, env: NodeJS.ProcessEnv): Shell {
  let log = "";
  const launchedAt = Date.now();
  const child = spawn(join(dir, "bin/qorvan-desktop"), [], { cwd: env.QORVAN_INSTALL_DIR, env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout!.on("data", (d) => (log += d));
  child.stderr!.on("data", (d) => (log += d));
  cleanups.push(() => void child.kill("SIGKILL"));
  // The servers it started outlive it: ended by the pids it logged, whatever
  // the test reached.
  cleanups.push(() =>
    serverPids(log).forEach((p) => {
      try {
        process.kill(p, "SIGKILL");
      } catch {
        /* gone */
      }
    }),
  );
  const serverLog = join(dir, "bin/logs/server.log");
  shellOutput = () => log + (existsSync(serverLog) ? `\nserver.log:\n${readFileSync(serverLog, "utf8")}` : "");
  return { child, log: () => log, launchedAt };
}

// A folder holding a copy of the shell and the built client, and no server
// program: bin/qorvan-desktop and web/dist.
function shellAlone(prefix: string): string {
  const dir = tempDir(prefix);
  cleanups.push(() => rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }));
  mkdirSync(join(dir, "bin"));
  copyFileSync(desktopBin, join(dir, "bin/qorvan-desktop"));
  chmodSync(join(dir, "bin/qorvan-desktop"), 0o755);
  mkdirSync(join(dir, "web"));
  symlinkSync(join(WEB_DIR, "dist"), join(dir, "web/dist"));
  return dir;
}

// The server processes the shell started, by the pids it logged.
function serverPids(log: string): number[] {
  return [...log.matchAll(/backend: started \S+ \(pid (\d+)/g)].map((m) => Number(m[1]));
}

function residentKiB(pid: number): number {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : 0;
}

it("starts the server, shows the role screen and saves the role chosen in the window", async () => {
  for (const bin of [serverBin, desktopBin]) if (!existsSync(bin)) throw new Error(`no ${bin}: build it first`);
  if (!existsSync(join(WEB_DIR, "dist/index.html"))) throw new Error("web/dist is missing: run make build");
  // Copies of the programs: the restart ends the processes of its own
  // executables only, never another test's server.
  const dir = tempDir("qorvan-desktop-");
  // The web view's helper processes may still be writing their caches for a
  // moment after the shell is killed.
  cleanups.push(() => rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }));
  mkdirSync(join(dir, "bin"));
  for (const [from, name] of [
    [serverBin, "qorvan-server"],
    [desktopBin, "qorvan-desktop"],
  ]) {
    copyFileSync(from, join(dir, "bin", name));
    chmodSync(join(dir, "bin", name), 0o755);
  }
  mkdirSync(join(dir, "web"));
  symlinkSync(join(WEB_DIR, "dist"), join(dir, "web/dist"));
  const install = new Installation(join(dir, "install"));
  install.createPair();
  const port = await freePort();
  install.writeManifest({ apiPort: port });

  const display = await startXvfb();
  const env: NodeJS.ProcessEnv = {
    ...install.serverEnv(port),
    DISPLAY: display,
    XDG_DATA_HOME: join(dir, "xdg/data"),
    XDG_CACHE_HOME: join(dir, "xdg/cache"),
    XDG_CONFIG_HOME: join(dir, "xdg/config"),
    // The web view's helpers outlive the killed shell for a while, and a
    // shader cache they still write keeps its folder from being removed.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  const shell = launch(dir, env);

  // The shell waits 30 s for the server it started; a loaded machine may
  // take longer to prepare a fresh pair, and the page then waits on its own.
  await until("the server's start", () => shell.log().includes(`backend: started ${join(dir, "bin/qorvan-server")} (pid`));
  await untilAsync("the server", async () => (await fetch(`http://127.0.0.1:${port}/api/v1/health`).catch(() => null))?.ok, 120000);
  const drawn = await until("the page", () => /window: page drawn (\d+) ms/.exec(shell.log()));
  await until("the manifest through the bridge", () => shell.log().includes("shell: GetInstallManifest answered"));
  await sleep(10000 - (Date.now() - shell.launchedAt));
  const rss = residentKiB(shell.child.pid!);

  const tree = run("xwininfo", ["-root", "-tree"], display);
  const line = tree.split("\n").find((l) => l.includes('("qorvan-desktop"') && /\d+x\d+\+/.test(l) && !/ 10x10\+/.test(l));
  expect(line, tree).toBeDefined();
  expect(line).toMatch(/ 800x650\+/);
  const windowId = /0x[0-9a-f]+/.exec(line!)![0];

  // The role screen follows the start gate's calls: shot until it shows.
  const shot = process.env.QORVAN_DESKTOP_SHOT ?? join(dir, "role-screen.png");
  const colours = await untilAsync("the role screen", async () => {
    run("import", ["-window", "root", shot], display);
    const n = Number(run("identify", ["-format", "%k", shot], display));
    return n > 16 ? n : null;
  });

  // The first focusable element of the role screen is the "local" choice.
  run("xdotool", ["mousemove", "400", "300"], display);
  run("xdotool", ["windowfocus", windowId], display);
  run("xdotool", ["key", "Tab"], display);
  run("xdotool", ["key", "Return"], display);
  await until("the role in install.json", () => install.manifest().deploymentRole === "local", 30000);
  expect(install.manifest()).toMatchObject({ deploymentRole: "local", deploymentRoleChosen: true, apiPort: port });
  await until("the restart", () => /shell: RestartBackend (answered|failed)/.test(shell.log()), 90000);
  expect(shell.log()).toContain("shell: RestartBackend answered");
  expect(new Set(serverPids(shell.log())).size).toBe(2);

  // The shell's origin passes the set-up routes; a foreign page's does not.
  const status = (origin: string) => fetch(`http://127.0.0.1:${port}/api/v1/setup/status`, { headers: { Origin: origin } });
  expect((await status("qorvan://app")).status).toBe(200);
  const foreign = await status("http://evil.example");
  expect(foreign.status).toBe(403);
  expect(await foreign.text()).toContain("setup.originNotLocal");

  // The shell never stops the server it started; a second shell finds it.
  shell.child.kill("SIGTERM");
  await until("the shell's end", () => shell.child.exitCode !== null || shell.child.signalCode !== null, 10000);
  const again = launch(dir, env);
  const drawnAgain = await until("the page again", () => /window: page drawn (\d+) ms/.exec(again.log()));
  expect(again.log()).toContain(`backend: already ready on :${port}`);
  console.log(`desktop: page drawn ${drawn[1]} ms after launch with the server started by the shell, ${drawnAgain[1]} ms with it running; ` + `shell resident memory after 10 s ${rss} KiB; screenshot ${shot} (${colours} colours)`);
}, 240000);

it("calls the server on the shell's SERVER_PORT when the manifest names no port", async () => {
  for (const bin of [serverBin, desktopBin]) if (!existsSync(bin)) throw new Error(`no ${bin}: build it first`);
  if (!existsSync(join(WEB_DIR, "dist/index.html"))) throw new Error("web/dist is missing: run make build");
  const dir = shellAlone("qorvan-desktop-port-");
  const install = new Installation(join(dir, "install"));
  install.createStaffedPair([{ username: "manager", password: "manager-pass", role: "Administrator" }]);
  // No port in the manifest: the page has only what the shell lends it.
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  const server = new Server(install, await freePort());
  await server.start();
  cleanups.push(() => server.stop());

  // The shell finds the server on its SERVER_PORT, here a relay that notes
  // which requests come from the page (the shell's origin) before passing
  // them on.
  const heads: string[] = [];
  const relay = createServer((inbound) => {
    const outbound = createConnection(server.port, "127.0.0.1");
    inbound.once("data", (d) => heads.push(d.toString("latin1")));
    inbound.pipe(outbound).pipe(inbound);
    const end = () => {
      inbound.destroy();
      outbound.destroy();
    };
    inbound.on("error", end);
    outbound.on("error", end);
  });
  const port = await new Promise<number>((ok) => relay.listen(0, "127.0.0.1", () => ok((relay.address() as { port: number }).port)));
  cleanups.push(() => new Promise<void>((ok) => relay.close(() => ok())));
  expect(port).not.toBe(8080);

  const display = await startXvfb();
  const env: NodeJS.ProcessEnv = {
    ...install.serverEnv(port),
    DISPLAY: display,
    XDG_DATA_HOME: join(dir, "xdg/data"),
    XDG_CACHE_HOME: join(dir, "xdg/cache"),
    XDG_CONFIG_HOME: join(dir, "xdg/config"),
    // The web view's helpers outlive the killed shell for a while, and a
    // shader cache they still write keeps its folder from being removed.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  const shell = launch(dir, env);
  await until("the shell finding the server", () => shell.log().includes(`backend: already ready on :${port}`));
  await until("the page", () => /window: page drawn (\d+) ms/.exec(shell.log()));
  const fromPage = await until("the page's requests through the relay", () => {
    const found = heads.filter((h) => /\r\norigin: qorvan:\/\//i.test(h));
    return found.length ? found : null;
  });
  expect(fromPage.every((h) => / \/api\/v1\//.test(h.split("\r\n")[0]))).toBe(true);
}, 180000);

it("shows why in the window when no server answers and none can start", async () => {
  if (!existsSync(desktopBin)) throw new Error(`no ${desktopBin}: build it first`);
  if (!existsSync(join(WEB_DIR, "dist/index.html"))) throw new Error("web/dist is missing: run make build");
  // The shell alone: no server program beside it, none answering its port.
  const dir = shellAlone("qorvan-desktop-none-");
  const install = new Installation(join(dir, "install"));
  const port = await freePort();
  install.writeManifest({ apiPort: port });
  const display = await startXvfb();
  const env: NodeJS.ProcessEnv = {
    ...install.serverEnv(port),
    DISPLAY: display,
    LANG: "ar_EG.UTF-8",
    XDG_DATA_HOME: join(dir, "xdg/data"),
    XDG_CACHE_HOME: join(dir, "xdg/cache"),
    XDG_CONFIG_HOME: join(dir, "xdg/config"),
    // The web view's helpers outlive the killed shell for a while, and a
    // shader cache they still write keeps its folder from being removed.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  delete env.LC_ALL;
  delete env.LC_MESSAGES;
  const shell = launch(dir, env);
  await until("the shell giving up", () => shell.log().includes(`backend: could not start API on :${port}`));
  await until("the page", () => /window: page drawn (\d+) ms/.exec(shell.log()));
  expect(shell.log()).toContain("window: no server answers; the window shows why");

  // The window's title says it in the user's language, and its page is no
  // blank one: text drawn in many colours.
  const title = "تعذّر الوصول إلى خادم النظام";
  const tree = await untilAsync(
    "the window's title",
    async () => {
      const t = run("xwininfo", ["-root", "-tree"], display);
      return t.includes(title) ? t : null;
    },
    20000,
  );
  expect(tree).toContain(title);
  const shot = process.env.QORVAN_DESKTOP_SHOT ?? join(dir, "no-server.png");
  const colours = await untilAsync(
    "the message drawn",
    async () => {
      run("import", ["-window", "root", shot], display);
      const n = Number(run("identify", ["-format", "%k", shot], display));
      return n > 16 ? n : null;
    },
    20000,
  );
  expect(colours).toBeGreaterThan(16);
  // The page is not the client: it makes no call to the port nobody serves.
  expect(shell.log()).not.toContain("shell: GetInstallManifest");
}, 120000);
