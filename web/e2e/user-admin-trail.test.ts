// What a user administrator reads before and after a change, against the
// real server: a permission profile's editor says how many users and roles
// use it, and the users screen shows the trail of the changes made, newest
// first and named in the user's language.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

let profileId = 0;
const suite = staffedSuite({ menus: ["user-list", "permission-operations"], tokens: ["users.manage"] }, async ({ api }) => {
  const post = async (path: string, body: unknown) => {
    const res = await api(path, { method: "POST", body: JSON.stringify(body) });
    const reply = (await res.json()) as { item?: { id?: number }; id?: number };
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
    return Number(reply.item?.id ?? reply.id);
  };
  profileId = await post("/v1/user-permissions", { txt: "أمناء الصناديق", permissionTokens: ["ops.fire"], fullAccess: false });
  const role = await post("/v1/user-roles", { txt: "أمين صندوق" });
  // The profile reaches one role through its link and two users directly.
  await api(`/v1/role-permission-links/${role}`, { method: "PUT", body: JSON.stringify({ permissionId: profileId }) });
  const currency = await post("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 });
  const branchId = await post("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency });
  const departmentId = await post("/v1/departments", { txt: "المبيعات" });
  for (const name of ["cashier-1", "cashier-2"]) {
    const employeeId = await post("/v1/accounts", { type: 0, txt: `موظف ${name}` });
    await post("/v1/users", { username: name, password: `${name}-pass`, roleId: role, permissionId: profileId, branchId, departmentId, employeeId });
  }
});

const slow = { timeout: 15000 };
const page = () => suite.page;

it("tells in a permission profile's editor how many users and roles use it", async () => {
  const usage = (await (await suite.api(`/v1/user-permissions/${profileId}/usage`)).json()) as { userCount: number; roleLinkCount: number };
  await chooseMenuEntry(page(), ["system", "system-permissions"], "permission-operations");
  const screen = page().locator('[data-testid=screen][data-screen="permission-operations"]');
  await screen.locator("[data-testid=list-table]").waitFor(slow);
  await screen.locator("input[name=search]").fill("أمناء");
  await screen.getByTestId("list-search").click();
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "أمناء الصناديق" });
  await row.waitFor(slow);
  await row.dblclick();
  const shown = page().getByTestId("perm-usage");
  await shown.waitFor(slow);
  expect([await shown.getAttribute("data-users"), await shown.getAttribute("data-roles")]).toEqual([String(usage.userCount), String(usage.roleLinkCount)]);
  expect(usage.userCount).toBe(2);
  expect(await shown.textContent()).toBe(ar["perm.usage"].replace("{users}", "2").replace("{roles}", String(usage.roleLinkCount)));
}, 120_000);

it("shows the trail of the users' administration, newest first, in Arabic", async () => {
  await chooseMenuEntry(page(), ["system", "system-users"], "user-list");
  const screen = page().locator('[data-testid=screen][data-screen="user-list"]');
  await screen.getByTestId("user-admin-audit-toggle").click();
  const rows = screen.getByTestId("user-admin-audit-row");
  await expect.poll(() => rows.count(), slow).toBeGreaterThan(3);
  // The two users were made last, the second one first in the list.
  const newest = rows.first();
  expect(await newest.getAttribute("data-action")).toBe("create");
  expect(await newest.locator("td").nth(1).textContent()).toBe(ar["userAudit.action.create"]);
  const actions = await rows.evaluateAll((rs) => rs.map((r) => r.getAttribute("data-action")));
  expect(actions).toContain("permissionProfileCreate");
  expect(actions).toContain("userRoleCreate");
  // Searched by the profile's detail: its own write and the role's link to it.
  await screen.locator("[name=auditSearch]").fill("tokenCount=1");
  await expect.poll(() => rows.evaluateAll((rs) => rs.map((r) => r.getAttribute("data-action"))), slow).toEqual(["rolePermissionLink", "permissionProfileCreate"]);
}, 120_000);
