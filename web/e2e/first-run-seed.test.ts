// The first run of a template pair made by the default bootstrap, in the
// browser against the real server: the restaurant with its sample items is
// saved, and the pair then holds the restaurant catalogue with the samples
// of the other activities pruned.
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { PreviewServer } from "vite";
import { apiSession, Browser, closeAll, freePort, Installation, openBrowser, Server, startPreview } from "./support";
import { ar } from "../src/i18n/messages";

const slow = { timeout: 30000 };
const serverBin = process.env.QORVAN_SERVER_BIN ?? join(__dirname, "../../build/bin/qorvan-server");

describe("first run of a bootstrapped template", () => {
  const run: { install?: Installation; server?: Server; web?: { url: string; server: PreviewServer }; browser?: Browser } = {};

  beforeAll(async () => {
    const install = new Installation();
    run.install = install;
    install.createPair();
    const env = install.serverEnv(0);
    execFileSync(join(dirname(serverBin), "template_bootstrap"), [install.main], {
      env: { ...env, QORVAN_DEFAULT_ADMIN_USERNAME: "tadmin", QORVAN_DEFAULT_ADMIN_PASSWORD: "template-pw" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    // A sample of another activity, left by an earlier seed.
    execFileSync("isql-fb", ["-q", "-user", "SYSDBA", "-password", String(env.QORVAN_DB_PASSWORD), install.main], {
      input: `INSERT INTO "item" ("itemCode", "itemTxt") VALUES ('ITEM-PH-T1', 'Pharmacy sample'); COMMIT;`,
      stdio: ["pipe", "ignore", "pipe"],
    });
    install.writeManifest({ firstRunPending: true, deploymentRole: "local", deploymentRoleChosen: true });
    run.server = new Server(install, await freePort());
    await run.server.start();
    run.web = await startPreview();
    run.browser = await openBrowser(run.server.port);
  }, 120_000);
  afterAll(() => closeAll(run));

  it("saves the restaurant with its samples", async () => {
    const page = await run.browser!.context.newPage();
    await page.goto(run.web!.url);
    await page.getByTestId("first-run").waitFor(slow);
    await page.locator("input[name=companyName]").waitFor(slow);
    await page.fill("input[name=companyName]", "مطعم الواحة");
    await page.check("input[name=activity][value=restaurant]");
    await page.fill("input[name=adminUsername]", "chef");
    await page.fill("input[name=adminPassword]", "chef-pass-1");
    await page.fill("input[name=adminPassword2]", "chef-pass-1");
    await page.check("input[name=seedSampleItems]");
    await page.getByRole("button", { name: ar["setup.finish"] }).click();
    await expect.poll(() => page.locator("body").textContent(), slow).toContain(ar["firstRun.savedWithItems"]);

    const api = await apiSession(run.server!, run.install!, "chef", "chef-pass-1");
    const items = (await (await api("/v1/items?page=1&pageSize=500")).json()).items as { code: string }[];
    const codes = items.map((i) => i.code ?? "");
    expect(codes.some((c) => c.startsWith("ITEM-RST-"))).toBe(true);
    expect(codes.some((c) => c.startsWith("ITEM-PH-") || c.startsWith("ITEM-CL-"))).toBe(false);
    expect(codes.length).toBeGreaterThan(0);
    const tables = await (await api("/v1/dining-tables?page=1&pageSize=50")).json();
    expect(JSON.stringify(tables)).toContain("TBL-01");
  }, 120_000);
});
