// The desktop shell's service and the browser tests' stand-in shell
// (./shell.ts) answer the page alike: the same calls go to both, on the same
// installations, and the parts of the replies the page reads must agree.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { afterEach, expect, it } from "vitest";
import { installFakeShell } from "./shell";
import { Browser, freePort, Installation, openBrowser, Server, tempDir, WEB_DIR } from "./support";

const ROOT = resolve(WEB_DIR, "..");
const serverBin = process.env.QORVAN_SERVER_BIN ?? join(ROOT, "build/bin/qorvan-server");
const callBin = join(dirname(serverBin), "desktop_shell_call");

const cleanups: (() => void | Promise<void>)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

// What the start gate and the role screen read of the two replies.
const MANIFEST_KEYS = ["found", "manifestPath", "mainDatabase", "filesDatabase", "systemFolder", "connectionType", "apiPort", "dbReady", "setupMode", "deploymentRole", "deploymentRoleChosen"];
const ROLE_KEYS = ["deploymentRole", "deploymentRoleChosen", "connectionType", "apiHost", "apiPort"];

function pick(o: Record<string, unknown>, keys: string[]): Record<string, unknown> {
  return Object.fromEntries(keys.filter((k) => k in o).map((k) => [k, o[k]]));
}

it("answers GetInstallManifest and PutInstallDeploymentRole as the stand-in does", async () => {
  if (!existsSync(callBin)) throw new Error(`no ${callBin}: build it first`);
  const port = await freePort();
  const cases: { name: string; prepare: (i: Installation) => void; role?: string }[] = [
    { name: "no manifest", prepare: () => {} },
    { name: "a new installation, no pair, no role", prepare: (i) => i.writeManifest({ apiPort: port }) },
    {
      name: "a pair and the role chosen",
      prepare: (i) => {
        i.createPair();
        i.writeManifest({ apiPort: port, deploymentRole: "local", deploymentRoleChosen: true, apiHost: "127.0.0.1" });
      },
    },
    { name: "choosing local", prepare: (i) => i.writeManifest({ apiPort: port }), role: "local" },
  ];
  const browser: Browser = await openBrowser(port);
  cleanups.push(() => browser.close());
  for (const c of cases) {
    const installs = [new Installation(), new Installation()];
    for (const i of installs) {
      cleanups.push(() => i.remove());
      c.prepare(i);
    }
    const [forShell, forStandin] = installs;
    const exeDir = tempDir("qorvan-desktop-exe-");
    cleanups.push(() => rmSync(exeDir, { recursive: true, force: true }));
    mkdirSync(exeDir, { recursive: true });
    const shellCall = (method: string, ...args: string[]) => {
      const out = JSON.parse(execFileSync(callBin, [exeDir, forShell.dir, `main.ShellService.${method}`, ...args], { encoding: "utf8" }));
      expect(out.ok, `${c.name}: ${out.error}`).toBe(true);
      return out.result as string;
    };
    const page = await browser.context.newPage();
    await installFakeShell(page, forStandin, new Server(forStandin, port));
    await page.goto("about:blank");
    const standinCall = (method: string, ...args: string[]) =>
      page.evaluate(([name, a]) => (window as unknown as { qorvanShell: { call: (t: object, a: unknown[]) => Promise<string> } }).qorvanShell.call({ name }, a), [`main.ShellService.${method}`, args] as const);

    const same = (text: string, i: Installation) => text.replaceAll(i.dir, "<install>");
    if (c.role) {
      const mine = JSON.parse(shellCall("PutInstallDeploymentRole", c.role));
      const theirs = JSON.parse(await standinCall("PutInstallDeploymentRole", c.role));
      expect(mine.status, c.name).toBe(theirs.status);
      expect(pick(mine.data, ROLE_KEYS), c.name).toEqual(pick(theirs.data, ROLE_KEYS));
      expect(pick(forShell.manifest(), ["deploymentRole", "deploymentRoleChosen"])).toEqual(pick(forStandin.manifest(), ["deploymentRole", "deploymentRoleChosen"]));
    }
    const mine = shellCall("GetInstallManifest");
    const theirs = await standinCall("GetInstallManifest");
    expect(typeof theirs).toBe("string");
    const m = JSON.parse(same(mine, forShell));
    const t = JSON.parse(same(theirs, forStandin));
    if (!t.found) expect(mine, c.name).toBe(theirs);
    if (m.found)
      expect(
        MANIFEST_KEYS.filter((k) => !(k in m)),
        c.name,
      ).toEqual([]);
    const shared = MANIFEST_KEYS.filter((k) => k in m && k in t);
    expect(pick(m, shared), c.name).toEqual(pick(t, shared));
    await page.close();
  }
});
