// A repair workshop's first day on a fresh installation, in Arabic: the real
// onboarding with the workshop activity; the owner makes a supply warehouse
// with a part in it, his own technician (an employee, a user in the seeded
// technician role, his van his warehouse), the desk and the coordinator in
// their seeded roles, and sets the branch's supply warehouse on the
// workshop settings screen. Then the desk takes a device in with a deposit
// of 100, the coordinator dispatches it to that technician, who works the
// ticket, adds a charge line and asks for the part; the coordinator
// approves and posts its transfer (the part moves from the supply warehouse
// to the van), approves the repair invoice at 350 with the deposit taken
// off, and the desk delivers; the customer's card owes nothing after 250
// more. Edits of the request and of the ticket keep what they hold. Every
// value is typed or picked by name.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { apiSession, closeAll, signedInPage } from "./support";
import { Day, freshDay, newRecord, onboard, open as openEntry, pick, saved, slow } from "./firstDaySteps";
import { ar } from "../src/i18n/messages";

const COMPANY = "ورشة النور";
const SUPPLY = "مخزن قطع الغيار";
const VAN = "عهدة الفني كريم";
const TECH = "كريم الفني";
const DESK = "سمير الاستقبال";
const COORDINATOR = "منى المنسقة";
const PART = "شاشة لابتوب";
const CUSTOMER = "نادر للإلكترونيات";
const SERIAL = "SN-7788";
const PROBLEM = "الشاشة لا تضيء";
const FLOW = ["maintenance-workshop", "maintenance-workshop-flow"];
const MATERIALS = ["maintenance-workshop", "maintenance-workshop-materials"];
const PASS = "day-pass-1";

const rowsOf = (screen: Locator) => screen.locator("[data-testid=list-table] tbody tr");
const open = (page: Page, groups: string[], entry: string) => openEntry(page, groups, entry, ar["common.no"]);

async function openList(page: Page, groups: string[], entry: string): Promise<Locator> {
  const screen = await open(page, groups, entry);
  await screen.locator("[data-testid=list-table] tbody tr, [data-testid=list-empty]").first().waitFor(slow);
  return screen;
}

// The one row of a list that holds this text, opened.
async function openRow(screen: Locator, text: string) {
  const row = rowsOf(screen).filter({ hasText: text });
  await expect.poll(() => row.count(), slow).toBe(1);
  await row.dblclick();
  return screen.getByTestId("list-editor");
}

describe("a repair workshop's first day in Arabic", () => {
  const day = {} as Day;
  let owner: Page;
  let desk: Page;
  let coordinator: Page;
  let tech: Page;
  let requestId = 0;
  let ticketId = 0;
  // What the server holds of a record, for the edits' checks. The owner's
  // sign-in for it ends his browser session: he signs in again after.
  const read = async (path: string, member: string) => {
    const api = await apiSession(day.server, day.install, "owner", "owner-pass-1");
    const res = await api(path);
    expect(res.status, path).toBe(200);
    return (await res.json())[member] as Record<string, unknown>;
  };

  beforeAll(() => freshDay(day), 180_000);
  afterAll(() => closeAll(day));

  it("onboards a repair workshop, and its owner signs in", async () => {
    const first = await day.browser.context.newPage();
    await onboard(first, day.web.url, COMPANY, "salesMaintenance");
    await first.close();
    owner = await signedInPage(day.browser, day.web.url, "owner", "owner-pass-1");
    expect(await owner.evaluate(() => document.documentElement.dir)).toBe("rtl");
  }, 120_000);

  it("makes the supply warehouse, the technician's van, a part in stock and the customer", async () => {
    let screen = await openList(owner, ["inventory", "inventory-warehouses"], "warehouse-list");
    for (const txt of [SUPPLY, VAN]) await newRecord(screen, { txt }, { branchId: [COMPANY.slice(0, 4), COMPANY] });
    for (const txt of [SUPPLY, VAN]) await expect.poll(() => rowsOf(screen).filter({ hasText: txt }).count(), slow).toBe(1);

    screen = await openList(owner, ["inventory", "inventory-items"], "item-list");
    await newRecord(screen, { code: "LCD-15", txt: PART, unitUnitName: "قطعة", unitSalePrice1: "200", openingQuantity: "5" }, { defaultWarehouseId: ["قطع الغيار", SUPPLY] });

    screen = await openList(owner, ["sales", "sales-customers"], "customer-list");
    await newRecord(screen, { code: "C-100", txt: CUSTOMER });
  }, 180_000);

  it("makes his own technician: the employee, and a user in the seeded technician role with his van", async () => {
    let screen = await openList(owner, ["hr", "hr-employees"], "employee-list");
    for (const [code, txt] of [
      ["T-1", TECH],
      ["D-1", DESK],
      ["C-1", COORDINATOR],
    ])
      await newRecord(screen, { code, txt });
    screen = await openList(owner, ["system", "system-users"], "user-list");
    const inBranch: Record<string, [string, string]> = { branchId: [COMPANY.slice(0, 4), COMPANY], departmentId: ["الرئيسي", "القسم الرئيسي"] };
    await newRecord(screen, { username: "karim", password: PASS }, { roleId: ["فني", "فني صيانة"], ...inBranch, employeeId: ["كريم", TECH], technicianWarehouseId: ["عهدة", VAN] });
    // The desk and the coordinator, each in the activity's seeded role.
    for (const [username, role, person] of [
      ["desk", "كول سنتر", DESK],
      ["coord", "منسق صيانة", COORDINATOR],
    ] as const) {
      await newRecord(screen, { username, password: PASS }, { roleId: [role.slice(0, 3), role], ...inBranch, employeeId: [person.slice(0, 3), person] });
    }
    // The technician's user shows his employee and his van by name.
    const editor = await openRow(screen, "karim");
    await expect.poll(() => editor.locator('output[name="employeeId"]').textContent(), slow).toContain(TECH);
    expect(await editor.locator('output[name="technicianWarehouseId"]').textContent()).toContain(VAN);
    await editor.getByRole("button", { name: ar["list.cancel"] }).click();
  }, 180_000);

  it("sets the branch's supply warehouse on the workshop settings screen", async () => {
    const screen = await open(owner, ["maintenance-workshop"], "maintenance-workshop-settings");
    const settings = screen.getByTestId("workshop-settings");
    await expect.poll(() => settings.getAttribute("data-loading"), slow).toBe("false");
    await pick(settings, "maintenance.repair.defaultCostWarehouseId", "قطع الغيار", SUPPLY);
    await settings.locator('[name="maintenance.repair.guaranteeDays"]').fill("30");
    await settings.getByTestId("workshop-settings-save").click();
    await settings.getByTestId("workshop-settings-saved").waitFor(slow);
    // Read again, the choice shows by name.
    const again = await open(owner, ["maintenance-workshop"], "maintenance-workshop-settings");
    await expect.poll(() => again.locator('output[name="maintenance.repair.defaultCostWarehouseId"]').textContent(), slow).toBe(SUPPLY);
    expect(await again.locator('[name="maintenance.repair.guaranteeDays"]').inputValue()).toBe("30");
  }, 90_000);

  it("the desk takes the device in with a deposit of 100, and an edit keeps every stored field", async () => {
    desk = await signedInPage(day.browser, day.web.url, "desk", PASS);
    let screen = await openList(desk, ["maintenance-workshop", "maintenance-workshop-devices"], "customer-device-list");
    await newRecord(screen, { serial: SERIAL, model: "X15" }, { customerId: ["نادر", CUSTOMER] });

    screen = await openList(desk, FLOW, "maintenance-request-list");
    await screen.getByTestId("list-new").click();
    let editor = screen.getByTestId("list-editor");
    await pick(editor, "customerId", "نادر", CUSTOMER);
    await pick(editor, "customerDeviceId", SERIAL, SERIAL);
    await editor.locator("[name=problemDescription]").fill(PROBLEM);
    await editor.locator("[name=estimatedCost]").fill("350");
    await editor.locator("[name=depositAmount]").fill("100");
    await pick(editor, "paymentMethodId", "نقد", "نقدي");
    await editor.getByTestId("list-save").click();
    await saved(editor);
    const row = rowsOf(screen).filter({ hasText: CUSTOMER });
    await expect.poll(() => row.count(), slow).toBe(1);
    requestId = Number(await row.getAttribute("data-id"));
    const before = await read(`/v1/maintenance-requests/${requestId}`, "maintenanceRequest");
    expect(before.problemDescription).toBe(PROBLEM);
    expect(before.depositAmount).toBe(100);

    // One field changed: the fault description and the rest stay.
    editor = await openRow(screen, CUSTOMER);
    await expect.poll(() => editor.locator("[name=problemDescription]").inputValue(), slow).toBe(PROBLEM);
    await editor.locator("[name=additionalNotes]").fill("العميل يريده خلال يومين");
    await editor.getByTestId("list-save").click();
    await saved(editor);
    const after = await read(`/v1/maintenance-requests/${requestId}`, "maintenanceRequest");
    expect(after.additionalNotes).toBe("العميل يريده خلال يومين");
    const kept = (r: Record<string, unknown>) => Object.fromEntries(Object.entries(r).filter(([k]) => k !== "additionalNotes"));
    expect(kept(after)).toEqual(kept(before));
  }, 120_000);

  it("the technician with no ticket yet is told where his material request starts", async () => {
    tech = await signedInPage(day.browser, day.web.url, "karim", PASS);
    const screen = await openList(tech, MATERIALS, "maintenance-material-request-list");
    await screen.getByTestId("list-new").click();
    const editor = tech.getByTestId("list-editor");
    await expect.poll(() => editor.getByTestId("list-error").first().textContent(), slow).toContain(ar["ws.err.maintenanceOpenTicketRequiredForMaterialRequest"]);
    await editor.getByTestId("editor-close").click();
  }, 90_000);

  it("the coordinator dispatches the request to the owner's own technician", async () => {
    coordinator = await signedInPage(day.browser, day.web.url, "coord", PASS);
    const screen = await openList(coordinator, FLOW, "maintenance-dispatch-list");
    const editor = await openRow(screen, CUSTOMER);
    const choice = editor.locator("[name=technicianUserId] option", { hasText: TECH });
    await expect.poll(() => choice.count(), slow).toBe(1);
    await editor.locator("[name=technicianUserId]").selectOption({ label: String(await choice.textContent()) });
    await editor.getByTestId("dispatch-send").click();
    await editor.waitFor({ state: "detached", ...slow });
    await expect.poll(() => rowsOf(screen).filter({ hasText: CUSTOMER }).count(), slow).toBe(0);
  }, 90_000);

  it("the technician starts the ticket and records his work; the ticket editor keeps what it holds", async () => {
    const screen = await openList(tech, FLOW, "maintenance-ticket-list");
    let panel = await openRow(screen, CUSTOMER);
    ticketId = Number(await rowsOf(screen).filter({ hasText: CUSTOMER }).getAttribute("data-id"));
    await expect.poll(() => panel.getByTestId("ticket-technician").textContent(), slow).toContain(TECH);
    await panel.getByTestId("ticket-start").click();
    await expect.poll(() => panel.getByTestId("ticket-status").textContent(), slow).toBe(ar["ws.status.InWork"]);
    // The warranty source reads as a word: none was decided at dispatch.
    const source = panel.locator("[name=warrantySource]");
    await expect.poll(() => source.locator("option:checked").textContent(), slow).toBe("بدون ضمان");
    await panel.locator("[name=diagnosedFault]").fill("كابل الشاشة تالف");
    await panel.locator("[name=actionsTaken]").fill("تغيير الشاشة");
    await panel.locator("[name=testResult]").selectOption("Passed");
    await panel.getByTestId("ticket-save").click();
    await expect.poll(() => panel.getByTestId("ticket-done").textContent(), slow).toBe(ar["ws.done.saved"]);

    // The technician prices nothing: the refusal says who does.
    const charges = panel.getByTestId("ticket-charges");
    await charges.locator("[name=charge-unitPrice]").fill("150");
    await charges.getByTestId("charge-add").click();
    await expect.poll(() => panel.getByTestId("list-error").first().textContent(), slow).toContain(ar["ws.ticketForbidden"]);
    expect(await charges.locator("tbody tr").count()).toBe(0);

    // One work field changed: the others stay as stored.
    const before = await read(`/v1/maintenance-tickets/${ticketId}`, "maintenanceTicket");
    await panel.getByTestId("editor-close").click();
    panel = await openRow(screen, CUSTOMER);
    await expect.poll(() => panel.locator("[name=diagnosedFault]").inputValue(), slow).toBe("كابل الشاشة تالف");
    await panel.locator("[name=workNotes]").fill("الجهاز نظيف");
    await panel.getByTestId("ticket-save").click();
    await expect.poll(() => panel.getByTestId("ticket-done").textContent(), slow).toBe(ar["ws.done.saved"]);
    const after = await read(`/v1/maintenance-tickets/${ticketId}`, "maintenanceTicket");
    expect(after.workNotes).toBe("الجهاز نظيف");
    const kept = (r: Record<string, unknown>) => Object.fromEntries(Object.entries(r).filter(([k]) => k !== "workNotes"));
    expect(kept(after)).toEqual(kept(before));
    await panel.getByTestId("editor-close").click();
  }, 120_000);

  it("the coordinator prices the inspection on the ticket: its kind is a word of the list", async () => {
    const screen = await openList(coordinator, FLOW, "maintenance-ticket-list");
    const panel = await openRow(screen, CUSTOMER);
    const charges = panel.getByTestId("ticket-charges");
    const kinds = await charges.locator("[name=charge-kind] option").allTextContents();
    expect(kinds).toContain("أجرة إصلاح");
    await charges.locator("[name=charge-kind]").selectOption({ label: "فحص" });
    await charges.locator("[name=charge-txt]").fill("فحص اللوحة");
    await charges.locator("[name=charge-unitPrice]").fill("150");
    await charges.getByTestId("charge-add").click();
    const line = charges.locator("tbody tr");
    await expect.poll(async () => (await line.count()) || (await panel.getByTestId("list-error").allTextContents()).join(" | "), slow).toBe(1);
    expect(await line.first().locator("td").first().textContent()).toBe("فحص");
    await panel.getByTestId("editor-close").click();
  }, 90_000);

  it("the technician asks for the part; the coordinator approves it and posts its transfer from the supply warehouse to the van", async () => {
    let screen = await openList(tech, MATERIALS, "maintenance-material-request-list");
    await screen.getByTestId("list-new").click();
    const editor = tech.getByTestId("list-editor");
    const defaults = editor.getByTestId("material-request-defaults");
    await expect.poll(() => defaults.textContent(), slow).toContain(VAN);
    expect(await defaults.textContent()).toContain(SUPPLY);
    await editor.locator("[name=line-item-0Search]").fill("شاشة");
    await editor
      .getByTestId("line-item-0-list")
      .getByRole("button", { name: new RegExp(PART) })
      .first()
      .click();
    await editor.locator("[name=line-qty-0]").fill("1");
    await editor.getByTestId("material-request-save").click();
    await editor.waitFor({ state: "detached", ...slow });
    await expect.poll(() => rowsOf(screen).first().textContent(), slow).toContain(ar["wsm.status.Pending"]);

    screen = await openList(coordinator, MATERIALS, "maintenance-material-approval-list");
    await rowsOf(screen).first().dblclick();
    const approval = coordinator.getByTestId("material-approval-panel");
    await expect.poll(() => approval.getByTestId("preview-can-create").getAttribute("data-can-create"), slow).toBe("true");
    await approval.getByTestId("material-transfer-create").click();
    await expect.poll(() => approval.getByTestId("material-transfer-made").textContent(), slow).toMatch(/^ST-/);
    await approval.getByTestId("editor-close").click();

    screen = await openList(coordinator, MATERIALS, "warehouse-transfer-requests");
    await rowsOf(screen).first().dblclick();
    await coordinator.getByTestId("transfer-post").click();
    await coordinator.getByTestId("transfer-post-panel").waitFor({ state: "detached", ...slow });
    // Posted, the request leaves the approval list and is approved on the technician's.
    screen = await openList(coordinator, MATERIALS, "maintenance-material-approval-list");
    await screen.getByTestId("list-empty").waitFor(slow);
    screen = await openList(tech, MATERIALS, "maintenance-material-request-list");
    await screen.getByTestId("list-refresh").click();
    await expect.poll(() => rowsOf(screen).first().textContent(), slow).toContain(ar["wsm.status.Approved"]);

    // The owner reads the part's stock by warehouse.
    owner = await signedInPage(day.browser, day.web.url, "owner", "owner-pass-1");
    const items = await openList(owner, ["inventory", "inventory-items"], "item-list");
    const item = await openRow(items, PART);
    await item.getByTestId("editor-tab-warehouses").click();
    const stock = item.getByTestId("item-warehouse-rows-table").locator("tbody tr");
    const qty = async (warehouse: string) => Number(await stock.filter({ hasText: warehouse }).locator("td").nth(2).textContent());
    await expect.poll(() => qty(SUPPLY), slow).toBe(4);
    expect(await qty(VAN)).toBe(1);
    await item.getByTestId("editor-close").click();
  }, 180_000);

  it("the technician submits; the coordinator approves the repair invoice of 350 and the deposit leaves 250 to pay", async () => {
    const tickets = await openList(tech, FLOW, "maintenance-ticket-list");
    const panel = await openRow(tickets, CUSTOMER);
    await panel.getByTestId("ticket-submit").click();
    await expect.poll(() => panel.getByTestId("ticket-status").textContent(), slow).toBe(ar["ws.status.Submitted"]);
    await panel.getByTestId("editor-close").click();

    const screen = await openList(coordinator, FLOW, "maintenance-approval-list");
    const approval = await openRow(screen, CUSTOMER);
    // The part at 200 and the inspection at 150, the deposit of 100 off.
    await expect.poll(() => approval.getByTestId("preview-repair").textContent(), slow).toBe("350");
    expect(await approval.getByTestId("preview-deposit").textContent()).toBe("100");
    expect(await approval.getByTestId("preview-net").textContent()).toBe("250");
    await pick(approval, "approvePaymentMethodId", "نقد", "نقدي");
    await approval.getByTestId("approval-approve").click();
    await expect.poll(() => approval.getByTestId("approval-done").textContent(), slow).toBe(ar["ws.done.approve"]);
    await expect.poll(() => approval.getByTestId("approval-invoice").textContent(), slow).toMatch(/^SI-/);
    await approval.getByTestId("editor-close").click();
  }, 120_000);

  it("the desk delivers the device, and the customer's card owes nothing", async () => {
    const screen = await openList(desk, FLOW, "maintenance-evaluation-list");
    const panel = await openRow(screen, CUSTOMER);
    await panel.getByTestId("evaluation-deliver").click();
    await expect.poll(() => panel.getByTestId("evaluation-status").textContent(), slow).toBe(ar["ws.status.Delivered"]);
    await panel.getByTestId("editor-close").click();

    const request = await read(`/v1/maintenance-requests/${requestId}`, "maintenanceRequest");
    expect(request.problemDescription).toBe(PROBLEM);
    expect(request.depositAppliedAmount).toBe(100);
    owner = await signedInPage(day.browser, day.web.url, "owner", "owner-pass-1");
    const customers = await openList(owner, ["sales", "sales-customers"], "customer-list");
    await customers.getByTestId("list-refresh").click();
    const row = rowsOf(customers).filter({ hasText: CUSTOMER });
    await expect.poll(() => row.count(), slow).toBe(1);
    const balance = await row.locator("td").evaluateAll((tds, key) => {
      const heads = [...(tds[0].closest("table")?.querySelectorAll("thead th") ?? [])].map((th) => th.getAttribute("data-key"));
      return tds[heads.indexOf(key)]?.textContent ?? "";
    }, "balance");
    expect(Number(balance.replace(/[^\d.-]/g, ""))).toBe(0);
  }, 120_000);
});
