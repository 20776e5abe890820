// Printing from the screens against the real server and our report engine,
// as a user holding only the invoice, receipt, trial balance and workshop
// report entries: a posted sales invoice and a posted receipt voucher print
// from their dialogs as a "Document" job whose page holds the number, the
// customer, every line and the totals as shown, under the branch's company
// line; the trial balance and the workshop's ticket register come as PDFs
// whose extracted text holds the title, the company name and the totals as
// the screen shows them.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry, freePort, grantMenus } from "./support";
import { placeManagerInBranch, seedCalls } from "./seed";

const ENGINE = resolve(dirname(fileURLToPath(import.meta.url)), "../../report-engine");
const port = await freePort();
const out = mkdtempSync(join(tmpdir(), "qorvan-print-screens-"));
const COMPANY = "شركة النور للتجارة";
let printer = 0;
let pagePrinter = 0;
let invoiceNo = "";

const ENTRIES = ["sales-invoice-list", "receipt-voucher", "trial-balance", "maintenance-reports", "maintenance-report-ticket-register", "system-settings"];

const suite = staffedSuite(
  { menus: ENTRIES, tokens: ["maintenance.reports.read"] },
  async ({ api, install, server }) => {
    const { send, id } = seedCalls(api);
    const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
    const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency, companyInfoAr: COMPANY, printNotesAr: "شكرًا لتعاملكم معنا" }));
    await placeManagerInBranch(api, branch);
    await send("/v1/install/system-activity", { systemActivity: "salesMaintenance" }, "PUT");
    const warehouse = id(await send("/v1/warehouses", { txt: "المخزن الرئيسي" }));
    const cards = ((await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? []) as { id: number; code: string }[];
    const card = (code: string) => cards.find((c) => c.code === code)!.id;
    const box = id(await send("/v1/bank-accounts", { name: "صندوق التحصيل", formType: "صندوق مالية (خزنة)", accountCardGlId: card("111") }));
    const cash = id(await send("/v1/payment-methods", { txt: "نقدي التحصيل", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true }));
    const customer = id(await send("/v1/accounts?type=2", { code: "C-1", txt: "مؤسسة الوفاء" }));
    const rice = id(await send("/v1/items", { code: "RICE-1", txt: "أرز بسمتي", unitUnitName: "كيس", unitSalePrice1: 50 }));
    const tea = id(await send("/v1/items", { code: "TEA-1", txt: "شاي أخضر", unitUnitName: "علبة", unitSalePrice1: 15 }));
    const adjustment = id(
      await send("/v1/stock-adjustments", {
        warehouseId: warehouse,
        lines: [
          { itemId: rice, qtyDelta: 10 },
          { itemId: tea, qtyDelta: 10 },
        ],
      }),
    );
    await send(`/v1/stock-adjustments/${adjustment}/post`, {});
    const invoice = await send("/v1/sales-invoices", {
      branchId: branch,
      currencyId: currency,
      warehouseId: warehouse,
      customerId: customer,
      lines: [
        { sourceId: rice, qty: 2, unitPrice: 50 },
        { sourceId: tea, qty: 3, unitPrice: 15 },
      ],
      creditTotal: 145,
      installmentFirstDue: new Date().toISOString().slice(0, 10),
      installmentCount: 1,
      installmentPeriodDays: 30,
    });
    await send(`/v1/sales-invoices/${id(invoice)}/post`, {});
    invoiceNo = String((invoice.item as { documentNo?: string })?.documentNo ?? "");
    const receipt = id(
      await send("/v1/receipt-vouchers", {
        customerId: customer,
        branchId: branch,
        currencyId: currency,
        payLines: [{ paymentMethodId: cash, amount: 100 }],
        allocationLines: [{ salesInvoiceId: id(invoice), amount: 100 }],
      }),
    );
    await send(`/v1/receipt-vouchers/${receipt}/post`, {});
    printer = id(await send("/v1/printers", { code: "PRN-1", txt: "طابعة المكتب", connectionType: "USB", branchId: branch, isActive: true }));
    pagePrinter = id(await send("/v1/printers", { code: "PRN-2", txt: "طابعة التقارير", connectionType: "USB", branchId: branch, isActive: true }));

    // A workshop ticket for the register, dispatched by the clerk signed in
    // the branch (signing in again ends the clerk's first session).
    const departmentId = id(await send("/v1/departments", { txt: "الصيانة" }));
    const role = id(await send("/v1/user-roles", { txt: "فني الورشة" }));
    await grantMenus(api, role, ["maintenance-ticket-list"], ["maintenance.ticket.work"]);
    const employeeId = id(await send("/v1/accounts", { type: 0, code: "EMP-1", txt: "علي الفني" }));
    const tech = id(await send("/v1/users", { username: "tech", password: "tech-pass-1", roleId: role, branchId: branch, departmentId, employeeId, isActive: true }));
    const clerkParty = id(await send("/v1/accounts", { type: 0, txt: "منسق الورشة" }));
    await send("/v1/users/2", { username: "clerk", roleId: 2, branchId: branch, departmentId, employeeId: clerkParty }, "PUT");
    const clerk = seedCalls(await apiSession(server, install, "clerk", "clerk-pass"));
    const device = clerk.id(await clerk.send("/v1/customer-devices", { customerId: customer, serial: "SN-9001", model: "X5" }));
    const request = clerk.id(await clerk.send("/v1/maintenance-requests", { customerId: customer, customerDeviceId: device, problemDescription: "لا يعمل" }));
    await clerk.send(`/v1/maintenance-requests/${request}/dispatch`, { technicianUserId: tech });

    // The branch's printer is no setting a screen writes: it goes in while
    // the server is stopped.
    await clerk.send("/v1/pos/branch-settings");
    await server.stop();
    execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], {
      input: `INSERT INTO "posBranchSetting" ("posBranchSettingBranchId", "posBranchSettingKey", "posBranchSettingValue", "posBranchSettingIsDeleted") VALUES (${branch}, 'pos.cashierPrinterId', '${printer}', FALSE);\nCOMMIT;\n`,
      stdio: ["pipe", "ignore", "pipe"],
    });
    await server.start();
  },
  { QORVAN_REPORT_ENGINE_ROOT: ENGINE, QORVAN_REPORT_ENGINE_PORT: String(port) },
);

afterAll(async () => {
  // The daemon outlives the server: stop it.
  await fetch(`http://127.0.0.1:${port}/shutdown`, { method: "POST" }).catch(() => undefined);
  rmSync(out, { recursive: true, force: true });
});

const slow = { timeout: 20000 };
const page = () => suite.page;
const texts = (l: Locator) => l.evaluateAll((els) => els.map((e) => (e.textContent ?? "").replace(/\s+/g, " ").trim()).filter(Boolean));

// The HTML of the document job a print queued, as the agent gets it.
async function printedPage(dialog: Locator, on = printer): Promise<string> {
  await dialog.getByTestId("document-print").click();
  const queued = dialog.getByTestId("document-print-queued");
  // The first print of a server makes its queue's tables: on a loaded
  // machine that takes longer than a screen's step.
  await queued.waitFor({ timeout: 60000 });
  const job = Number(await queued.getAttribute("data-job"));
  const clerk = await apiSession(suite.server, suite.install, "clerk", "clerk-pass");
  const list = (await (await clerk("/v1/pos/print-queue?page=1&pageSize=200")).json()) as { items: { id: number; kind: string; printerId: number; payload: string }[] };
  const found = list.items.find((j) => j.id === job)!;
  expect(found).toMatchObject({ kind: "Document", printerId: on });
  const payload = JSON.parse(found.payload) as { format: string; html: string; paperSize: string; title: string };
  expect(payload.format).toBe("html");
  expect(payload.html).toContain(COMPANY);
  expect(payload.html).not.toMatch(/<button|<script|<input/);
  return payload.html;
}

// The dialog of a posted document opened from its list by its number.
async function postedDetail(groups: string[], entry: string, number: string, dialog: string): Promise<Locator> {
  await chooseMenuEntry(page(), groups, entry);
  const row = page().locator(`[data-testid=screen][data-screen="${entry}"] [data-testid=list-table] tbody tr`, { hasText: number });
  await row.waitFor(slow);
  await row.dblclick();
  const detail = page().getByTestId(dialog);
  await expect.poll(() => detail.getAttribute("data-status"), slow).toBe("Posted");
  return detail;
}

it("prints a posted sales invoice with its number, customer, lines and totals", async () => {
  const detail = await postedDetail(["sales", "sales-invoices"], "sales-invoice-list", invoiceNo, "sales-invoice-detail");
  const html = await printedPage(detail);
  const lines = await texts(detail.locator("[data-testid=sales-detail-lines] tbody td"));
  expect(lines.length).toBeGreaterThanOrEqual(12);
  const totals = await texts(detail.locator("[data-testid=sales-totals] output"));
  for (const shown of [invoiceNo, "مؤسسة الوفاء", "RICE-1 - أرز بسمتي", "TEA-1 - شاي أخضر", ...lines, ...totals]) expect(html).toContain(shown);
  expect(totals).toContain("145.00");
  expect(html).toMatch(/<html lang="ar" dir="rtl">/);
  await detail.getByTestId("sales-close").click();
});

it("prints a posted receipt voucher with its number, customer, allocations and total on this device's page printer", async () => {
  // The page printer chosen in the settings wins over the branch's.
  await chooseMenuEntry(page(), ["system", "system-settings-group"], "system-settings");
  const settings = page().locator('[data-testid=screen][data-screen="system-settings"]');
  await settings.getByTestId("settings-tab-device").click();
  const choice = settings.locator("[name=reportsA4PrinterId]");
  await expect.poll(() => choice.locator("option").count(), slow).toBe(3);
  await choice.selectOption({ label: "طابعة التقارير" });
  const detail = await postedDetail(["accounting", "accounting-cash"], "receipt-voucher", "RV-00001", "voucher-detail");
  const html = await printedPage(detail, pagePrinter);
  const allocations = await texts(detail.locator("[data-testid=voucher-detail-allocations] tbody td"));
  for (const shown of ["RV-00001", "مؤسسة الوفاء", invoiceNo, "100.00", await detail.getByTestId("voucher-total").textContent(), ...allocations]) expect(html).toContain(shown ?? "");
  await detail.getByTestId("voucher-close").click();
});

// The words pdftotext reads out of the PDF the screen's PDF action made.
async function pdfWords(screen: Locator): Promise<Set<string>> {
  await page().evaluate(() => {
    const w = window as unknown as { shownPdfs: string[] };
    w.shownPdfs = [];
    window.open = ((url: string) => {
      w.shownPdfs.push(String(url));
      return {} as Window;
    }) as typeof window.open;
  });
  await screen.getByTestId("report-pdf").click();
  await expect.poll(() => page().evaluate(() => (window as unknown as { shownPdfs: string[] }).shownPdfs.length), { timeout: 90_000 }).toBe(1);
  const b64 = await page().evaluate(async () => {
    const res = await fetch((window as unknown as { shownPdfs: string[] }).shownPdfs[0]);
    const bytes = new Uint8Array(await res.arrayBuffer());
    let bin = "";
    for (const b of bytes) bin += String.fromCharCode(b);
    return btoa(bin);
  });
  const file = join(out, `${Date.now()}.pdf`);
  writeFileSync(file, Buffer.from(b64, "base64"));
  const text = execFileSync("pdftotext", ["-layout", file, "-"])
    .toString("utf8")
    .replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, " ");
  // A word with vowel marks reads as one word, marks and all.
  return new Set(text.split(/[\s:·|]+/).filter(Boolean));
}

const words = (s: string) => s.split(/[\s:·]+/).filter(Boolean);

it("makes the trial balance as shown into a PDF with its title, the company and the totals", async () => {
  await page().evaluate(() => window.dispatchEvent(new CustomEvent("qorvan:open-entry", { detail: { entry: "trial-balance" } })));
  const screen = page().locator('[data-testid=screen][data-screen="trial-balance"]');
  await screen.getByTestId("report-run").click();
  await expect.poll(() => screen.locator("[data-testid=report-table] tbody tr").count(), slow).toBeGreaterThan(0);
  const shownTotals = await texts(screen.locator("[data-testid=report-totals] td"));
  expect(shownTotals).toContain("145.00");
  const title = (await screen.locator(".screen-toolbar h1").textContent()) ?? "";
  const got = await pdfWords(screen);
  for (const w of [...words(title), ...words(COMPANY), ...shownTotals.flatMap(words)]) expect(got, w).toContain(w);
}, 120_000);

it("makes a workshop report as shown into a PDF with its title, the company and its count", async () => {
  await page().evaluate(() => window.dispatchEvent(new CustomEvent("qorvan:open-entry", { detail: { entry: "maintenance-report-ticket-register" } })));
  const screen = page().locator('[data-testid=screen][data-screen="maintenance-report-ticket-register"]');
  const report = screen.getByTestId("workshop-report-ticket-register");
  await report.waitFor(slow);
  await report.getByTestId("report-run").click();
  await expect.poll(() => report.locator("[data-testid=report-table] tbody tr").count(), slow).toBe(1);
  const title = (await screen.locator(".screen-toolbar h1").textContent()) ?? "";
  const count = ((await report.getByTestId("report-page").textContent()) ?? "").split(" · ")[1];
  const cells = await texts(report.locator("[data-testid=report-table] tbody td"));
  const got = await pdfWords(screen);
  for (const w of [...words(title), ...words(COMPANY), ...words(count), ...cells.flatMap(words)]) expect(got, `${w} in ${[...got].join(" ")}`).toContain(w);
}, 120_000);
