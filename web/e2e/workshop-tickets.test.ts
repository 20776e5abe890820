// The work ticket against the real server: the coordinator dispatches a
// received request to the branch's technician; signed in as that
// technician, the ticket is started, its diagnosis and actions recorded, a
// labour line added and the ticket submitted; the job card (read with the
// ticket view right) shows the line.
import { expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { staffedSuite } from "./staffed";
import { apiSession, Browser, chooseMenuEntry, grantMenus, signedInPage } from "./support";
import { ar } from "../src/i18n/messages";
import { CHARGE_KINDS } from "../src/i18n/vocabulary";
import { placeManagerInBranch, seedCalls } from "./seed";

let branch = 0;
const suite = staffedSuite(async ({ api, install, server }) => {
  const setup = seedCalls(api);
  const currency = setup.id(await setup.send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  branch = setup.id(await setup.send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await placeManagerInBranch(api, branch);
  await setup.send("/v1/install/system-activity", { systemActivity: "salesMaintenance" }, "PUT");
  // The clerk works at the branch's counter from a session signed in there.
  const departmentId = setup.id(await setup.send("/v1/departments", { txt: "الصيانة" }));
  const clerkParty = setup.id(await setup.send("/v1/accounts", { type: 0, txt: "موظف الاستقبال" }));
  await setup.send("/v1/users/2", { username: "clerk", roleId: 1, branchId: branch, departmentId, employeeId: clerkParty }, "PUT");
  const counter = await apiSession(server, install, "clerk", "clerk-pass");
  const { send, id } = seedCalls(counter);
  const customer = id(await send("/v1/accounts", { type: 2, code: "C-9", txt: "سامي للأجهزة" }));
  const device = id(await send("/v1/customer-devices", { customerId: customer, serial: "SN-9001", model: "X5" }));
  await send("/v1/maintenance-requests", { customerId: customer, customerDeviceId: device, problemDescription: "لا يعمل" });
  // The branch's technician: an employee party and the work tokens.
  const role = id(await send("/v1/user-roles", { txt: "فني الورشة" }));
  await grantMenus(counter, role, ["maintenance-ticket-list"], ["maintenance.ticket.work", "maintenance.ticket.submit", "maintenance.ticket.returnUnrepaired", "maintenance.ticket.view"]);
  const employeeId = id(await send("/v1/accounts", { type: 0, code: "EMP-1", txt: "علي الفني" }));
  await send("/v1/users", { username: "tech", password: "tech-pass-1", roleId: role, branchId: branch, departmentId, employeeId, isActive: true });
});

const slow = { timeout: 15000 };
const GROUPS = ["maintenance-workshop", "maintenance-workshop-flow"];
const screenOf = (page: Page, entry: string) => page.locator(`[data-testid=screen][data-screen="${entry}"]`);
const rowsOf = (screen: Locator) => screen.locator("[data-testid=list-table] tbody tr");

it("dispatches the received request to the technician", async () => {
  const page = suite.page;
  await chooseMenuEntry(page, GROUPS, "maintenance-dispatch-list");
  const screen = screenOf(page, "maintenance-dispatch-list");
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(1)").allTextContents(), slow).toEqual(["MR-000001"]);
  await rowsOf(screen).first().dblclick();
  const editor = page.getByTestId("list-editor");
  const choice = editor.getByTestId("dispatch-technician");
  await expect.poll(() => choice.locator("option").allTextContents(), slow).toContain("EMP-1 — علي الفني");
  await choice.selectOption({ label: "EMP-1 — علي الفني" });
  await editor.getByTestId("dispatch-send").click();
  await editor.waitFor({ state: "detached", ...slow });
  await screen.getByTestId("list-refresh").click();
  await screen.getByTestId("list-empty").waitFor(slow);
}, 60000);

it("lets the technician start, record, price and submit the ticket, and prints the job card", async () => {
  const browser = { context: suite.page.context() } as unknown as Browser;
  const page = await signedInPage(browser, new URL(suite.page.url()).origin + "/", "tech", "tech-pass-1");
  await chooseMenuEntry(page, GROUPS, "maintenance-ticket-list");
  const screen = screenOf(page, "maintenance-ticket-list");
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(1)").allTextContents(), slow).toEqual(["MR-000001"]);
  await rowsOf(screen).first().dblclick();
  const panel = page.getByTestId("ticket-panel");
  await expect.poll(() => panel.getByTestId("ticket-status").textContent(), slow).toBe(ar["ws.status.Assigned"]);

  await panel.getByTestId("ticket-start").click();
  await expect.poll(() => panel.getByTestId("ticket-status").textContent(), slow).toBe(ar["ws.status.InWork"]);
  // Submitting before the diagnosis is refused in words.
  await panel.getByTestId("ticket-submit").click();
  await expect.poll(() => panel.textContent(), slow).toContain(ar["ws.err.diagnosisRequired"]);

  await panel.locator("[name=diagnosedFault]").fill("تلف في الشاحن");
  await panel.locator("[name=actionsTaken]").fill("استبدال منفذ الشحن");
  await panel.locator("[name=testResult]").selectOption("Passed");
  await panel.getByTestId("ticket-save").click();
  await expect.poll(() => panel.getByTestId("ticket-done").textContent(), slow).toBe(ar["ws.done.saved"]);

  await panel.locator("[name=charge-txt]").fill("أجرة الفني");
  await panel.getByTestId("charge-add").click();
  await expect.poll(() => panel.getByTestId("ticket-charges").locator("tbody tr td:nth-child(2)").allTextContents(), slow).toEqual(["أجرة الفني"]);
  expect(await panel.getByTestId("ticket-charges").locator("tbody tr td:nth-child(1)").textContent()).toBe(CHARGE_KINDS.Labor[0]);

  await panel.getByTestId("ticket-submit").click();
  await expect.poll(() => panel.getByTestId("ticket-status").textContent(), slow).toBe(ar["ws.status.Submitted"]);

  await panel.getByTestId("ticket-job-card").click();
  const card = panel.getByTestId("job-card");
  await expect.poll(() => card.getByTestId("job-card-lines").locator("tr td:nth-child(2)").allTextContents(), slow).toEqual(["أجرة الفني"]);
  expect(await card.getByTestId("job-card-diagnosis").textContent()).toBe("تلف في الشاحن");
  await page.close();
}, 90000);
