// The trade and ledger report screens against the real server: posted
// journals of two years give the income statement of one of them; 120
// posted sales invoices written straight into the database page under the
// summary of them all.
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { ApiCall, chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

let api: ApiCall;

async function call(path: string, body?: unknown): Promise<Record<string, unknown>> {
  const res = await api(path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  const reply = (await res.json()) as Record<string, unknown>;
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
  return reply;
}
const idOf = (reply: Record<string, unknown>) => Number((reply.item as { id?: number } | undefined)?.id ?? reply.id);

async function postedJournal(branchId: number, docDate: string, lines: [number, number, number][]) {
  const id = idOf(
    await call("/v1/journals", {
      docDate,
      branchId,
      notes: "قيد",
      lines: lines.map(([accountCardId, docDebit, docCredit], i) => ({ accountCardId, docDebit, docCredit, notes: "", sortOrder: i + 1 })),
    }),
  );
  await call(`/v1/journals/${id}/post`, {});
}

const suite = staffedSuite({ menus: ["report-income-statement", "report-sales-period"] }, async ({ install, server, api: clerk }) => {
  api = clerk;
  const riyal = idOf(await call("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = idOf(await call("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: riyal }));
  const cards = (await call("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items as { id: number; code: string }[];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  await postedJournal(branch, "2025-03-10", [
    [card("111"), 1000, 0],
    [card("41"), 0, 1000],
  ]);
  await postedJournal(branch, "2025-04-10", [
    [card("51"), 300, 0],
    [card("111"), 0, 300],
  ]);
  await postedJournal(branch, "2024-12-31", [
    [card("111"), 50, 0],
    [card("42"), 0, 50],
  ]);
  // The first report makes the invoice tables; the invoices go in while the
  // server is stopped (the embedded engine opens the file alone).
  await call("/v1/reports/sales-by-period");
  await server.stop();
  const sql = `SET TERM ^;
EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN
  WHILE (i <= 120) DO BEGIN
    INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceDate", "salesInvoiceNetTotal", "salesInvoicePaidTotal", "salesInvoiceCreditTotal", "salesInvoiceStatus", "salesInvoiceIsDeleted")
      VALUES ('INV-' || LPAD(:i, 3, '0'), DATEADD(:i HOUR TO TIMESTAMP '2025-05-01 00:00:00'), 10.5, 10.5, 0, 'Posted', FALSE);
    i = i + 1;
  END
  INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceDate", "salesInvoiceNetTotal", "salesInvoiceStatus") VALUES ('DRAFT-1', TIMESTAMP '2025-05-02 00:00:00', 999, 'Draft');
END^
SET TERM ;^
COMMIT;
`;
  execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], { input: sql, stdio: ["pipe", "ignore", "pipe"] });
  await server.start();
});

async function openReport(group: string, entry: string): Promise<Locator> {
  await chooseMenuEntry(suite.page, ["reports", group], entry);
  const screen = suite.page.locator(`[data-testid=screen][data-screen="${entry}"]`);
  await screen.getByTestId("report-run").waitFor();
  return screen;
}

async function settled(screen: Locator, run: number) {
  await expect.poll(() => screen.locator("section[data-run]").getAttribute("data-run")).toBe(String(run));
  await expect.poll(() => screen.locator("section[data-run]").getAttribute("data-loading")).toBe("false");
}

const column = (screen: Locator, key: string) => screen.locator(`[data-testid=report-table] tbody td[data-key="${key}"]`).allTextContents();

it("shows the income statement of 2025 in Arabic with the server's sections, totals and net income", async () => {
  const screen = await openReport("reports-accounting", "report-income-statement");
  await screen.locator('form[role=search] [name="from"]').fill("2025-01-01");
  await screen.locator('form[role=search] [name="to"]').fill("2025-12-31");
  await screen.getByTestId("report-run").click();
  await settled(screen, 1);
  expect(await column(screen, "section")).toEqual([ar["report.section.expense"], ar["report.section.revenue"]]);
  expect(await column(screen, "accountCardCode")).toEqual(["51", "41"]);
  expect(await column(screen, "amount")).toEqual(["300.00", "1,000.00"]);
  expect(await screen.getByTestId("statement-revenueTotal").textContent()).toBe("1,000.00");
  expect(await screen.getByTestId("statement-expenseTotal").textContent()).toBe("300.00");
  expect(await screen.getByTestId("statement-netIncome").textContent()).toBe("700.00");
  expect(await screen.locator("th[data-key=section]").textContent()).toContain(ar["report.section"]);
});

it("pages through 120 posted invoices under the summary of all of them", async () => {
  const screen = await openReport("reports-sales", "report-sales-period");
  await screen.getByTestId("report-run").click();
  await settled(screen, 1);
  const pager = screen.getByTestId("report-page");
  await expect.poll(() => pager.textContent()).toContain(`${ar["report.invoiceCount"]}: 120`);
  const totals = screen.locator("[data-testid=report-totals] td");
  const netTotal = () => totals.and(screen.locator('[data-key="netTotal"]')).textContent();
  expect(await netTotal()).toBe("1,260.00");
  expect(await totals.and(screen.locator('[data-key="documentNo"]')).textContent()).toBe(`${ar["report.invoiceCount"]}: 120`);

  const seen: string[] = [];
  const first = await column(screen, "documentNo");
  const pageSize = first.length;
  expect(pageSize).toBeGreaterThan(0);
  seen.push(...first);
  const pages = Math.ceil(120 / pageSize);
  for (let p = 2; p <= pages; p++) {
    await screen.getByRole("button", { name: ar["list.next"] }).click();
    await expect.poll(() => pager.textContent()).toContain(`${p} / ${pages}`);
    await expect.poll(async () => (await column(screen, "documentNo"))[0]).toBe(`INV-${String((p - 1) * pageSize + 1).padStart(3, "0")}`);
    seen.push(...(await column(screen, "documentNo")));
    // Every page shows the summary of all rows.
    expect(await netTotal()).toBe("1,260.00");
  }
  expect(seen).toEqual(Array.from({ length: 120 }, (_, i) => `INV-${String(i + 1).padStart(3, "0")}`));
});
