// The setup screens inside a (stand-in) desktop shell, against the real
// server; routes the server does not have yet answer as they will.
import { afterEach, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import type { PreviewServer } from "vite";
import { installFakeShell } from "./shell";
import { Browser, CORS, freePort, Installation, openBrowser, Server, startPreview } from "./support";
import { ar } from "../src/i18n/messages";

const cleanups: (() => Promise<void> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

async function setUp(prepare: (i: Installation) => void) {
  const install = new Installation();
  cleanups.push(() => install.remove());
  prepare(install);
  const server = new Server(install, await freePort());
  await server.start();
  cleanups.push(() => server.stop());
  const web: { url: string; server: PreviewServer } = await startPreview();
  cleanups.push(() => web.server.close());
  const browser: Browser = await openBrowser(server.port);
  cleanups.push(() => browser.close());
  const page = await browser.context.newPage();
  const shell = await installFakeShell(page, install, server);
  return { install, server, web, page, shell };
}

const ok = (route: Route, data: unknown, status = 200) => route.fulfill({ status, headers: CORS, body: JSON.stringify(status === 200 ? { status: "ok", data } : data) });

const countries = (page: Page, events: string[]) =>
  page.route("**/api/v1/setup/countries", (route) => {
    events.push("countries");
    return route.fulfill({ status: 200, headers: CORS, body: JSON.stringify({ status: "ok", items: [{ id: 1, txt: "مصر", value: 20 }], totalCount: 1 }) });
  });

it("saves 'local' through the shell when the server does not answer the role", async () => {
  const { install, web, page, shell } = await setUp((i) => {
    i.createPair();
    i.writeManifest();
  });
  await page.route("**/api/v1/setup/deployment-role", (route) => route.abort("connectionrefused"));
  await countries(page, shell.events);
  await page.goto(web.url);
  await page.locator("button[data-role=local]").click();
  await page.getByTestId("onboarding").waitFor();
  expect(shell.roles).toEqual(["local"]);
  expect(install.manifest()).toMatchObject({ deploymentRole: "local", deploymentRoleChosen: true });
  await expect.poll(() => shell.events.includes("restart-end")).toBe(true);
}, 180_000);

it("probes the chosen folders and creates the empty pair, restarting the server before the next screen", async () => {
  const { install, web, page, shell } = await setUp((i) => i.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true }));
  const probes: unknown[] = [];
  let created: unknown = null;
  await page.route("**/api/v1/setup/probe", (route) => {
    probes.push(JSON.parse(route.request().postData() ?? "{}"));
    return ok(route, { mode: probes.length === 1 ? "partial" : "new", message: "" });
  });
  await page.route("**/api/v1/setup/create-empty", async (route) => {
    created = JSON.parse(route.request().postData() ?? "{}");
    install.createPair();
    shell.events.push("created");
    await ok(route, { mode: "legacy", message: "setup.createdOk", mainPath: install.main, filesPath: install.files });
  });
  await countries(page, shell.events);

  await page.goto(web.url);
  await page.getByTestId("folder").waitFor();
  shell.folders.push("C:\\Data", "C:\\Install");
  await page.getByText(ar["setup.pickFolder"]).click();
  await page.getByText(ar["setup.partialPairHelp"]).waitFor();
  await page.getByText(ar["setup.pickFolder"]).click();
  await page.getByTestId("create-empty").click();
  // The server restarts on the new pair first.
  await page.getByTestId("onboarding").waitFor({ timeout: 90_000 });

  expect(probes).toEqual([
    { folder: "C:\\Data", installRoot: false },
    { folder: "C:\\Install", installRoot: true },
  ]);
  expect(created).toEqual({ folder: "C:\\Install", user: "sysdba", server: "127.0.0.1/3050" });
  await expect.poll(() => shell.events.includes("countries")).toBe(true);
  expect(shell.events).toEqual(["created", "restart-start", "restart-end", "countries"]);
  expect(await page.getByTestId("notice").textContent()).toBe(ar["setup.createdOk"]);
  expect(await page.evaluate(() => localStorage.getItem("qorvan.installReady.e2e"))).toBe("1");
}, 180_000);

it("goes on to sign-in when first run is already complete, and keeps the session when quitting is declined", async () => {
  const { web, page, shell } = await setUp((i) => {
    i.createOnboardedPair("admin", "pw-123456");
    i.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  });
  let firstRunAsked = false;
  // The server's status of a template pair waiting for its first run.
  await page.route("**/api/v1/setup/status", async (route) => {
    const res = await route.fetch().catch(() => null);
    if (!res) return route.abort("connectionrefused");
    const body = await res.json();
    if (!firstRunAsked) body.data.firstRunPending = true;
    await route.fulfill({ response: res, body: JSON.stringify(body) });
  });
  await page.route("**/api/v1/setup/first-run", (route) => {
    firstRunAsked = true;
    return ok(route, { status: "error", message: "setup.firstRunAlreadyComplete" }, 409);
  });

  await page.goto(web.url);
  await page.getByTestId("login").waitFor();
  expect(firstRunAsked).toBe(true);
  expect(await page.getByTestId("notice").textContent()).toBe(ar["firstRun.alreadyComplete"]);
  await expect.poll(() => shell.events.includes("restart-end")).toBe(true);

  await page.fill("input[name=username]", "admin");
  await page.fill("input[name=password]", "pw-123456");
  await page.click("button[type=submit]");
  await page.getByTestId("frame").waitFor();

  await shell.fireCloseRequested();
  await page.getByTestId("quit-dialog").waitFor();
  expect(await page.getByTestId("quit-dialog").textContent()).toContain(ar["app.quitConfirmMessageNative"]);
  await page.getByText(ar["common.no"], { exact: true }).click();
  await page.getByTestId("quit-dialog").waitFor({ state: "detached" });
  expect(shell.quits).toBe(0);
  expect(await page.getByTestId("frame").isVisible()).toBe(true);
  expect(await page.evaluate(() => sessionStorage.getItem("qorvan.auth.session"))).not.toBeNull();
}, 180_000);
