// The restaurant reports against the real server: the preparation report
// shows a fixture's stations with their totals, then by item; the occupancy
// report shows a table's visits, guests and sales per hour.
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry, MANAGER, shortName } from "./support";
import { placeManagerInBranch, seedCalls, setRestaurantActivity } from "./seed";

const suite = staffedSuite({ menus: ["report-production-prep", "report-table-occupancy"], tokens: ["restaurant.reports"] }, async ({ api, server, install }) => {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await placeManagerInBranch(api, branch);
  await setRestaurantActivity(api);
  // The reports make their tables on their first calls; the fixture goes
  // in while the server is stopped.
  const manager = await apiSession(server, install, MANAGER.username, MANAGER.password);
  await seedCalls(manager).send("/v1/pos/production/reports/prep");
  await seedCalls(manager).send("/v1/pos/reports/occupancy");
  await server.stop();
  const task = (center: string, item: string, minutes: number, overdue: boolean) =>
    `INSERT INTO "productionTask" ("productionTaskCenterId", "productionTaskBranchId", "productionTaskItemTxt", "productionTaskQty", "productionTaskActualPrepMinutes", "productionTaskIsOverMax", "productionTaskStatus", "productionTaskReadyAt", "productionTaskDateTime", "productionTaskIsDeleted") SELECT "productionCenterId", ${branch}, '${item}', 1, ${minutes}, ${overdue ? "TRUE" : "FALSE"}, 'Served', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, FALSE FROM "productionCenter" WHERE "productionCenterTxt" = '${center}';`;
  const sql = `
INSERT INTO "productionCenter" ("productionCenterTxt", "productionCenterBranchId", "productionCenterIsActive") VALUES ('المطبخ الساخن', ${branch}, TRUE);
INSERT INTO "productionCenter" ("productionCenterTxt", "productionCenterBranchId", "productionCenterIsActive") VALUES ('البار', ${branch}, TRUE);
${task("المطبخ الساخن", "شوربة", 10, false)}
${task("المطبخ الساخن", "شوربة", 12, false)}
${task("المطبخ الساخن", "مشويات", 20, true)}
${task("البار", "عصير", 4, false)}
INSERT INTO "diningTable" ("diningTableTxt", "diningTableBranchId", "diningTableSeats", "diningTableIsDeleted") VALUES ('طاولة 7', ${branch}, 4, FALSE);
INSERT INTO "diningTableVisit" ("diningTableVisitDiningTableId", "diningTableVisitBranchId", "diningTableVisitStatus", "diningTableVisitGuests", "${shortName("diningTableVisitOccupancyMinutes")}", "diningTableVisitOpenedAt", "diningTableVisitIsDeleted") SELECT MAX("diningTableId"), ${branch}, 'Closed', 3, 90, CURRENT_TIMESTAMP, FALSE FROM "diningTable";
INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceNetTotal", "salesInvoiceStatus", "salesInvoiceIsDeleted") VALUES ('SI-00901', 300, 'Posted', FALSE);
INSERT INTO "posActiveOrder" ("posActiveOrderBranchId", "posActiveOrderVisitId", "posActiveOrderSalesInvoiceId", "posActiveOrderFulfillment", "posActiveOrderIsDeleted") SELECT ${branch}, MAX("diningTableVisitId"), (SELECT MAX("salesInvoiceId") FROM "salesInvoice"), 'DineIn', FALSE FROM "diningTableVisit";
COMMIT;
`;
  execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], { input: sql, stdio: ["pipe", "ignore", "pipe"] });
  await server.start();
});

const slow = { timeout: 15000 };
const GROUPS = ["reports", "reports-restaurant"];
const screenOf = (entry: string) => suite.page.locator(`[data-testid=screen][data-screen="${entry}"]`);
const cells = (row: ReturnType<typeof screenOf>) => row.locator("td").evaluateAll((tds) => tds.map((td) => td.textContent ?? ""));

it("shows the stations with their totals, then the items", async () => {
  await chooseMenuEntry(suite.page, GROUPS, "report-production-prep");
  const screen = screenOf("report-production-prep");
  await screen.getByTestId("report-run").click();
  const rows = screen.getByTestId("report-table").locator("tbody tr");
  await expect.poll(() => rows.count(), slow).toBe(2);
  // Station, tasks, ready, overdue, rejected, average, longest, on time, quantity.
  expect(await cells(rows.nth(0))).toEqual(["المطبخ الساخن", "3", "3", "1", "0", "14", "20", "66.67", "1"]);
  expect(await cells(rows.nth(1))).toEqual(["البار", "1", "1", "0", "0", "4", "4", "100", "1"]);
  const totals = screen.getByTestId("report-totals").locator("tr");
  expect((await cells(totals)).slice(1, 8)).toEqual(["4", "4", "1", "0", "11.5", "20", "75"]);
  await screen.locator("select[name=groupBy]").selectOption("item");
  await screen.getByTestId("report-run").click();
  await expect.poll(() => rows.count(), slow).toBe(3);
  expect((await cells(rows.nth(0))).slice(0, 3)).toEqual(["المطبخ الساخن", "شوربة", "2"]);
  expect((await cells(rows.nth(1))).slice(0, 3)).toEqual(["المطبخ الساخن", "مشويات", "1"]);
});

it("shows a table's visits, guests and sales per hour", async () => {
  await chooseMenuEntry(suite.page, GROUPS, "report-table-occupancy");
  const screen = screenOf("report-table-occupancy");
  await screen.getByTestId("report-run").click();
  const rows = screen.getByTestId("report-table").locator("tbody tr");
  await expect.poll(() => rows.count(), slow).toBe(1);
  // Table, floor, visits, guests, checks, sales, minutes, average, per hour, per guest.
  expect(await cells(rows.nth(0))).toEqual(["طاولة 7", "", "1", "3", "1", "300.00", "90", "90", "200.00", "100.00"]);
});
