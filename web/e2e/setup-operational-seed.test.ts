// Onboarding with the operational seed ticked, against the real server: the
// wizard reaches sign-in and the database holds the activity's masters.
import { execFileSync } from "node:child_process";
import { afterEach, expect, it } from "vitest";
import type { PreviewServer } from "vite";
import { installFakeShell } from "./shell";
import { Browser, freePort, Installation, openBrowser, Server, startPreview } from "./support";

const cleanups: (() => Promise<void> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

// One number from the stopped server's main database (embedded isql).
function countOf(main: string, sql: string): number {
  const out = execFileSync("isql-fb", ["-q", "-user", "SYSDBA", main], { input: `${sql};\n`, encoding: "utf8" });
  const m = out.match(/(\d+)\s*$/);
  return m ? Number(m[1]) : -1;
}

it("onboards a restaurant with the operational seed and reaches sign-in", async () => {
  const install = new Installation();
  cleanups.push(() => install.remove());
  install.createPair();
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true, onboardingPending: true, onboardingToken: "tok-1" });
  const server = new Server(install, await freePort());
  await server.start();
  let stopped = false;
  cleanups.push(() => (stopped ? undefined : server.stop()));
  const web: { url: string; server: PreviewServer } = await startPreview();
  cleanups.push(() => web.server.close());
  const browser: Browser = await openBrowser(server.port);
  cleanups.push(() => browser.close());
  const page = await browser.context.newPage();
  await installFakeShell(page, install, server);

  await page.goto(web.url);
  await page.getByTestId("onboarding").waitFor();
  await page.fill("input[name=companyName]", "مطعم النخيل");
  await expect.poll(() => page.locator("select[name=country] option").count()).toBeGreaterThan(1);
  await page.selectOption("select[name=country]", { index: 1 });
  await page.getByTestId("onboarding-next").click();
  await page.check("input[name=activity][value=restaurant]");
  await page.getByTestId("onboarding-next").click();
  await page.fill("input[name=currencyTxt]", "ريال");
  await page.fill("input[name=currencySymbol]", "ر.س");
  await page.getByTestId("onboarding-next").click();
  await page.fill("input[name=adminUsername]", "owner");
  await page.fill("input[name=adminPassword]", "pw-123456");
  await page.fill("input[name=adminPassword2]", "pw-123456");
  await page.check("input[name=seedOperationalDefaults]");
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("login").waitFor({ timeout: 60_000 });

  await server.stop();
  stopped = true;
  expect(countOf(install.main, `SELECT COUNT(*) FROM "diningTable" WHERE "diningTableCode" = 'TBL-01'`)).toBe(1);
  expect(countOf(install.main, `SELECT COUNT(*) FROM "bankAccount" WHERE "bankAccountName" = 'الخزنة الرئيسية'`)).toBe(1);
}, 180_000);
