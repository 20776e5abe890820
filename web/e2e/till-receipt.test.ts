// The till's receipts against the real server, as a cashier holding only
// the till: with the branch's "pos.receipt.afterPost" on "auto" a cash sale
// queues the cashier receipt of its invoice on the branch's receipt
// printer; "silent" queues none (the reprint still does); "ask" asks first.
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry } from "./support";
import { addToCart, idOf, LEAD, openTill, seedTill, slow, stockedItem, Send } from "./tillSeed";
import { sender } from "./tillSeed";

let leadSend: Send;
let printer = 0;

const suite = staffedSuite({ menus: ["sales-pos"] }, async ({ api, install, server }) => {
  const till = await seedTill(api);
  await stockedItem(till, { code: "TEA-1", txt: "شاي أخضر", unitUnitName: "علبة", unitSalePrice1: 15 }, 20);
  printer = idOf(await till.send("/v1/printers", { code: "PRN-1", txt: "طابعة الكاشير", connectionType: "USB", branchId: till.branch, isActive: true }));
  // The settings' table, made by its first read; the receipt printer is no
  // setting a screen writes: it goes in while the server is stopped.
  await till.send("/v1/pos/branch-settings");
  await server.stop();
  execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], {
    input: `INSERT INTO "posBranchSetting" ("posBranchSettingBranchId", "posBranchSettingKey", "posBranchSettingValue", "posBranchSettingIsDeleted") VALUES (${till.branch}, 'pos.cashierPrinterId', ' ${printer} ', FALSE);\nCOMMIT;\n`,
    stdio: ["pipe", "ignore", "pipe"],
  });
  await server.start();
  leadSend = sender(await apiSession(server, install, LEAD.username, LEAD.password));
});

const page = () => suite.page;
const screen = () => page().locator('[data-testid=screen][data-screen="sales-pos"]');
const cart = () => screen().getByTestId("pos-cart");
const afterPost = (v: string) => leadSend("/v1/pos/branch-settings", { settings: { "pos.receipt.afterPost": v } }, "PUT");

interface Job {
  id: number;
  kind: string;
  printerId: number;
  payload: string;
}
const jobs = async (): Promise<Job[]> => ((await leadSend("/v1/pos/print-queue?page=1&pageSize=200")) as unknown as { items: Job[] }).items ?? [];
const receiptsOf = async (documentNo: string) => (await jobs()).filter((j) => j.kind === "Receipt" && j.payload.includes(`Doc: ${documentNo}`));

async function sell(): Promise<string> {
  await addToCart(cart(), "TEA-1");
  await cart().getByTestId("pos-pay-cash").click();
  const sold = cart().getByTestId("pos-sold");
  await sold.waitFor(slow);
  return /(SI-\d+)/.exec((await sold.textContent()) ?? "")![1];
}

it("prints the receipt of a sale by the branch's setting: at once, never, or when asked", async () => {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-pos");
  await openTill(page());

  await afterPost("auto");
  const first = await sell();
  await expect.poll(() => cart().getByTestId("pos-receipt-queued").getAttribute("data-job"), slow).toMatch(/^\d+$/);
  const [job] = await receiptsOf(first);
  expect(job).toMatchObject({ kind: "Receipt", printerId: printer });
  expect(String(await cart().getByTestId("pos-receipt-queued").getAttribute("data-job"))).toBe(String(job.id));
  expect(job.payload).toContain("=== RECEIPT ===");
  expect(job.payload).toContain("شاي أخضر");

  await afterPost("silent");
  const second = await sell();
  await expect.poll(() => cart().getByTestId("pos-receipt").getAttribute("data-invoice"), slow).not.toBe(null);
  // Nothing is queued, however long one waits for it.
  await page().waitForTimeout(1500);
  expect(await receiptsOf(second)).toHaveLength(0);
  expect(await cart().getByTestId("pos-receipt-queued").count()).toBe(0);
  // The last sale's receipt printed again on demand.
  await cart().getByTestId("pos-receipt-print").click();
  await expect.poll(async () => (await receiptsOf(second)).length, slow).toBe(1);

  await afterPost("ask");
  const third = await sell();
  await cart().getByTestId("pos-receipt-ask").waitFor(slow);
  expect(await receiptsOf(third)).toHaveLength(0);
  await cart().getByTestId("pos-receipt-yes").click();
  await expect.poll(async () => (await receiptsOf(third)).length, slow).toBe(1);
  expect(await receiptsOf(first)).toHaveLength(1);
}, 120_000);
