// The kitchen screens against the real server: an order fired over the API
// shows on the kitchen display, is started and made ready there; the
// service board shows it ready and two hand-offs serve it; the prep board
// marks a task whose fire time was moved back in the database as overdue.
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry, MANAGER } from "./support";
import { placeManagerInBranch, seedCalls, setRestaurantActivity } from "./seed";

let fired = 0;
let late = 0;
const suite = staffedSuite({ menus: ["prep-board", "production-kds", "service-board", "sales-pos"], tokens: ["ops.fire", "ops.kds", "ops.service"] }, async ({ api, server, install }) => {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await placeManagerInBranch(api, branch);
  await setRestaurantActivity(api);
  // The kitchen's tables and the branch settings' table, made by their
  // first calls; the center and the default-center setting go in while
  // the server is stopped.
  let manager = await apiSession(server, install, MANAGER.username, MANAGER.password);
  await seedCalls(manager).send("/v1/pos/production/tickets");
  await seedCalls(manager).send("/v1/pos/branch-settings");
  await server.stop();
  const sql = `
INSERT INTO "productionCenter" ("productionCenterTxt", "productionCenterBranchId", "productionCenterCanPrint", "productionCenterIsActive") VALUES ('المطبخ الساخن', ${branch}, FALSE, TRUE);
INSERT INTO "posBranchSetting" ("posBranchSettingBranchId", "posBranchSettingKey", "posBranchSettingValue", "posBranchSettingIsDeleted") SELECT ${branch}, 'restaurant.production.defaultCenterId', MAX("productionCenterId"), FALSE FROM "productionCenter";
COMMIT;
`;
  execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], { input: sql, stdio: ["pipe", "ignore", "pipe"] });
  await server.start();
  manager = await apiSession(server, install, MANAGER.username, MANAGER.password);
  const fire = async (key: string, items: string[]) =>
    (await seedCalls(manager).send("/v1/pos/production/fire", { commandKey: key, fulfillment: "Immediate", lines: items.map((itemTxt) => ({ itemTxt, qty: 1 })) })) as unknown as {
      item: { activeOrderId: number; tickets: { tasks: { id: number }[] }[] };
    };
  fired = (await fire("e2e-1", ["شوربة عدس", "خبز"])).item.activeOrderId;
  late = (await fire("e2e-2", ["مشويات مشكلة"])).item.tickets[0].tasks[0].id;
  await server.stop();
  execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], {
    input: `UPDATE "productionTask" SET "productionTaskSentAt" = DATEADD(MINUTE, -60, CURRENT_TIMESTAMP) WHERE "productionTaskId" = ${late};\nCOMMIT;\n`,
    stdio: ["pipe", "ignore", "pipe"],
  });
  await server.start();
});

// First calls make their tables while other suites run: allow for it.
const slow = { timeout: 15000 };
const GROUPS = ["organization", "operations-fnb"];
const screenOf = (entry: string) => suite.page.locator(`[data-testid=screen][data-screen="${entry}"]`);

it("shows the fired order on the kitchen display, where it is started and made ready", async () => {
  await chooseMenuEntry(suite.page, GROUPS, "production-kds");
  const kds = screenOf("production-kds");
  const tasks = kds.getByTestId("kds-ticket").filter({ hasText: "شوربة عدس" }).getByTestId("kds-task");
  await expect.poll(() => tasks.count(), slow).toBe(2);
  for (let i = 0; i < 2; i++) {
    await tasks.nth(i).getByTestId("kds-start").click();
    await expect.poll(() => tasks.nth(i).getAttribute("data-status"), slow).toBe("Preparing");
    await tasks.nth(i).getByTestId("kds-ready").click();
    await expect.poll(() => tasks.nth(i).getAttribute("data-status"), slow).toBe("Ready");
  }
});

it("serves the ready order from the service board in two hand-offs", async () => {
  await chooseMenuEntry(suite.page, GROUPS, "service-board");
  const board = screenOf("service-board");
  const order = board.locator(`[data-testid=service-order][data-id="${fired}"]`);
  await expect.poll(() => order.getByTestId("service-task").evaluateAll((ls) => ls.map((l) => l.getAttribute("data-status"))), slow).toEqual(["Ready", "Ready"]);
  await order.getByTestId("service-handoff").click();
  await expect.poll(() => order.getByTestId("service-task").evaluateAll((ls) => ls.map((l) => l.getAttribute("data-status"))), slow).toEqual(["PickedUp", "PickedUp"]);
  await order.getByTestId("service-handoff").click();
  await expect.poll(() => order.count(), slow).toBe(0);
});

it("marks the task past its maximum time on the prep board", async () => {
  await chooseMenuEntry(suite.page, GROUPS, "prep-board");
  const board = screenOf("prep-board");
  const task = board.locator(`[data-testid=prep-task][data-id="${late}"]`);
  await expect.poll(() => task.getAttribute("data-overdue"), slow).toBe("true");
  await expect.poll(() => board.getByTestId("prep-sum-overdueTasks").textContent(), slow).toBe("1");
});
