// The priced repairs against the real server: the approval list previews a
// submitted repair and approves it in cash (the request "Approved" with its
// invoice number), rejects another back to repair; the evaluation list
// evaluates the approved one with 5 and delivers it.
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { placeManagerInBranch, seedCalls } from "./seed";

const suite = staffedSuite(async ({ api, install, server }) => {
  const setup = seedCalls(api);
  const currency = setup.id(await setup.send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = setup.id(await setup.send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await placeManagerInBranch(api, branch);
  await setup.send("/v1/install/system-activity", { systemActivity: "salesMaintenance" }, "PUT");
  const departmentId = setup.id(await setup.send("/v1/departments", { txt: "الصيانة" }));
  const clerkParty = setup.id(await setup.send("/v1/accounts", { type: 0, txt: "موظف الاستقبال" }));
  await setup.send("/v1/users/2", { username: "clerk", roleId: 1, branchId: branch, departmentId, employeeId: clerkParty }, "PUT");
  const { send, id } = seedCalls(await apiSession(server, install, "clerk", "clerk-pass"));
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const cashCard = cards.find((c) => c.code === "111")!.id;
  const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
  const box = id(await send("/v1/bank-accounts", { name: "صندوق الصيانة", formType: "صندوق مالية (خزنة)", accountCardGlId: cashCard }));
  await send("/v1/payment-methods", { txt: "نقدي الصيانة", type: "نقدي (Cash)", bankAccountId: box, accountCardId: cashCard, isActive: true, showInSales: true });
  const customer = id(await send("/v1/accounts", { type: 2, code: "C-5", txt: "ليلى للإلكترونيات", accountCardId: receivable }));
  for (const serial of ["SN-5001", "SN-5002"]) {
    const device = id(await send("/v1/customer-devices", { customerId: customer, serial, model: "P2" }));
    await send("/v1/maintenance-requests", { customerId: customer, customerDeviceId: device, problemDescription: "شاشة مكسورة" });
  }
  // Both repairs have been worked and submitted for pricing.
  await server.stop();
  execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], {
    input: `UPDATE "maintenanceRequest" SET "maintenanceRequestStatus" = 'Submitted';\nCOMMIT;\n`,
    stdio: ["pipe", "ignore", "pipe"],
  });
  await server.start();
});

const slow = { timeout: 15000 };
const GROUPS = ["maintenance-workshop", "maintenance-workshop-flow"];
const page = () => suite.page;
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);
const rowsOf = (screen: Locator) => screen.locator("[data-testid=list-table] tbody tr");

async function pick(scope: Locator, name: string, search: string, shown: string) {
  await scope.locator(`[name=${name}Search]`).fill(search);
  await scope.getByTestId(`picker-${name}-list`).getByRole("button", { name: shown }).click();
}

it("previews a submitted repair, approves it in cash and rejects the other", async () => {
  await chooseMenuEntry(page(), GROUPS, "maintenance-approval-list");
  const screen = screenOf("maintenance-approval-list");
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(1)").allTextContents(), slow).toEqual(["MR-000001", "MR-000002"]);
  await rowsOf(screen).first().dblclick();
  const panel = page().getByTestId("approval-panel");
  await expect.poll(() => panel.getByTestId("preview-repair").textContent(), slow).toBe("0");
  await panel.locator("[name=repairAmount]").fill("150");
  await pick(panel, "approvePaymentMethodId", "نقدي", "نقدي الصيانة");
  await panel.getByTestId("approval-approve").click();
  await expect.poll(() => panel.getByTestId("approval-status").textContent(), slow).toBe(ar["ws.status.Approved"]);
  await expect.poll(() => panel.getByTestId("approval-invoice").textContent(), slow).toMatch(/^SI-\d+$/);
  await panel.getByTestId("editor-close").click();

  await expect.poll(() => rowsOf(screen).locator("td:nth-child(1)").allTextContents(), slow).toEqual(["MR-000002"]);
  await rowsOf(screen).first().dblclick();
  const other = page().getByTestId("approval-panel");
  await other.getByTestId("approval-reject").click();
  await expect.poll(() => other.textContent(), slow).toContain(ar["ws.err.rejectReasonRequired"]);
  await other.locator("[name=rejectReason]").fill("السعر مرتفع");
  await other.getByTestId("approval-reject").click();
  await expect.poll(() => other.getByTestId("approval-status").textContent(), slow).toBe(ar["ws.status.InRepair"]);
  await other.getByTestId("editor-close").click();
  await screen.getByTestId("list-empty").waitFor(slow);
}, 90000);

it("evaluates the approved repair with 5 and delivers it", async () => {
  await chooseMenuEntry(page(), GROUPS, "maintenance-evaluation-list");
  const screen = screenOf("maintenance-evaluation-list");
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(1)").allTextContents(), slow).toEqual(["MR-000001"]);
  await rowsOf(screen).first().dblclick();
  const panel = page().getByTestId("evaluation-panel");
  await panel.locator("[name=score]").selectOption("5");
  await panel.getByTestId("evaluation-evaluate").click();
  await expect.poll(() => panel.getByTestId("evaluation-status").textContent(), slow).toBe(ar["ws.status.Evaluated"]);
  expect(await panel.getByTestId("evaluation-score").textContent()).toBe("5");
  await panel.getByTestId("evaluation-deliver").click();
  await expect.poll(() => panel.getByTestId("evaluation-status").textContent(), slow).toBe(ar["ws.status.Delivered"]);
  await panel.getByTestId("editor-close").click();
  await screen.getByTestId("list-empty").waitFor(slow);
}, 60000);
