// A template pair made by the installation tool, deployed into a new
// installation: the first-run screen takes it over and its new
// administrator signs in, against the real server.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, expect, it } from "vitest";
import type { PreviewServer } from "vite";
import { installFakeShell } from "./shell";
import { Browser, freePort, Installation, openBrowser, Server, startPreview } from "./support";

const cleanups: (() => Promise<void> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

// The tool starts the machine's Firebird service and sets its mode and
// administrator password, as on a customer's machine. The service is left as
// it was found: a server kept on 3050 with a password no later suite holds
// makes the suites that start their own server skip.
function serviceCommand(verb: string): number | null {
  const name = "firebird3.0";
  const r = existsSync("/run/systemd/system")
    ? spawnSync("systemctl", [verb, `${name}.service`], { stdio: "ignore", timeout: 120_000 })
    : existsSync(`/etc/init.d/${name}`)
      ? spawnSync(`/etc/init.d/${name}`, [verb], { stdio: "ignore", timeout: 120_000 })
      : undefined;
  return r ? r.status : null;
}

function keepSystemFirebird(): () => void {
  const conf = "/etc/firebird/3.0/firebird.conf";
  const confText = existsSync(conf) ? readFileSync(conf) : undefined;
  const wasRunning = serviceCommand("status") === 0;
  return () => {
    if (!wasRunning && serviceCommand("status") === 0) serviceCommand("stop");
    if (confText !== undefined && !readFileSync(conf).equals(confText)) writeFileSync(conf, confText);
  };
}

function installTool(): string {
  const server = process.env.QORVAN_SERVER_BIN ?? join(__dirname, "../../build/bin/qorvan-server");
  return join(dirname(server), "qorvan-install");
}

it("deploys a seeded template and takes it over at first run", async () => {
  const target = new Installation();
  cleanups.push(() => target.remove());
  const template = new Installation();
  cleanups.push(() => template.remove());
  template.createPair();
  cleanups.push(keepSystemFirebird());
  // The tool runs with the target's keys, as the installer of that machine would.
  const env = { ...target.serverEnv(0), QORVAN_DEFAULT_ADMIN_USERNAME: "tmpl-admin", QORVAN_DEFAULT_ADMIN_PASSWORD: "Tmpl-pass-1" };
  // A bare pair has no user table yet: it is warmed up as a development pair first.
  expect(execFileSync(installTool(), ["warmup-dev-schemas", "--folder", template.data], { env, encoding: "utf8" })).toBe("warmupDevSchemasOk\n");
  execFileSync(installTool(), ["seed-template-db", "--folder", template.data], { env, stdio: "pipe" });
  const deployed = execFileSync(installTool(), ["deploy-template-db", "--folder", target.data, "--template-dir", template.data], {
    env,
    encoding: "utf8",
  });
  expect(JSON.parse(deployed).mode).toBe("legacy");

  target.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true, onboardingToken: "tok-1" });
  const server = new Server(target, await freePort());
  await server.start();
  cleanups.push(() => server.stop());
  const web: { url: string; server: PreviewServer } = await startPreview();
  cleanups.push(() => web.server.close());
  const browser: Browser = await openBrowser(server.port);
  cleanups.push(() => browser.close());
  const page = await browser.context.newPage();
  await installFakeShell(page, target, server);

  await page.goto(web.url);
  await page.getByTestId("first-run").waitFor({ timeout: 60_000 });
  await page.fill("input[name=companyName]", "شركة النور");
  await expect.poll(() => page.locator("select[name=country] option").count()).toBeGreaterThan(1);
  await page.selectOption("select[name=country]", { index: 1 });
  await page.fill("input[name=departmentName]", "الإدارة");
  await page.fill("input[name=warehouseName]", "المخزن الرئيسي");
  await page.fill("input[name=currencyTxt]", "جنيه");
  await page.fill("input[name=currencySymbol]", "ج.م");
  await page.fill("input[name=adminUsername]", "owner");
  await page.fill("input[name=adminPassword]", "Owner-pass-1");
  await page.fill("input[name=adminPassword2]", "Owner-pass-1");
  await page.uncheck("input[name=seedSampleItems]");
  await page.getByTestId("first-run").locator("button").last().click();
  await page.getByTestId("login").waitFor({ timeout: 60_000 });

  await page.fill("input[name=username]", "owner");
  await page.fill("input[name=password]", "Owner-pass-1");
  await page.click("button[type=submit]");
  await page.getByTestId("frame").waitFor({ timeout: 30_000 });
}, 240_000);
