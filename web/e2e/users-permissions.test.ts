// Users, roles and permissions against the real server, as an administrator
// who may manage users but holds no full access: the server refuses the
// rights such a user does not hold, and the screen shows its refusal and
// changes nothing; a menu given on the matrix reaches a signed-in user of
// that role with the next permissions epoch.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { listUi } from "./listUi";
import { staffedSuite } from "./staffed";
import { ApiCall, apiSession, Browser, chooseMenuEntry, openBrowser, signedInPage } from "./support";
import { ar } from "../src/i18n/messages";

const suite = staffedSuite({ menus: ["role-list", "permissions-hub", "user-list", "permission-matrix"], tokens: ["users.manage"] });
let page: Page;
let api: ApiCall;
let ui: ReturnType<typeof listUi>;
let second: Browser | undefined;
beforeAll(() => {
  ({ page, api } = suite);
  ui = listUi(page);
});
afterAll(() => second?.close());

const forbidden = ar["error.forbiddenOperation"];
const screenOf = (entry: string) => page.locator(`[data-testid=screen][data-screen="${entry}"]`);
const editor = () => page.getByTestId("list-editor");
const editorError = () => editor().locator("[data-testid=list-error] span").textContent();

async function open(groups: string[], entry: string, ready = "[data-testid=list-table]"): Promise<Locator> {
  await chooseMenuEntry(page, groups, entry);
  await screenOf(entry).locator(ready).first().waitFor();
  return screenOf(entry);
}

async function listed(path: string): Promise<Record<string, unknown>[]> {
  const res = await api(`${path}${path.includes("?") ? "&" : "?"}all=1`);
  expect(res.ok, path).toBe(true);
  return ((await res.json()) as { items: Record<string, unknown>[] }).items;
}

async function made(path: string, body: object): Promise<number> {
  const res = await api(path, { method: "POST", body: JSON.stringify(body) });
  const reply = (await res.json()) as { item?: { id?: number } };
  expect(res.ok, `${path}: ${JSON.stringify(reply)}`).toBe(true);
  return Number(reply.item?.id);
}

it("refuses a role with full access and keeps one without", async () => {
  const screen = await open(["system", "system-roles"], "role-list");
  await screen.getByTestId("list-new").click();
  await ui.put({ txt: "Supervisors" });
  await editor().locator("[name=fullAccess]").check();
  await page.getByTestId("list-save").click();
  await expect.poll(editorError).toBe(forbidden);
  await ui.cancel();
  await screen.getByTestId("list-new").click();
  await ui.fill({ txt: "Cashiers" });
  await ui.rowOf("Cashiers").waitFor();
  expect(await ui.rowOf("Supervisors").count()).toBe(0);
  const names = (await listed("/v1/user-roles")).map((r) => r.txt);
  expect(names).toContain("Cashiers");
  expect(names).not.toContain("Supervisors");
});

it("refuses a permission profile of every operation on the hub", async () => {
  const hub = await open(["system", "system-permissions"], "permissions-hub", "[data-testid=hub-table]");
  const before = await listed("/v1/user-permissions");
  await hub.getByTestId("hub-new-profile").click();
  await ui.put({ txt: "Everything" });
  await editor().locator("textarea[name=permissionTokens]").fill("*");
  await page.getByTestId("list-save").click();
  await expect.poll(editorError).toBe(forbidden);
  await ui.cancel();
  expect(await listed("/v1/user-permissions")).toEqual(before);
});

it("refuses to deactivate the only full-access user, who stays active", async () => {
  // The clerk gets a branch first, so that only the rights stand in the way.
  const [{ id }] = await listed("/v1/users?search=clerk");
  const { item } = (await (await api(`/v1/users/${id}`)).json()) as { item: Record<string, unknown> };
  const links = {
    branchId: await made("/v1/branches", { txt: "Clerk branch" }),
    departmentId: await made("/v1/departments", { txt: "Clerk desk" }),
    employeeId: await made("/v1/accounts", { type: 0, txt: "Clerk one" }),
  };
  const placed = await api(`/v1/users/${id}`, { method: "PUT", body: JSON.stringify({ ...item, ...links }) });
  expect(placed.ok, await placed.text()).toBe(true);
  // A change of a user ends that user's sessions.
  api = await apiSession(suite.server, suite.install, "clerk", "clerk-pass");
  const screen = await open(["system", "system-users"], "user-list");
  const clerk = ui.rowOf("clerk");
  await clerk.dblclick();
  await editor().locator("[name=isActive]").uncheck();
  await page.getByTestId("list-save").click();
  await expect.poll(editorError).toBe(forbidden);
  await ui.cancel();
  await screen.getByTestId("list-refresh").click();
  await expect.poll(() => clerk.locator("td", { hasText: ar["common.yes"] }).count()).toBeGreaterThan(0);
  const users = await listed("/v1/users?search=clerk");
  expect(users.map((u) => [u.username, u.isActive])).toEqual([["clerk", true]]);
});

it("gives a role a menu on the matrix; its signed-in user sees it after the next epoch", async () => {
  const roleId = await made("/v1/user-roles", { txt: "Tellers" });
  const grant = await api(`/v1/role-menu-permissions/${roleId}`, { method: "PUT", body: JSON.stringify({ menuIds: ["countries"] }) });
  expect(grant.ok).toBe(true);
  const branchId = await made("/v1/branches", { txt: "Teller branch" });
  const departmentId = await made("/v1/departments", { txt: "Teller desk" });
  const employeeId = await made("/v1/accounts", { type: 0, txt: "Teller one" });
  await made("/v1/users", { username: "teller", password: "teller-pass", roleId, branchId, departmentId, employeeId });

  second = await openBrowser(suite.server.port);
  const teller = await signedInPage(second, new URL(page.url()).origin + "/", "teller", "teller-pass");
  await teller.getByTestId("menu-group-organization").waitFor();
  expect(await teller.getByTestId("menu-group-accounting").count()).toBe(0);

  const matrix = await open(["system", "system-permissions"], "permission-matrix", "[data-testid=hub-table]");
  const row = matrix.locator(`[data-testid=hub-table] tbody tr[data-id="${roleId}"]`);
  expect(await row.locator("td").nth(2).textContent()).toBe("1");
  await row.getByTestId("hub-edit").click();
  await page.getByTestId("hub-menus").locator("[name=menu-bank-list]").check();
  await page.getByTestId("hub-save").click();
  await page.getByTestId("hub-menus").waitFor({ state: "detached" });
  await expect.poll(() => row.locator("td").nth(2).textContent()).toBe("2");

  // The teller's next request carries the new epoch; the menu follows.
  await chooseMenuEntry(teller, ["organization", "org-geo"], "countries");
  await expect.poll(() => teller.getByTestId("menu-group-accounting").count()).toBe(1);
  await chooseMenuEntry(teller, ["accounting", "accounting-banks"], "bank-list");
  await teller.locator('[data-testid=screen][data-screen="bank-list"] [data-testid=list-table]').waitFor();
});

it("says that saving one's own user signs out, and signs out with that reason", async () => {
  const links = {
    branchId: await made("/v1/branches", { txt: "Keeper branch" }),
    departmentId: await made("/v1/departments", { txt: "Keeper desk" }),
    employeeId: await made("/v1/accounts", { type: 0, txt: "Keeper one" }),
  };
  // A full-access user, whom no grant check stops from saving himself.
  const roles = await listed("/v1/user-roles");
  const admin = Number(roles.find((r) => r.txt === "Administrator")!.id);
  await made("/v1/users", { username: "keeper", password: "keeper-pass", roleId: admin, ...links });
  second ??= await openBrowser(suite.server.port);
  const keeper = await signedInPage(second, new URL(page.url()).origin + "/", "keeper", "keeper-pass");
  const other = listUi(keeper);
  await other.openEntry(["system", "system-users"], "user-list");
  // Another user's editor says nothing of the kind.
  await other.rowOf("clerk").dblclick();
  expect(await keeper.getByTestId("list-editor-note").count()).toBe(0);
  await other.cancel();
  await other.rowOf("keeper").dblclick();
  expect(await keeper.getByTestId("list-editor-note").textContent()).toBe(ar["user.selfSignOut"]);
  // The stored links show by name when the editor opens.
  expect(await keeper.getByTestId("picker-branchId-value").textContent()).toContain("Keeper branch");
  expect(await keeper.getByTestId("picker-employeeId-value").textContent()).toBe("Keeper one");
  await keeper.getByTestId("list-save").click();
  await keeper.getByTestId("login").waitFor();
  expect(await keeper.getByTestId("notice").textContent()).toBe(ar["user.selfSignOut"]);
});
