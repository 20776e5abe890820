// The material side of the workshop against the real server: the signed-in
// technician asks for a part from the defaults of his ticket in work; as
// approver he previews the request and creates its Draft transfer, which
// the list shows with its number; the storekeeper's screen posts it, and
// the part is on the ticket; the custody and damage screens open.
import { expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { staffedSuite } from "./staffed";
import { apiSession, Browser, chooseMenuEntry, grantMenus, signedInPage } from "./support";
import { ar } from "../src/i18n/messages";
import { seedCalls } from "./seed";

let ticket = 0;
const suite = staffedSuite(async ({ api, install, server }) => {
  const setup = seedCalls(api);
  const currency = setup.id(await setup.send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = setup.id(await setup.send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await setup.send("/v1/install/system-activity", { systemActivity: "salesMaintenance" }, "PUT");
  const store = setup.id(await setup.send("/v1/warehouses", { code: "W-1", txt: "المخزن الرئيسي", branchId: branch }));
  const van = setup.id(await setup.send("/v1/warehouses", { code: "W-2", txt: "سيارة الفني", branchId: branch }));
  const departmentId = setup.id(await setup.send("/v1/departments", { txt: "الصيانة" }));
  const techParty = setup.id(await setup.send("/v1/accounts", { type: 0, code: "EMP-1", txt: "علي الفني" }));
  const clerkParty = setup.id(await setup.send("/v1/accounts", { type: 0, txt: "أمين المخزن" }));
  await setup.send("/v1/users/1", { username: "manager", roleId: 1, branchId: branch, departmentId, employeeId: clerkParty }, "PUT");
  await setup.send("/v1/users/2", { username: "clerk", roleId: 1, branchId: branch, departmentId, employeeId: clerkParty }, "PUT");
  const counter = await apiSession(server, install, "clerk", "clerk-pass");
  const { send, id } = seedCalls(counter);
  // The branch's technician, his van his warehouse.
  const role = id(await send("/v1/user-roles", { txt: "فني الورشة" }));
  await grantMenus(counter, role, ["maintenance-material-request-list", "maintenance-ticket-list"], ["maintenance.materialRequest.create", "maintenance.ticket.work", "maintenance.ticket.view"]);
  const tech = id(await send("/v1/users", { username: "tech", password: "tech-pass-1", roleId: role, branchId: branch, departmentId, employeeId: techParty, isActive: true }));
  await send(`/v1/users/${tech}`, { username: "tech", roleId: role, branchId: branch, departmentId, employeeId: techParty, technicianWarehouseId: van, isActive: true }, "PUT");
  // The branch's supply warehouse for material requests.
  await send("/v1/pos/branch-settings", { settings: { "maintenance.repair.defaultCostWarehouseId": String(store) } }, "PUT");
  const part = id(await send("/v1/items", { code: "FAN-1", txt: "مروحة تبريد", unitUnitName: "حبة", unitSalePrice1: 40 }));
  const adjustment = id(await send("/v1/stock-adjustments", { warehouseId: store, lines: [{ itemId: part, qtyDelta: 10 }] }));
  await send(`/v1/stock-adjustments/${adjustment}/post`, {});
  const customer = id(await send("/v1/accounts", { type: 2, code: "C-9", txt: "سامي للأجهزة" }));
  const device = id(await send("/v1/customer-devices", { customerId: customer, serial: "SN-9001", model: "X5" }));
  const request = id(await send("/v1/maintenance-requests", { customerId: customer, customerDeviceId: device, problemDescription: "لا يعمل" }));
  const dispatched = await send(`/v1/maintenance-requests/${request}/dispatch`, { technicianUserId: tech });
  ticket = Number((dispatched as { maintenanceTicketId?: number }).maintenanceTicketId ?? 0);
  await send(`/v1/maintenance-tickets/${ticket}/start-work`, {});
  const asTech = await apiSession(server, install, "tech", "tech-pass-1");
  const d = await asTech("/v1/maintenance/material-request-create-defaults");
  if (!d.ok) throw new Error(`defaults: ${d.status} ${await d.text()}`);
});

const slow = { timeout: 15000 };
const GROUPS = ["maintenance-workshop", "maintenance-workshop-materials"];
const screenOf = (page: Page, entry: string) => page.locator(`[data-testid=screen][data-screen="${entry}"]`);
const rowsOf = (screen: Locator) => screen.locator("[data-testid=list-table] tbody tr");

it("asks for a part from the defaults of the open ticket", async () => {
  const browser = { context: suite.page.context() } as unknown as Browser;
  const page = await signedInPage(browser, new URL(suite.page.url()).origin + "/", "tech", "tech-pass-1");
  await chooseMenuEntry(page, GROUPS, "maintenance-material-request-list");
  const screen = screenOf(page, "maintenance-material-request-list");
  await screen.getByTestId("list-empty").waitFor(slow);
  await screen.getByTestId("list-new").click();
  const editor = page.getByTestId("list-editor");
  await expect.poll(() => editor.getByTestId("material-request-defaults").textContent(), slow).toContain("سيارة الفني");
  await editor.locator("[name=line-item-0Search]").fill("FAN");
  // The part itself, once the list shows it (a list of an earlier read may
  // still stand under a loaded machine).
  await editor.getByTestId("line-item-0-list").getByRole("button", { name: /FAN-1/ }).click();
  await editor.locator("[name=line-qty-0]").fill("2");
  await expect.poll(() => editor.locator("[name=line-qty-0]").inputValue(), slow).toBe("2");
  await editor.getByTestId("material-request-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(5)").allTextContents(), slow).toEqual([ar["wsm.status.Pending"]]);
  // Opened again, the request shows the warehouse its parts go to.
  await rowsOf(screen).first().dblclick();
  const again = page.getByTestId("material-request-panel");
  await expect.poll(() => again.getByTestId("material-request-warehouse").textContent(), slow).toContain("سيارة الفني");
  await again.getByTestId("editor-close").click();
  await page.close();
}, 60000);

it("previews the request and creates its Draft transfer", async () => {
  const page = suite.page;
  await chooseMenuEntry(page, GROUPS, "maintenance-material-approval-list");
  const screen = screenOf(page, "maintenance-material-approval-list");
  await rowsOf(screen).first().waitFor(slow);
  await rowsOf(screen).first().dblclick();
  const panel = page.getByTestId("material-approval-panel");
  await expect.poll(() => panel.getByTestId("preview-can-create").getAttribute("data-can-create"), slow).toBe("true");
  await panel.getByTestId("material-transfer-create").click();
  await expect.poll(() => panel.getByTestId("material-transfer-made").textContent(), slow).toMatch(/^ST-/);
  await panel.getByTestId("editor-close").click();
  await expect.poll(() => rowsOf(screen).first().locator("td:nth-child(7)").textContent(), slow).toBe(ar["wsm.status.Draft"]);
  await expect.poll(() => rowsOf(screen).first().locator("td:nth-child(6)").textContent(), slow).toMatch(/^ST-/);
}, 60000);

it("posts the transfer: it leaves the list and the part is on the ticket", async () => {
  const page = suite.page;
  await chooseMenuEntry(page, GROUPS, "warehouse-transfer-requests");
  const screen = screenOf(page, "warehouse-transfer-requests");
  await rowsOf(screen).first().waitFor(slow);
  await rowsOf(screen).first().dblclick();
  await page.getByTestId("transfer-post").click();
  await page.getByTestId("transfer-post-panel").waitFor({ state: "detached", ...slow });
  await screen.getByTestId("list-refresh").click();
  await screen.getByTestId("list-empty").waitFor(slow);
  await chooseMenuEntry(page, ["maintenance-workshop", "maintenance-workshop-flow"], "maintenance-ticket-list");
  const tickets = screenOf(page, "maintenance-ticket-list");
  await rowsOf(tickets).first().waitFor(slow);
  await rowsOf(tickets).first().dblclick();
  const line = page.getByTestId("ticket-material-line");
  await expect.poll(() => line.count(), slow).toBe(1);
  await expect.poll(() => line.first().textContent(), slow).toContain("FAN-1");
  expect(await line.first().textContent()).toContain(`MR#`);
}, 60000);

it("opens the custody and the damage lists", async () => {
  const page = suite.page;
  await chooseMenuEntry(page, GROUPS, "maintenance-technician-stock-list");
  await screenOf(page, "maintenance-technician-stock-list").getByTestId("list-empty").waitFor(slow);
  await chooseMenuEntry(page, GROUPS, "maintenance-damage-list");
  await screenOf(page, "maintenance-damage-list").getByTestId("list-empty").waitFor(slow);
}, 60000);
