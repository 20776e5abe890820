// What the first-day suites share: the real onboarding of one activity, and
// the steps of a newcomer at the screens (a menu entry opened, a record
// picked or made by name).
import type { Locator, Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { Browser, chooseMenuEntry, freePort, Installation, openBrowser, Server, startPreview } from "./support";

export const slow = { timeout: 20000 };

export interface Day {
  install: Installation;
  server: Server;
  web: { url: string; server: PreviewServer };
  browser: Browser;
}

// A fresh installation before its onboarding: the server, the built client
// and a browser on them.
export async function freshDay(day: Day): Promise<void> {
  day.install = new Installation();
  day.install.createPair();
  day.install.writeManifest();
  day.server = new Server(day.install, await freePort());
  await day.server.start();
  day.web = await startPreview();
  day.browser = await openBrowser(day.server.port);
}

// The onboarding of a local installation for one activity, its owner
// "owner" with the operational defaults; it ends at the sign-in form.
export async function onboard(page: Page, url: string, company: string, activity: string) {
  await page.goto(url);
  await page.getByTestId("deployment-role").waitFor();
  await page.locator("button[data-role=local]").click();
  await page.getByTestId("onboarding").waitFor();
  await page.fill("input[name=companyName]", company);
  await page.locator("select[name=country]").selectOption({ label: "مصر" });
  await page.getByTestId("onboarding-next").click();
  await page.check(`input[name=activity][value=${activity}]`);
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("onboarding-next").click();
  await page.fill("input[name=adminUsername]", "owner");
  await page.fill("input[name=adminPassword]", "owner-pass-1");
  await page.fill("input[name=adminPassword2]", "owner-pass-1");
  await page.check("input[name=seedOperationalDefaults]");
  await page.getByTestId("onboarding-next").click();
  await page.getByTestId("login").waitFor(slow);
}

export const screenOf = (page: Page, entry: string) => page.locator(`[data-testid=screen][data-screen="${entry}"]`);

// Choosing the entry of the screen in front may ask to reload it: no.
export async function open(page: Page, groups: string[], entry: string, no: string): Promise<Locator> {
  await chooseMenuEntry(page, groups, entry);
  const ask = page.getByTestId("confirm-dialog");
  if (
    await ask.waitFor({ timeout: 700 }).then(
      () => true,
      () => false,
    )
  )
    await ask.getByText(no, { exact: true }).click();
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

export async function newRecord(screen: Locator, values: Record<string, string>, picks: Record<string, [string, string | RegExp]> = {}, selects: Record<string, string> = {}) {
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  // A click goes into the field first: a suggested code that lands later
  // leaves it alone, where it could land between the fill's select and its text.
  for (const [name, value] of Object.entries(values)) {
    const field = editor.locator(`[name="${name}"]`);
    await field.click();
    await field.fill(value);
  }
  for (const [name, [typed, shown]] of Object.entries(picks)) await pick(editor, name, typed, shown);
  for (const [name, value] of Object.entries(selects)) await editor.locator(`[name="${name}"]`).selectOption(value);
  await editor.getByTestId("list-save").click();
  await saved(editor);
}

// The editor closes on its save; a refusal it shows instead is the failure.
export async function saved(editor: Locator) {
  try {
    await editor.waitFor({ state: "detached", ...slow });
  } catch (e) {
    const shown = await editor
      .getByTestId("list-error")
      .allTextContents()
      .catch(() => []);
    throw shown.length ? new Error(`the editor stayed open: ${shown.join(" | ")}`) : e;
  }
}
