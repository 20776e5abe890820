// The ledger report screens against the real server: posted journals over
// two months give the trial balance, the statements of a base and a dollar
// card and the dollar balances; open invoices written straight into the
// database (their screens come later) give the two agings.
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { ApiCall, chooseMenuEntry, Installation } from "./support";
import { ar } from "../src/i18n/messages";

// The clerk's calls while the suite seeds.
let api: ApiCall;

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

// A table the server may already keep (it makes the sales invoices' own),
// made with only the columns the agings read when it is missing.
const tableIfMissing = (name: string, columns: string) => `EXECUTE BLOCK AS BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '${name}')) THEN
    EXECUTE STATEMENT 'CREATE TABLE "${name}" (${columns})';
END^`;

// Invoices of the purchase and sales documents, dated relative to today.
function writeInvoices(install: Installation, vendor: number, customer: number) {
  const purchase = `INSERT INTO "purchaseInvoice" ("purchaseInvoiceId", "purchaseInvoiceVendorId", "purchaseInvoiceDate", "purchaseInvoiceDueDate", "purchaseInvoiceTotal", "purchaseInvoiceStatus", "purchaseInvoiceIsDeleted") VALUES`;
  const sales = `INSERT INTO "salesInvoice" ("salesInvoiceId", "salesInvoiceCustomerId", "salesInvoiceDate", "salesInvoiceCreditTotal", "salesInvoiceStatus", "salesInvoiceIsDeleted") VALUES`;
  const sql = `SET TERM ^;
${tableIfMissing(
  "purchaseInvoice",
  `"purchaseInvoiceId" INTEGER NOT NULL PRIMARY KEY, "purchaseInvoiceVendorId" INTEGER,
  "purchaseInvoiceDate" TIMESTAMP, "purchaseInvoiceDueDate" TIMESTAMP, "purchaseInvoiceTotal" DECIMAL(18,6),
  "purchaseInvoiceStatus" VARCHAR(20), "purchaseInvoiceIsDeleted" BOOLEAN`,
)}
${tableIfMissing(
  "salesInvoice",
  `"salesInvoiceId" INTEGER NOT NULL PRIMARY KEY, "salesInvoiceCustomerId" INTEGER,
  "salesInvoiceDate" TIMESTAMP, "salesInvoiceCreditTotal" DECIMAL(18,6), "salesInvoiceStatus" VARCHAR(20), "salesInvoiceIsDeleted" BOOLEAN`,
)}
SET TERM ;^
COMMIT;
${purchase} (1, ${vendor}, DATEADD(-200 DAY TO CURRENT_TIMESTAMP), DATEADD(10 DAY TO CURRENT_TIMESTAMP), 1000, 'Posted', FALSE);
${purchase} (2, ${vendor}, DATEADD(-45 DAY TO CURRENT_TIMESTAMP), NULL, 250, 'Posted', FALSE);
${purchase} (3, ${vendor}, DATEADD(-45 DAY TO CURRENT_TIMESTAMP), NULL, 999, 'Draft', FALSE);
${sales} (1, ${customer}, DATEADD(-10 DAY TO CURRENT_TIMESTAMP), 200, 'Posted', FALSE);
${sales} (2, ${customer}, DATEADD(-100 DAY TO CURRENT_TIMESTAMP), 300.5, 'Posted', FALSE);
${sales} (3, ${customer}, DATEADD(-5 DAY TO CURRENT_TIMESTAMP), 0, 'Posted', FALSE);
COMMIT;
`;
  // The server is stopped: the embedded engine opens the file alone.
  execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], { input: sql, stdio: ["pipe", "ignore", "pipe"] });
}

let cash = 0;
let dollarCard = 0;

const suite = staffedSuite({ menus: ["trial-balance", "account-statement", "foreign-currency-balances", "report-ap-aging", "report-aging"] }, async ({ install, server, api: clerk }) => {
  api = clerk;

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
  writeInvoices(install, vendor, customer);
  await server.start();
});

async function openReport(entry: string): Promise<Locator> {
  await chooseMenuEntry(suite.page, ["reports", "reports-accounting"], entry);
  const screen = suite.page.locator(`[data-testid=screen][data-screen="${entry}"]`);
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
  // The run is done once its own reply is in and drawn: the screen counts
  // the run before its read has begun, when it is not loading yet.
  const replied = suite.page.waitForResponse((r) => r.url().includes("/v1/reports/") && r.request().method() === "GET");
  await screen.getByTestId("report-run").click();
  await expect.poll(() => screen.locator("section[data-run]").getAttribute("data-run")).toBe(String(before + 1));
  await replied;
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

it("shows the trial balance of February with January as its opening, sorted by closing size", async () => {
  const screen = await openReport("trial-balance");
  expect(await screen.getByTestId("report-not-run").textContent()).toBe(ar["report.notRun"]);
  await run(screen, { from: "2026-02-01", to: "2026-02-28" });
  const cols = ["openingDebit", "openingCredit", "periodDebit", "periodCredit", "closingDebit", "closingCredit"];
  expect(await screen.locator("[data-testid=report-table] tbody tr").count()).toBe(4);
  expect(await cells(rowOf(screen, "النقدية بالصندوق"), cols)).toEqual({
    openingDebit: "1,000.00",
    openingCredit: "0.00",
    periodDebit: "50.00",
    periodCredit: "300.00",
    closingDebit: "750.00",
    closingCredit: "0.00",
  });
  expect(await cells(rowOf(screen, "رأس المال"), cols)).toEqual({
    openingDebit: "0.00",
    openingCredit: "1,000.00",
    periodDebit: "0.00",
    periodCredit: "375.00",
    closingDebit: "0.00",
    closingCredit: "1,375.00",
  });
  expect(await cells(rowOf(screen, "صندوق الدولار"), ["periodDebit", "closingDebit"])).toEqual({ periodDebit: "375.00", closingDebit: "375.00" });
  expect(await cells(totals(screen), cols)).toEqual({
    openingDebit: "1,000.00",
    openingCredit: "1,000.00",
    periodDebit: "725.00",
    periodCredit: "725.00",
    closingDebit: "1,375.00",
    closingCredit: "1,375.00",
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
  expect(await screen.getByTestId("statement-opening").textContent()).toBe(`1,000.00 ${DR}`);
  expect(await screen.getByTestId("statement-closing").textContent()).toBe(`750.00 ${DR}`);
  const lines = screen.locator("[data-testid=report-table] tbody tr");
  expect(await lines.count()).toBe(2);
  expect(await cells(lines.nth(0), ["docDate", "notes", "debit", "credit", "balance"])).toEqual({ docDate: "15/02/2026", notes: "مصروف", debit: "0.00", credit: "300.00", balance: `700.00 ${DR}` });
  expect(await cells(lines.nth(1), ["docDate", "notes", "debit", "credit", "balance"])).toEqual({ docDate: "20/02/2026", notes: "إيراد", debit: "50.00", credit: "0.00", balance: `750.00 ${DR}` });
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
    current: "1,000.00",
    days1To30: "0.00",
    days31To60: "250.00",
    days61To90: "0.00",
    daysOver90: "0.00",
    totalOpen: "1,250.00",
  });
  expect(await cells(totals(ap), ["totalOpen"])).toEqual({ totalOpen: "1,250.00" });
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
