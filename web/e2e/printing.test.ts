// The printing screens against the real server: a print type and a printer
// linked to it made on their screens; a receipt of a posted invoice queued;
// with the agent on in browser mode the queue screen claims it, prints it
// into a recording print window (one block per copy, badge "RECEIPT") and
// reports it, and the counters show it printed; a failed job retried from
// the list is queued again.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry, MANAGER } from "./support";
import { placeManagerInBranch, seedCalls, seedPostedDeliverySale, setRestaurantActivity } from "./seed";

// Two receipts of the posted invoice queued by the manager before the
// browser signs in (a later sign-in of the same user would end the
// browser's session), for the printer the first test makes (id 1 in the
// fresh installation; the queue takes the id as given); the second is
// then set "Failed" by hand.
let printedJob = 0;
let failedJob = 0;
const suite = staffedSuite({ menus: ["print-type-list", "printer-list", "print-queue"], tokens: ["ops.print"] }, async ({ api, server, install }) => {
  const sale = await seedPostedDeliverySale(api);
  await placeManagerInBranch(api, sale.branch);
  await setRestaurantActivity(api);
  const { send, id } = seedCalls(await apiSession(server, install, MANAGER.username, MANAGER.password));
  printedJob = id(await send("/v1/pos/print-queue/receipt", { salesInvoiceId: sale.invoice, printerId: 1, copies: 2 }));
  failedJob = id(await send("/v1/pos/print-queue/receipt", { salesInvoiceId: sale.invoice, printerId: 1 }));
  await send(`/v1/pos/print-queue/${failedJob}/status`, { status: "Failed", errorTxt: "paper out" });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);
const field = (scope: Locator, name: string) => scope.locator(`[name="${name}"]`);
const DEVICES = ["system", "system-devices"];
const TYPE = "إيصال الكاشير";
const PRINTER = "طابعة الكاشير";

it("makes a print type and a printer linked to it", async () => {
  await chooseMenuEntry(page(), DEVICES, "print-type-list");
  const types = screenOf("print-type-list");
  await types.getByTestId("list-new").click();
  let editor = types.getByTestId("list-editor");
  await expect.poll(() => field(editor, "code").inputValue(), slow).toBe("PT-001");
  await field(editor, "txt").fill(TYPE);
  await field(editor, "category").selectOption("كاشير / إيصال (Receipt)");
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await types.locator("[data-testid=list-table] tbody tr", { hasText: TYPE }).waitFor(slow);

  await chooseMenuEntry(page(), DEVICES, "printer-list");
  const printers = screenOf("printer-list");
  await printers.getByTestId("list-new").click();
  editor = printers.getByTestId("list-editor");
  await expect.poll(() => field(editor, "code").inputValue(), slow).toBe("PRN-001");
  await field(editor, "txt").fill(PRINTER);
  await field(editor, "connectionType").selectOption("USB");
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  const row = printers.locator("[data-testid=list-table] tbody tr", { hasText: PRINTER });
  await row.waitFor(slow);
  await row.dblclick();
  editor = printers.getByTestId("list-editor");
  await editor.getByTestId("editor-tab-printTypes").click();
  const tab = editor.getByTestId("printer-print-types");
  await tab.getByTestId("printer-print-types-new").click();
  const form = tab.getByTestId("printer-print-types-form");
  await field(form, "printTypeIdSearch").fill("إيصال");
  await form.getByTestId("picker-printTypeId-list").getByRole("button", { name: TYPE }).click();
  await form.getByTestId("printer-print-types-save").click();
  await form.waitFor({ state: "detached", ...slow });
  await tab.locator("[data-testid=printer-print-types-table] tbody tr", { hasText: TYPE }).waitFor(slow);
});

it("prints a queued receipt through the browser agent and counts it printed", async () => {
  const job = printedJob;
  // The print window records the page written to it.
  await page().evaluate(() => {
    const w = window as unknown as { printed: string[] };
    w.printed = [];
    window.open = (() => {
      let html = "";
      return { document: { open() {}, write: (h: string) => (html += h), close() {} }, print: () => w.printed.push(html), close() {} };
    }) as unknown as typeof window.open;
  });
  await chooseMenuEntry(page(), ["organization", "operations-fnb"], "print-queue");
  const queue = screenOf("print-queue");
  await field(queue, "pendingOnly").uncheck();
  await queue.locator(`[data-testid=queue-job][data-id="${job}"]`).waitFor(slow);
  await queue.getByTestId("queue-agent-on").check();
  await expect.poll(() => queue.locator(`[data-testid=queue-job][data-id="${job}"]`).getAttribute("data-status"), slow).toBe("Printed");
  const printed = await page().evaluate(() => (window as unknown as { printed: string[] }).printed);
  expect(printed).toHaveLength(1);
  const blocks = printed[0].split('<section class="print-block">').slice(1);
  expect(blocks).toHaveLength(2);
  for (const b of blocks) {
    expect(b).toContain('<span class="badge">RECEIPT</span>');
    expect(b).toContain("=== RECEIPT ===");
  }
  await expect.poll(() => queue.getByTestId("queue-sum-printed").textContent(), slow).toBe("1");
  await queue.getByTestId("queue-agent-on").uncheck();
});

it("queues a failed job again from the list", async () => {
  const job = failedJob;
  const queue = screenOf("print-queue");
  await queue.getByTestId("queue-refresh").click();
  const row = queue.locator(`[data-testid=queue-job][data-id="${job}"]`);
  await expect.poll(() => row.getAttribute("data-status"), slow).toBe("Failed");
  await row.getByTestId("queue-retry").click();
  await expect.poll(() => row.getAttribute("data-status"), slow).toBe("Queued");
});
