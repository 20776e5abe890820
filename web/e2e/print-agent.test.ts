// The print queue screen as this device's print agent, against the real
// server: jobs are receipts queued through the print routes, the print
// window is a recorder that keeps the page written to it, and every claim
// and report the screen sends is read off the wire.
import { beforeAll, expect, it } from "vitest";
import type { Page, Request } from "playwright-core";
import { staffedSuite } from "./staffed";
import { framePrints, recordFramePrints } from "./printFrames";
import { apiSession, ApiCall, chooseMenuEntry, grantMenus, STAFF_ROLE } from "./support";
import { placeManagerInBranch, seedCalls, seedPostedDeliverySale, setRestaurantActivity } from "./seed";
import { ar } from "../src/i18n/messages";

// The clerk, placed in the manager's branch, queues the jobs and plays the
// other agent. The browser's role starts without the print right.
let clerk: ApiCall;
let invoice = 0;
let printer = 0;
const suite = staffedSuite({ menus: ["print-queue", "about-version"] }, async ({ api, server, install }) => {
  const sale = await seedPostedDeliverySale(api);
  invoice = sale.invoice;
  await placeManagerInBranch(api, sale.branch);
  await setRestaurantActivity(api);
  const { send, id } = seedCalls(api);
  const departmentId = id(await send("/v1/departments", { txt: "الطباعة" }));
  const employeeId = id(await send("/v1/accounts", { type: 0, txt: "موظف الطباعة" }));
  // A branch name with markup: the receipt prints it as text.
  const branch = ((await send(`/v1/branches/${sale.branch}`)) as { item: Record<string, unknown> }).item;
  await send(`/v1/branches/${sale.branch}`, { ...branch, txt: "الفرع <b>الرئيسي</b>" }, "PUT");
  // The change of the clerk's own user ends its session: it signs in again.
  await send("/v1/users/2", { username: "clerk", roleId: 2, branchId: sale.branch, departmentId, employeeId }, "PUT");
  clerk = await apiSession(server, install, "clerk", "clerk-pass");
  printer = id(await seedCalls(clerk).send("/v1/printers", { txt: "طابعة الكاشير", connectionType: "USB", branchId: sale.branch, isActive: true }));
});

const slow = { timeout: 15000 };
let page: Page;
const claims: Record<string, unknown>[] = [];
const reports: { id: number; body: Record<string, unknown> }[] = [];
let listLoads = 0;

beforeAll(() => {
  page = suite.page;
  page.on("request", (r: Request) => {
    const path = new URL(r.url()).pathname;
    if (r.method() === "POST" && path.endsWith("/v1/pos/print-queue/claim")) claims.push(r.postDataJSON());
    const done = /\/v1\/pos\/print-queue\/(\d+)\/complete$/.exec(path);
    if (r.method() === "POST" && done) reports.push({ id: Number(done[1]), body: r.postDataJSON() });
    if (r.method() === "GET" && path.endsWith("/v1/pos/print-queue")) listLoads++;
  });
});

const queued = async (copies = 1): Promise<number> => {
  const { send, id } = seedCalls(clerk);
  return id(await send("/v1/pos/print-queue/receipt", { salesInvoiceId: invoice, printerId: printer, copies }));
};
const clerkSend = (path: string, body: unknown = {}) => seedCalls(clerk).send(path, body);
const screen = () => page.locator('[data-testid=screen][data-screen="print-queue"]');
const settle = (ms: number) => page.waitForTimeout(ms);

interface Printed {
  features: string;
  html: string;
  prints: number;
}

// The print window as a recorder; with blocked, no window opens and no
// frame can be made.
async function recordPrints(blocked = false): Promise<void> {
  await page.evaluate((blocked) => {
    const w = window as unknown as { printed: Printed[] };
    w.printed = [];
    window.open = ((_url?: string, _name?: string, features?: string) => {
      if (blocked) return null;
      const rec = { features: features ?? "", html: "", prints: 0 };
      w.printed.push(rec);
      return { document: { open() {}, write: (h: string) => (rec.html += h), close() {} }, print: () => rec.prints++, close() {} };
    }) as typeof window.open;
    if (blocked) {
      const make = document.createElement.bind(document);
      document.createElement = ((tag: string, o?: ElementCreationOptions) => {
        if (tag.toLowerCase() === "iframe") throw new Error("no frames here");
        return make(tag, o);
      }) as typeof document.createElement;
    }
  }, blocked);
}
const printed = () => page.evaluate(() => (window as unknown as { printed: Printed[] }).printed);

// The agent's settings of this device, as the settings screen keeps them.
async function agentSettings(patch: Record<string, unknown>): Promise<void> {
  await page.evaluate((patch) => {
    const key = `qorvan.systemSettings.${localStorage.getItem("qorvan.deviceId")}`;
    localStorage.setItem(key, JSON.stringify({ ...JSON.parse(localStorage.getItem(key) ?? "{}"), ...patch }));
  }, patch);
}
const storedSettings = () =>
  page.evaluate(() => ({
    device: localStorage.getItem("qorvan.deviceId"),
    settings: JSON.parse(localStorage.getItem(`qorvan.systemSettings.${localStorage.getItem("qorvan.deviceId")}`) ?? "{}") as Record<string, unknown>,
  }));

// The queue screen opened afresh from the menu (its agent starts with it).
async function openQueue(): Promise<void> {
  const about = page.locator('[data-testid=screen][data-screen="about-version"] [data-testid=about-product]');
  if ((await about.count()) === 0) {
    await chooseMenuEntry(page, ["system", "system-about"], "about-version");
    await about.waitFor(slow);
  }
  await chooseMenuEntry(page, ["organization", "operations-fnb"], "print-queue");
  await screen().getByTestId("queue-summary").waitFor(slow);
}

let untouched = 0;
it("stays read-only without the print right: nothing is claimed", async () => {
  await agentSettings({ posPrintAgentEnabled: true, posPrintAgentMode: "browser", posPrintQueueRefreshSeconds: 1 });
  untouched = await queued();
  // The menu hides the entry without the right; another screen's hand-off opens it.
  await page.getByTestId("menu-group-system").waitFor(slow);
  await settle(1500);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("qorvan:open-entry", { detail: { entry: "print-queue" } })));
  await expect.poll(() => screen().getByTestId("queue-read-only").textContent(), slow).toBe(ar["ops.readOnly"]);
  expect(await screen().getByTestId("queue-agent-on").isDisabled()).toBe(true);
  await settle(2500);
  expect(claims).toEqual([]);
});

it("claims three at a time, prints every copy of a job in one run and reports each job once", async () => {
  // The page of the last case runs its agent on a one-second timer: it is
  // switched off and reloaded before the right is granted, else it would
  // learn the right from the next reply and claim on its own.
  await agentSettings({ posPrintAgentEnabled: false, posPrintAgentId: "", posPrintQueueRefreshSeconds: 0 });
  await page.reload();
  await page.getByTestId("frame").waitFor(slow);
  await grantMenus(clerk, STAFF_ROLE, ["print-queue", "about-version"], ["ops.print"]);
  await page.reload();
  await page.getByTestId("frame").waitFor(slow);
  await clerkSend(`/v1/pos/print-queue/${untouched}/status`, { status: "Cancelled" });
  const three = await queued(3);
  const one = await queued(1);
  await recordPrints();
  await openQueue();
  await screen().locator(`[data-testid=queue-job][data-id="${three}"]`).waitFor(slow);
  const loadsBefore = listLoads;

  // Switched on with no agent id: stored as the device's, and the cycle runs.
  await screen().getByTestId("queue-agent-on").check();
  await screen().getByTestId("queue-empty").waitFor(slow);
  const { device, settings } = await storedSettings();
  expect(settings.posPrintAgentEnabled).toBe(true);
  expect(settings.posPrintAgentId).toBe(device);
  // A second start of the cycle (the screen drawn again while the access
  // reloads on a slow machine) claims nothing more; each job still prints once.
  expect(claims.length).toBeGreaterThanOrEqual(1);
  expect(claims).toEqual(claims.map(() => ({ agentId: device, limit: 3 })));
  const claimsAfterCycle = claims.length;
  expect(reports).toEqual([
    { id: three, body: { agentId: device, ok: true } },
    { id: one, body: { agentId: device, ok: true } },
  ]);
  expect(listLoads).toBeGreaterThan(loadsBefore);

  const pages = await printed();
  expect(pages.map((p) => [p.features, p.prints])).toEqual([
    ["noopener,noreferrer,width=480,height=640", 1],
    ["noopener,noreferrer,width=480,height=640", 1],
  ]);
  const blocks = pages[0].html.split('<section class="print-block">').slice(1);
  expect(blocks).toHaveLength(3);
  expect(pages[0].html.match(/<hr class="copy-cut">/g)).toHaveLength(2);
  for (const b of blocks) {
    expect(b).toContain('<span class="badge">RECEIPT</span>');
    expect(b).toContain("Branch: الفرع &lt;b&gt;الرئيسي&lt;/b&gt;");
  }
  expect(pages[0].html).not.toContain("<b>");
  expect(pages[0].html).toContain("size:80mm auto");
  expect(pages[0].html).toContain("font-family:Cairo");
  expect(pages[0].html).toContain("font-size:13px");
  expect(pages[1].html.split('<section class="print-block">')).toHaveLength(2);
  await expect.poll(() => screen().getByTestId("queue-sum-printed").textContent(), slow).toBe("2");

  // Refresh 0: that one cycle, no timer.
  const next = await queued();
  await settle(3000);
  expect(claims).toHaveLength(claimsAfterCycle);
  await clerkSend(`/v1/pos/print-queue/${next}/status`, { status: "Cancelled" });
});

it("skips the ticks that fall while the page is hidden", async () => {
  await agentSettings({ posPrintQueueRefreshSeconds: 1 });
  await openQueue();
  await expect.poll(() => claims.length, slow).toBeGreaterThanOrEqual(2);
  await page.evaluate(() => Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" }));
  await settle(500);
  const hidden = [claims.length, listLoads];
  await settle(3000);
  expect([claims.length, listLoads]).toEqual(hidden);
  await page.evaluate(() => Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" }));
  await expect.poll(() => claims.length, slow).toBeGreaterThan(hidden[0]);
  await agentSettings({ posPrintQueueRefreshSeconds: 0 });
  // Closed, so that its timer stops.
  await chooseMenuEntry(page, ["system", "system-about"], "about-version");
});

it("reports a failure when the success report finds the lease lost, and ends the cycle when that is refused too", async () => {
  const lost = await queued();
  const left = await queued();
  await recordPrints();
  let stolen = false;
  await page.route(/\/v1\/pos\/print-queue\/\d+\/complete$/, async (route) => {
    // Another agent takes the job between the print and its report.
    if (!stolen) {
      stolen = true;
      await clerkSend(`/v1/pos/print-queue/${lost}/retry`);
      await clerkSend("/v1/pos/print-queue/claim", { agentId: "other-agent", limit: 1 });
    }
    await route.continue();
  });
  const from = reports.length;
  await openQueue();
  await expect.poll(() => screen().getByTestId("list-error").textContent(), slow).toContain(ar["printQueue.leaseLost"]);
  await page.unroute(/\/v1\/pos\/print-queue\/\d+\/complete$/);
  const device = (await storedSettings()).device;
  expect(reports.slice(from)).toEqual([
    { id: lost, body: { agentId: device, ok: true } },
    { id: lost, body: { agentId: device, ok: false, errorTxt: "leaseLost" } },
  ]);
  // The second job of the cycle was not printed and stays leased.
  expect(await printed()).toHaveLength(1);
  const rows = (await seedCalls(clerk).send("/v1/pos/print-queue?status=Printing")) as { items?: { id: number }[] };
  expect((rows.items ?? []).map((r) => r.id).sort()).toEqual([lost, left].sort());
  for (const id of [lost, left]) await clerkSend(`/v1/pos/print-queue/${id}/status`, { status: "Cancelled" });
});

it("only lists in external mode; cancel and retry ask the server and reload", async () => {
  await agentSettings({ posPrintAgentMode: "external" });
  const job = await queued();
  const from = claims.length;
  await openQueue();
  const row = screen().locator(`[data-testid=queue-job][data-id="${job}"]`);
  await row.waitFor(slow);
  expect(await screen().locator("[name=agentMode]").inputValue()).toBe("external");
  await settle(2000);
  expect(claims.length).toBe(from);

  await row.getByTestId("queue-cancel").click();
  await expect.poll(() => screen().getByTestId("queue-done").textContent(), slow).toBe(ar["printQueue.cancelled"]);
  await row.waitFor({ state: "detached", ...slow });
  await screen().locator("[name=pendingOnly]").uncheck();
  await expect.poll(() => row.getAttribute("data-status"), slow).toBe("Cancelled");
  await row.getByTestId("queue-retry").click();
  await expect.poll(() => screen().getByTestId("queue-done").textContent(), slow).toBe(ar["toast.updated"]);
  await expect.poll(() => row.getAttribute("data-status"), slow).toBe("Queued");
  await clerkSend(`/v1/pos/print-queue/${job}/status`, { status: "Cancelled" });
});

it("prints in a hidden frame of the page when no window opens, and removes the frame", async () => {
  await agentSettings({ posPrintAgentMode: "browser" });
  const job = await queued();
  await recordFramePrints(page, true);
  const from = reports.length;
  await openQueue();
  await expect.poll(() => reports.length, slow).toBe(from + 1);
  const device = (await storedSettings()).device;
  expect(reports[from]).toEqual({ id: job, body: { agentId: device, ok: true } });
  const prints = await framePrints(page);
  expect(prints).toHaveLength(1);
  expect(prints[0]).toContain('<span class="badge">RECEIPT</span>');
  await expect.poll(() => page.locator("iframe[data-testid=print-frame]").count(), slow).toBe(0);
});

it("fails a job with printWindowBlocked when neither a window nor a frame can print it", async () => {
  const job = await queued();
  await recordPrints(true);
  const from = reports.length;
  await openQueue();
  await expect.poll(() => reports.length, slow).toBe(from + 1);
  const device = (await storedSettings()).device;
  expect(reports[from]).toEqual({ id: job, body: { agentId: device, ok: false, errorTxt: "printWindowBlocked" } });
  await expect.poll(() => screen().getByTestId("list-error").textContent(), slow).toContain(ar["printQueue.windowBlocked"]);
  await expect.poll(() => screen().locator(`[data-testid=queue-job][data-id="${job}"] [data-testid=queue-job-error]`).textContent(), slow).toBe(ar["printQueue.windowBlocked"]);
});

it("prints a document job's page in its frame without running a script of it", async () => {
  // A page of its own: the case before left frames unmakeable.
  await page.reload();
  await page.getByTestId("home-screen").waitFor(slow);
  await agentSettings({ posPrintAgentMode: "browser" });
  const html = '<p>فاتورة</p><script>window.parent.ran = "script"</script><img src="x" onerror="window.parent.ran = \'handler\'">';
  const job = Number(((await clerkSend("/v1/pos/print-queue/document", { printerId: printer, title: "SI-1", html, paperSize: "A5" })) as { item: { id: number } }).item.id);
  await recordFramePrints(page, true);
  const from = reports.length;
  await openQueue();
  await expect.poll(() => reports.length, slow).toBe(from + 1);
  expect(reports[from].id).toBe(job);
  const prints = await framePrints(page);
  expect(prints).toHaveLength(1);
  expect(prints[0]).toContain("<p>فاتورة</p>");
  await settle(500);
  expect(await page.evaluate(() => (window as unknown as { ran?: string }).ran)).toBeUndefined();
});
