// The workshop reports in Chromium against the real server, signed in as a
// report reader without cost view: the front page's summary counters are
// the server's; the ticket register from today pages to its second page;
// the repair cost summary shows its rows without any amount column.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { ApiCall, apiSession, grantMenus } from "./support";
import { ar } from "../src/i18n/messages";
import { placeManagerInBranch, seedCalls } from "./seed";

let api: ApiCall;
const TICKETS = 27;
const ENTRIES = ["maintenance-reports", "maintenance-report-ticket-register", "maintenance-report-repair-cost-summary"];

const suite = staffedSuite({ menus: ENTRIES, tokens: ["maintenance.reports.read"] }, async ({ api: clerk, install, server }) => {
  api = clerk;
  const setup = seedCalls(clerk);
  const currency = setup.id(await setup.send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = setup.id(await setup.send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await placeManagerInBranch(clerk, branch);
  await setup.send("/v1/install/system-activity", { systemActivity: "salesMaintenance" }, "PUT");
  // The clerk coordinates the branch's workshop from a session signed in there.
  const departmentId = setup.id(await setup.send("/v1/departments", { txt: "الصيانة" }));
  const clerkParty = setup.id(await setup.send("/v1/accounts", { type: 0, txt: "منسق الورشة" }));
  await setup.send("/v1/users/2", { username: "clerk", roleId: 2, branchId: branch, departmentId, employeeId: clerkParty }, "PUT");
  // Signing in again ends the clerk's first session.
  const counter = await apiSession(server, install, "clerk", "clerk-pass");
  api = counter;
  const { send, id } = seedCalls(counter);
  const customer = id(await send("/v1/accounts", { type: 2, code: "C-9", txt: "سامي للأجهزة" }));
  const device = id(await send("/v1/customer-devices", { customerId: customer, serial: "SN-9001", model: "X5" }));
  const role = id(await send("/v1/user-roles", { txt: "فني الورشة" }));
  await grantMenus(counter, role, ["maintenance-ticket-list"], ["maintenance.ticket.work", "maintenance.ticket.submit", "maintenance.ticket.view"]);
  const employeeId = id(await send("/v1/accounts", { type: 0, code: "EMP-1", txt: "علي الفني" }));
  const tech = id(await send("/v1/users", { username: "tech", password: "tech-pass-1", roleId: role, branchId: branch, departmentId, employeeId, isActive: true }));
  for (let i = 0; i < TICKETS; i++) {
    const request = id(await send("/v1/maintenance-requests", { customerId: customer, customerDeviceId: device, problemDescription: `عطل ${i}` }));
    const ticket = Number(((await send(`/v1/maintenance-requests/${request}/dispatch`, { technicianUserId: tech })) as { maintenanceTicketId?: number }).maintenanceTicketId);
    if (i > 1) continue;
    await send(`/v1/maintenance-tickets/${ticket}/start-work`, {});
    await send(`/v1/maintenance-tickets/${ticket}/charge-lines`, { kind: "Labor", txt: "فحص", qty: 2, unitPrice: 150 });
  }
});

const slow = { timeout: 20000 };
const open = async (entry: string): Promise<Locator> => {
  const page = suite.page;
  await page.evaluate((e) => window.dispatchEvent(new CustomEvent("qorvan:open-entry", { detail: { entry: e } })), entry);
  return page.locator(`[data-testid=screen][data-screen="${entry}"]`);
};
const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

it("shows the workshop's summary counters", slow, async () => {
  const page = suite.page;
  await page.reload();
  await page.getByTestId("home-screen").waitFor();
  await open("maintenance-reports");
  const screen = page.getByTestId("maintenance-reports");
  await screen.getByTestId("maintenance-counter-slaDispatchTargetHours").waitFor();
  const summary = (await (await api("/v1/maintenance/reports/summary")).json()) as Record<string, unknown>;
  expect(summary.reportsPartial).toBeUndefined();
  await expect.poll(() => screen.getByTestId("maintenance-reports-partial").count()).toBe(0);
  for (const key of ["pendingInvoiceApprovals", "slaDispatchTargetHours", "slaRepairTargetHours", "slaOverdueDispatch", "slaOverdueRepair"]) {
    const figure = screen.getByTestId(`maintenance-counter-${key}`);
    expect(await figure.locator("dd").textContent(), key).toBe(String(summary[key]));
    expect(await figure.locator("dt").textContent(), key).toBe(ar[`wsReport.${key}`]);
  }
  expect(await screen.getByTestId("maintenance-counter-slaRepairTargetHours").locator("dd").textContent()).toBe("72");
});

it("pages the ticket register from today to its second page", slow, async () => {
  const screen = await open("maintenance-report-ticket-register");
  const report = screen.getByTestId("workshop-report-ticket-register");
  await report.waitFor(slow);
  await report.locator("[name=dateFrom]").fill(today());
  await report.getByTestId("report-run").click();
  const rows = report.locator("[data-testid=report-table] tbody tr");
  await expect.poll(() => rows.count(), slow).toBeGreaterThan(0);
  await report.locator("select[name=pageSize]").selectOption("25");
  const size = 25;
  await expect.poll(() => rows.count(), slow).toBe(size);
  await expect.poll(() => report.getByTestId("report-page").textContent(), slow).toContain(String(TICKETS));
  const firstPage = await rows.locator("td[data-key=ticketId]").allTextContents();
  await report.getByRole("button", { name: ar["list.next"] }).click();
  await expect.poll(() => report.getByTestId("report-page").textContent(), slow).toMatch(/^2 \//);
  await expect.poll(() => rows.count(), slow).toBe(TICKETS - size);
  const secondPage = await rows.locator("td[data-key=ticketId]").allTextContents();
  expect(secondPage.filter((id) => firstPage.includes(id))).toEqual([]);
  expect(await rows.first().locator("td[data-key=technicianTxt]").textContent()).toBe("EMP-1 — علي الفني");
});

it("shows the repair cost summary without amount columns to a reader without cost view", slow, async () => {
  const screen = await open("maintenance-report-repair-cost-summary");
  const report = screen.getByTestId("workshop-report-repair-cost-summary");
  await report.waitFor(slow);
  await report.getByTestId("report-run").click();
  const rows = report.locator("[data-testid=report-table] tbody tr");
  await expect.poll(() => rows.count(), slow).toBe(2);
  const heads = await report.locator("[data-testid=report-table] thead th").evaluateAll((ths) => ths.map((th) => th.getAttribute("data-key")));
  expect(heads).toEqual(["receiptNo", "technicianTxt", "customerDeviceLabel", "status", "receivedAt"]);
  // The clerk, with every right, reads the amounts the screen left out.
  const full = (await (await api("/v1/maintenance/reports/repair-cost-summary")).json()) as { items: Record<string, unknown>[] };
  expect(full.items.map((r) => r.displayTotal)).toEqual([300, 300]);
});
