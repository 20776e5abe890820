// The ledger report screens against the real server: posted journals over
// two months give the trial balance, the statements of a base and a dollar
// card and the dollar balances; open invoices written straight into the
// database (their screens come later) give the two agings.
import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { apiSession, Browser, closeAll, freePort, Installation, openBrowser, Server, signedInPage, startPreview } from "./support";
import { ar } from "../src/i18n/messages";

let install: Installation;
let server: Server;
let web: { url: string; server: PreviewServer };
let browser: Browser;
let page: Page;
let api: Awaited<ReturnType<typeof apiSession>>;

async function call(path: string, body?: unknown): Promise<Record<string, unknown>> {
  const res = await api(path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  const reply = (await res.json()) as Record<string, unknown>;
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
  return reply;
}
const idOf = (reply: Record<string, unknown>) => Number((reply.item as { id?: number } | undefined)?.id ?? reply.id);

async function postedJournal(branchId: number, docDate: string, notes: string, lines: [number, number, number][], currency?: { currencyId: number; exchangeRate: number }) {
  const id = idOf(
    await call("/v1/journals", {
      docDate,
      branchId,
      notes,
      ...(currency ?? {}),
      lines: lines.map(([accountCardId, docDebit, docCredit], i) => ({ accountCardId, docDebit, docCredit, notes: "", sortOrder: i + 1 })),
    }),
  );
  await call(`/v1/journals/${id}/post`, {});
}

// Invoices of the purchase and sales documents, reduced to the columns the
// agings read, dated relative to today.
function writeInvoices(vendor: number, customer: number) {
  // The purchase module makes its table when the agings first read it; the
  // sales one may not be there yet.
  const sql = `SET TERM ^ ;
EXECUTE BLOCK AS BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'purchaseInvoice')) THEN
    EXECUTE STATEMENT 'CREATE TABLE "purchaseInvoice" ("purchaseInvoiceId" INTEGER NOT NULL PRIMARY KEY, "purchaseInvoiceVendorId" INTEGER,
  "purchaseInvoiceDate" TIMESTAMP, "purchaseInvoiceDueDate" TIMESTAMP, "purchaseInvoiceTotal" DECIMAL(18,6),
  "purchaseInvoiceStatus" VARCHAR(20), "purchaseInvoiceIsDeleted" BOOLEAN)';
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'salesInvoice')) THEN
    EXECUTE STATEMENT 'CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER NOT NULL PRIMARY KEY, "salesInvoiceCustomerId" INTEGER,
  "salesInvoiceDate" TIMESTAMP, "salesInvoiceCreditTotal" DECIMAL(18,6), "salesInvoiceStatus" VARCHAR(20), "salesInvoiceIsDeleted" BOOLEAN)';
END^
SET TERM ; ^
COMMIT;
${[
  [1, "DATEADD(-200 DAY TO CURRENT_TIMESTAMP)", "DATEADD(10 DAY TO CURRENT_TIMESTAMP)", 1000, "Posted"],
  [2, "DATEADD(-45 DAY TO CURRENT_TIMESTAMP)", "NULL", 250, "Posted"],
  [3, "DATEADD(-45 DAY TO CURRENT_TIMESTAMP)", "NULL", 999, "Draft"],
]
  .map(
    ([id, date, due, total, status]) =>
      `INSERT INTO "purchaseInvoice" ("purchaseInvoiceId", "purchaseInvoiceVendorId", "purchaseInvoiceDate", "purchaseInvoiceDueDate", "purchaseInvoiceTotal", "purchaseInvoiceStatus", "purchaseInvoiceIsDeleted") VALUES (${id}, ${vendor}, ${date}, ${due}, ${total}, '${status}', FALSE);`,
  )
  .join("\n")}
${[
  [1, -10, 200],
  [2, -100, 300.5],
  [3, -5, 0],
]
  .map(
    ([id, days, credit]) =>
      `INSERT INTO "salesInvoice" ("salesInvoiceId", "salesInvoiceCustomerId", "salesInvoiceDate", "salesInvoiceCreditTotal", "salesInvoiceStatus", "salesInvoiceIsDeleted") VALUES (${id}, ${customer}, DATEADD(${days} DAY TO CURRENT_TIMESTAMP), ${credit}, 'Posted', FALSE);`,
  )
  .join("\n")}
COMMIT;
`;
  // The server is stopped: the embedded engine opens the file alone.
  execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], { input: sql, stdio: ["pipe", "ignore", "pipe"] });
}

let cash = 0;
let dollarCard = 0;

beforeAll(async () => {
  install = new Installation();
  install.createStaffedPair([
    { username: "manager", password: "manager-pass", role: "Administrator" },
    { username: "clerk", password: "clerk-pass", role: "Administrator" },
  ]);
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  server = new Server(install, await freePort());
  await server.start();
  api = await apiSession(server, install, "clerk", "clerk-pass");

  const riyal = idOf(await call("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const dollar = idOf(await call("/v1/currencies", { txt: "دولار", txt2: "USD", value: 3.75 }));
  const branch = idOf(await call("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: riyal }));
  const cards = (await call("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items as { id: number; code: string }[];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  cash = card("111");
  const capital = card("31");
  const retained = card("32");
  dollarCard = idOf(await call("/v1/account-cards", { code: "119", txt: "صندوق الدولار", type: "detail", mainParentId: card("11"), currencyId: dollar, isActive: true }));

  await postedJournal(branch, "2026-01-10", "رأس المال", [
    [cash, 1000, 0],
    [capital, 0, 1000],
  ]);
  await postedJournal(branch, "2026-02-15", "مصروف", [
    [retained, 300, 0],
    [cash, 0, 300],
  ]);
  await postedJournal(branch, "2026-02-20", "إيراد", [
    [cash, 50, 0],
    [retained, 0, 50],
  ]);
  await postedJournal(
    branch,
    "2026-02-10",
    "إيداع دولار",
    [
      [dollarCard, 100, 0],
      [capital, 0, 100],
    ],
    { currencyId: dollar, exchangeRate: 3.75 },
  );
  const vendor = idOf(await call("/v1/accounts", { type: 1, code: "V-1", txt: "مورد الأمل" }));
  const customer = idOf(await call("/v1/accounts", { type: 2, code: "C-1", txt: "عميل الوفاء" }));

  await server.stop();
  writeInvoices(vendor, customer);
  await server.start();

  web = await startPreview();
  browser = await openBrowser(server.port);
  page = await signedInPage(browser, web.url, "manager", "manager-pass");
}, 60_000);

afterAll(() => closeAll({ browser, web, server, install }));

async function openReport(entry: string): Promise<Locator> {
  for (const g of ["reports", "reports-accounting"]) {
    const group = page.getByTestId(`menu-group-${g}`).locator("> button");
    if ((await group.getAttribute("aria-expanded")) !== "true") await group.click();
  }
  await page.getByTestId(`menu-entry-${entry}`).click();
  const screen = page.locator(`[data-testid=screen][data-screen="${entry}"]`);
  await screen.getByTestId("report-run").waitFor();
  return screen;
}

async function run(screen: Locator, filters: Record<string, string> = {}) {
  for (const [name, value] of Object.entries(filters)) {
    const input = screen.locator(`form[role=search] [name="${name}"]`);
    if ((await input.evaluate((e) => e.tagName)) === "SELECT") await input.selectOption({ label: value });
    else await input.fill(value);
  }
  const before = Number(await screen.locator("section[data-run]").getAttribute("data-run"));
  await screen.getByTestId("report-run").click();
  await expect.poll(() => screen.locator("section[data-run]").getAttribute("data-run")).toBe(String(before + 1));
  await expect.poll(() => screen.locator("section[data-run]").getAttribute("data-loading")).toBe("false");
}

// The cells of a row (or of the totals) by column key.
async function cells(row: Locator, keys: string[]): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const k of keys) out[k] = ((await row.locator(`td[data-key="${k}"]`).textContent()) ?? "").trim();
  return out;
}
const rowOf = (screen: Locator, text: string) => screen.locator("[data-testid=report-table] tbody tr", { hasText: text });
const totals = (screen: Locator) => screen.locator("[data-testid=report-totals] tr");
const DR = ar["report.side.debit"];
const CR = ar["report.side.credit"];

it("shows the trial balance of February with January as its opening, sorted by closing size", async () => {
  const screen = await openReport("trial-balance");
  expect(await screen.getByTestId("report-not-run").textContent()).toBe(ar["report.notRun"]);
  await run(screen, { from: "2026-02-01", to: "2026-02-28" });
  const cols = ["openingDebit", "openingCredit", "periodDebit", "periodCredit", "closingDebit", "closingCredit"];
  expect(await screen.locator("[data-testid=report-table] tbody tr").count()).toBe(4);
  expect(await cells(rowOf(screen, "النقدية بالصندوق"), cols)).toEqual({
    openingDebit: "1000.00",
    openingCredit: "0.00",
    periodDebit: "50.00",
    periodCredit: "300.00",
    closingDebit: "750.00",
    closingCredit: "0.00",
  });
  expect(await cells(rowOf(screen, "رأس المال"), cols)).toEqual({
    openingDebit: "0.00",
    openingCredit: "1000.00",
    periodDebit: "0.00",
    periodCredit: "375.00",
    closingDebit: "0.00",
    closingCredit: "1375.00",
  });
  expect(await cells(rowOf(screen, "صندوق الدولار"), ["periodDebit", "closingDebit"])).toEqual({ periodDebit: "375.00", closingDebit: "375.00" });
  expect(await cells(totals(screen), cols)).toEqual({
    openingDebit: "1000.00",
    openingCredit: "1000.00",
    periodDebit: "725.00",
    periodCredit: "725.00",
    closingDebit: "1375.00",
    closingCredit: "1375.00",
  });
  expect(await screen.getByTestId("report-page").textContent()).toContain(`${ar["report.accountCount"]}: 4`);

  // The closing column sorts by size, whichever side; again for largest first.
  const codes = () => screen.locator("[data-testid=report-table] tbody td[data-key=accountCardCode]").allTextContents();
  expect(await codes()).toEqual(["111", "119", "31", "32"]);
  await screen.locator("th[data-key=closingDebit] button").click();
  await expect.poll(codes).toEqual(["32", "119", "111", "31"]);
  await screen.locator("th[data-key=closingDebit] button").click();
  await expect.poll(codes).toEqual(["31", "111", "119", "32"]);
});

it("shows a card's statement with its opening, running and closing balances, and a dollar card's own figures", async () => {
  const screen = await openReport("account-statement");
  await screen.getByTestId("report-run").click();
  expect(await screen.locator("[data-testid=list-error] span").textContent()).toBe(ar["report.err.accountCardRequired"]);

  const picker = screen.getByTestId("report-account");
  await picker.locator("input[type=search]").fill("النقدية");
  await picker.getByTestId("report-account-list").getByRole("button", { name: "111 - النقدية بالصندوق" }).click();
  expect(await picker.getByTestId("report-account-value").getAttribute("data-id")).toBe(String(cash));
  await run(screen, { from: "2026-02-01", to: "2026-02-28" });
  expect(await screen.getByTestId("list-error").count()).toBe(0);
  expect(await screen.getByTestId("statement-opening").textContent()).toBe(`1000.00 ${DR}`);
  expect(await screen.getByTestId("statement-closing").textContent()).toBe(`750.00 ${DR}`);
  const lines = screen.locator("[data-testid=report-table] tbody tr");
  expect(await lines.count()).toBe(2);
  expect(await cells(lines.nth(0), ["docDate", "notes", "debit", "credit", "balance"])).toEqual({ docDate: "2026-02-15", notes: "مصروف", debit: "0.00", credit: "300.00", balance: `700.00 ${DR}` });
  expect(await cells(lines.nth(1), ["docDate", "notes", "debit", "credit", "balance"])).toEqual({ docDate: "2026-02-20", notes: "إيراد", debit: "50.00", credit: "0.00", balance: `750.00 ${DR}` });
  expect(await cells(totals(screen), ["debit", "credit", "balance"])).toEqual({ debit: "50.00", credit: "300.00", balance: `750.00 ${DR}` });
  expect(await screen.locator("th[data-key=foreignBalance]").count()).toBe(0);

  // A card kept in dollars shows the dollar figures beside the base ones.
  await picker.getByRole("button", { name: ar["picker.find"] }).click();
  await picker.locator("input[type=search]").fill("الدولار");
  await picker.getByTestId("report-account-list").getByRole("button", { name: "119 - صندوق الدولار" }).click();
  await run(screen);
  expect(await screen.getByTestId("statement-currency").textContent()).toBe("دولار");
  expect(await cells(lines.nth(0), ["debit", "balance", "foreignDebit", "foreignBalance"])).toEqual({ debit: "375.00", balance: `375.00 ${DR}`, foreignDebit: "100.00", foreignBalance: `100.00 ${DR}` });
  expect(await screen.getByTestId("statement-closing-foreign").textContent()).toBe(`100.00 ${DR}`);
});

it("lists the balances of cards kept in a foreign currency", async () => {
  const screen = await openReport("foreign-currency-balances");
  await run(screen, { currencyId: "دولار", branchId: "BR-1 - الفرع الرئيسي" });
  expect(await screen.locator("[data-testid=report-table] tbody tr").count()).toBe(1);
  expect(await cells(rowOf(screen, "صندوق الدولار"), ["accountCardCode", "currencyTxt", "baseBalance", "foreignBalance"])).toEqual({
    accountCardCode: "119",
    currencyTxt: "دولار",
    baseBalance: `375.00 ${DR}`,
    foreignBalance: `100.00 ${DR}`,
  });
  // January holds no dollar line.
  await run(screen, { from: "2026-01-01", to: "2026-01-31" });
  await screen.getByTestId("report-empty").waitFor();
});

it("ages the open invoices of vendors and customers in day buckets", async () => {
  const buckets = ["current", "days1To30", "days31To60", "days61To90", "daysOver90", "totalOpen"];
  const ap = await openReport("report-ap-aging");
  await run(ap);
  expect(await ap.locator("[data-testid=report-table] tbody tr").count()).toBe(1);
  expect(await cells(rowOf(ap, "مورد الأمل"), ["vendorCode", ...buckets])).toEqual({
    vendorCode: "V-1",
    current: "1000.00",
    days1To30: "0.00",
    days31To60: "250.00",
    days61To90: "0.00",
    daysOver90: "0.00",
    totalOpen: "1250.00",
  });
  expect(await cells(totals(ap), ["totalOpen"])).toEqual({ totalOpen: "1250.00" });
  expect(await ap.getByTestId("aging-as-of").textContent()).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/);

  const arScreen = await openReport("report-aging");
  await run(arScreen, { search: "الوفاء" });
  expect(await cells(rowOf(arScreen, "عميل الوفاء"), ["customerCode", ...buckets])).toEqual({
    customerCode: "C-1",
    current: "0.00",
    days1To30: "200.00",
    days31To60: "0.00",
    days61To90: "0.00",
    daysOver90: "300.50",
    totalOpen: "500.50",
  });
  await run(arScreen, { search: "لا أحد" });
  await arScreen.getByTestId("report-empty").waitFor();
  expect(await cells(totals(arScreen), ["totalOpen"])).toEqual({ totalOpen: "0.00" });
});
