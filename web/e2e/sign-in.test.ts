// From the machine's role through onboarding to sign-in and out, in Arabic,
// against the real server on a development installation.
import { afterAll, beforeAll, expect, it } from "vitest";
import { Browser, closeAll, CORS, freePort, Installation, openBrowser, Server, startPreview } from "./support";
import { ar } from "../src/i18n/messages";
import type { PreviewServer } from "vite";

let install: Installation;
let server: Server;
let web: { url: string; server: PreviewServer };
let browser: Browser;

beforeAll(async () => {
  install = new Installation();
  install.createPair();
  install.writeManifest();
  server = new Server(install, await freePort());
  await server.start();
  web = await startPreview();
  browser = await openBrowser(server.port);
});

afterAll(() => closeAll({ browser, web, server, install }));

it("leads from the role screen through onboarding to the signed-in page", async () => {
  const page = await browser.context.newPage();
  const hosts = new Set<string>();
  page.on("request", (r) => hosts.add(new URL(r.url()).hostname));
  let onboardingBody: Record<string, unknown> = {};

  // Routes the server does not have yet answer as they will.
  await page.route("**/api/v1/setup/deployment-role", async (route) => {
    if (route.request().method() !== "PUT") return route.fallback();
    const role = JSON.parse(route.request().postData() ?? "{}").deploymentRole;
    install.writeManifest({ deploymentRole: role, deploymentRoleChosen: true, deploymentRoleChosenAt: new Date().toISOString(), apiHost: "127.0.0.1" });
    const data = { deploymentRole: role, deploymentRoleChosen: true, deploymentRoleChosenAt: "", connectionType: "embedded", apiHost: "127.0.0.1", apiPort: 0 };
    await route.fulfill({ status: 200, headers: CORS, body: JSON.stringify({ status: "ok", data }) });
  });
  await page.route("**/api/v1/setup/countries", (route) =>
    route.fulfill({
      status: 200,
      headers: CORS,
      body: JSON.stringify({
        status: "ok",
        items: [
          { id: 1, txt: "مصر", value: 20 },
          { id: 2, txt: "السعودية", value: 966 },
        ],
        totalCount: 2,
      }),
    }),
  );
  // Onboarding is the server's own.
  page.on("request", (r) => {
    if (r.method() === "POST" && r.url().endsWith("/api/v1/setup/onboarding")) onboardingBody = JSON.parse(r.postData() ?? "{}");
  });

  await page.goto(web.url);
  await page.getByTestId("deployment-role").waitFor();
  expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual(["ar", "rtl"]);
  expect(await page.title()).toBe(`Qorvan ERP — ${ar["login.title"]}`);
  await page.evaluate(() => document.fonts.ready);
  const cairo = await page.evaluate(() => ({
    check: document.fonts.check("16px Cairo", "تسجيل"),
    loaded: [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Cairo" && f.status === "loaded"),
    used: getComputedStyle(document.body).fontFamily,
  }));
  expect(cairo).toMatchObject({ check: true, loaded: true });
  expect(cairo.used).toContain("Cairo");

  await page.locator("button[data-role=local]").click();
  await page.getByTestId("onboarding").waitFor();
  expect(install.manifest()).toMatchObject({ deploymentRole: "local", deploymentRoleChosen: true });

  await page.fill("input[name=companyName]", "شركة النور");
  await page.selectOption("select[name=country]", "1");
  await page.getByTestId("onboarding-next").click();
  await page.check("input[name=activity][value=sales]");
  await page.getByTestId("onboarding-next").click();
  expect(await page.inputValue("input[name=currencyTxt]")).toBe("جنيه مصري");
  await page.getByTestId("onboarding-next").click();
  await page.fill("input[name=adminUsername]", "manager");
  await page.fill("input[name=adminPassword]", "s3cret-pass");
  await page.fill("input[name=adminPassword2]", "s3cret-pass");
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("login").waitFor();
  expect(onboardingBody).toMatchObject({
    companyName: "شركة النور",
    companyNameEn: "شركة النور",
    branchName: "شركة النور",
    countryId: 1,
    systemActivity: "sales",
    currencyTxt: "جنيه مصري",
    currencySymbol: "ج.م",
    currencyValue: 1,
    adminUsername: "manager",
    seedOperationalDefaults: false,
    seedSampleItems: true,
  });

  await page.fill("input[name=username]", "manager");
  await page.fill("input[name=password]", "wrong");
  await page.click("button[type=submit]");
  await expect.poll(() => page.getByTestId("message").textContent()).toBe(ar["auth.failed"]);

  await page.fill("input[name=password]", "s3cret-pass");
  await page.click("button[type=submit]");
  await page.getByTestId("frame").waitFor();
  expect(await page.getByTestId("signed-in-user").textContent()).toBe("manager");
  expect(await page.title()).toBe("Qorvan ERP");
  await expect.poll(() => page.evaluate(() => sessionStorage.getItem("qorvan.permissions.epoch"))).toMatch(/^[0-9a-f]{16}\.\d+$/);

  await page.reload();
  await page.getByTestId("frame").waitFor();

  const logout = page.waitForRequest((r) => r.method() === "POST" && r.url().endsWith("/api/v1/auth/logout"));
  await page.getByText(ar["session.signOut"]).click();
  await logout;
  await page.getByTestId("login").waitFor();
  expect(await page.evaluate(() => sessionStorage.getItem("qorvan.auth.session"))).toBeNull();
  expect([...hosts]).toEqual(["127.0.0.1"]);
  await page.close();
});
