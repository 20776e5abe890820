// What an owner's first day on a fresh installation is made of in the
// browser: its installation, server, client and browser, the real
// onboarding, a user in one of the activity's ready-made roles, screens
// opened from the menu and records picked by name.
import { afterAll, beforeAll, expect } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { apiSession, Browser, chooseMenuEntry, closeAll, freePort, Installation, openBrowser, Server, startPreview } from "./support";
import { ar } from "../src/i18n/messages";

export const slow = { timeout: 20000 };

export interface Day {
  install: Installation;
  server: Server;
  web: { url: string; server: PreviewServer };
  browser: Browser;
}

// A fresh installation for the suite, started before its tests and
// removed after them.
export function freshDay(): Day {
  const day = {} as Day;
  beforeAll(async () => {
    day.install = new Installation();
    day.install.createPair();
    day.install.writeManifest();
    day.server = new Server(day.install, await freePort());
    await day.server.start();
    day.web = await startPreview();
    day.browser = await openBrowser(day.server.port);
  }, 180_000);
  afterAll(() => closeAll(day));
  return day;
}

export interface Onboarding {
  company: string;
  activity: string;
  defaults: boolean;
}

// The wizard as a new owner fills it in Arabic, up to the sign-in form.
export async function onboard(day: Day, o: Onboarding) {
  const page = await day.browser.context.newPage();
  await page.goto(day.web.url);
  await page.getByTestId("deployment-role").waitFor();
  await page.locator("button[data-role=local]").click();
  await page.getByTestId("onboarding").waitFor();
  await page.fill("input[name=companyName]", o.company);
  await page.locator("select[name=country]").selectOption({ label: "مصر" });
  await page.getByTestId("onboarding-next").click();
  await page.check(`input[name=activity][value=${o.activity}]`);
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("onboarding-next").click();
  await page.fill("input[name=adminUsername]", "owner");
  await page.fill("input[name=adminPassword]", "owner-pass-1");
  await page.fill("input[name=adminPassword2]", "owner-pass-1");
  if (o.defaults) await page.check("input[name=seedOperationalDefaults]");
  else await page.uncheck("input[name=seedOperationalDefaults]");
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("login").waitFor(slow);
  await page.close();
}

export const ownerApi = (day: Day) => apiSession(day.server, day.install, "owner", "owner-pass-1");

// The owner makes a user in one of the activity's ready-made roles, as the
// users screen would; the user's employee is the one named, made when
// missing. Its password is the username followed by "-pass-1".
export async function userInRole(day: Day, company: string, role: string, username: string, person: string) {
  const owner = await ownerApi(day);
  const items = async (path: string) => ((await (await owner(path)).json()).items ?? []) as { id: number; txt: string }[];
  const roleId = (await items("/v1/user-roles?page=1&pageSize=100")).find((r) => r.txt === role)?.id;
  if (!roleId) throw new Error(`no ready-made role ${role}`);
  const branchId = (await items("/v1/branches?page=1&pageSize=50")).find((b) => b.txt === company)?.id;
  const departmentId = (await items("/v1/departments?page=1&pageSize=50"))[0]?.id;
  let employeeId = (await items(`/v1/accounts?type=0&page=1&pageSize=50&search=${encodeURIComponent(person)}`)).find((a) => a.txt === person)?.id;
  if (!employeeId) {
    const made = await (await owner("/v1/accounts", { method: "POST", body: JSON.stringify({ type: 0, txt: person }) })).json();
    employeeId = Number(made.item?.id ?? made.id);
  }
  const user = await owner("/v1/users", {
    method: "POST",
    body: JSON.stringify({ username, password: `${username}-pass-1`, roleId, branchId, departmentId, employeeId, isActive: true }),
  });
  expect(user.ok, await user.text()).toBe(true);
}

export const screenOf = (page: Page, entry: string) => page.locator(`[data-testid=screen][data-screen="${entry}"]`);

// The entry's screen; choosing the screen in front may ask to reload it: no.
export async function openEntry(page: Page, groups: string[], entry: string): Promise<Locator> {
  await chooseMenuEntry(page, groups, entry);
  const ask = page.getByTestId("confirm-dialog");
  if (
    await ask.waitFor({ timeout: 700 }).then(
      () => true,
      () => false,
    )
  )
    await ask.getByText(ar["common.no"], { exact: true }).click();
  const screen = screenOf(page, entry);
  await screen.waitFor(slow);
  return screen;
}

// A record picker's choice found by typing part of its name.
export async function pick(scope: Locator, name: string, typed: string, shown: string | RegExp) {
  const search = scope.locator(`[name="${name}Search"]`);
  if ((await search.count()) === 0) await scope.locator(`output[name="${name}"]`).locator("xpath=..").locator("button").first().click();
  await search.fill(typed);
  await scope.locator(`[data-testid$="-list"]`).getByRole("button", { name: shown }).first().click();
}

// A new record of a list screen, filled by the caller and saved.
export async function newRecord(screen: Locator, fill: (editor: Locator) => Promise<void>) {
  await screen.locator("[data-testid=list-table], [data-testid=list-empty]").first().waitFor(slow);
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await fill(editor);
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
}
