// The home dashboard and the two administrative reports in Chromium against
// the real server: the figures the home screen shows under the "sales"
// activity are the server's (a dash where the server could not compute
// one), the status board marks its warnings, and the activity feed lists a
// just-posted invoice first.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { ApiCall, chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { amount } from "../src/screens/reports/ledgerReportPages";

let api: ApiCall;
let postSale: () => Promise<number>;

async function call(path: string, body?: unknown, method = "POST"): Promise<Record<string, unknown>> {
  const res = await api(path, body === undefined ? {} : { method, body: JSON.stringify(body) });
  const reply = (await res.json()) as Record<string, unknown>;
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
  return reply;
}
const idOf = (r: Record<string, unknown>) => Number((r.item as { id?: number } | undefined)?.id ?? r.id);

const suite = staffedSuite(async ({ api: clerk }) => {
  api = clerk;
  await call("/v1/install/system-activity", { systemActivity: "sales" }, "PUT");
  const currency = idOf(await call("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = idOf(await call("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = idOf(await call("/v1/warehouses", { txt: "المخزن الرئيسي" }));
  const cards = ((await call("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? []) as { id: number; code: string }[];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  const box = idOf(await call("/v1/bank-accounts", { name: "صندوق المعرض", accountCardGlId: card("111") }));
  const cash = idOf(await call("/v1/payment-methods", { txt: "نقدي المعرض", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true }));
  const rice = idOf(await call("/v1/items", { code: "RICE-1", txt: "أرز بسمتي", unitUnitName: "حبة", unitSalePrice1: 12.5 }));
  const adjustment = idOf(await call("/v1/stock-adjustments", { warehouseId: warehouse, lines: [{ itemId: rice, qtyDelta: 50 }] }));
  await call(`/v1/stock-adjustments/${adjustment}/post`, {});
  postSale = async () => {
    const invoice = idOf(await call("/v1/sales-invoices", { branchId: branch, currencyId: currency, warehouseId: warehouse, lines: [{ sourceId: rice, qty: 2, unitPrice: 12.5 }], payLines: [{ paymentMethodId: cash, amount: 25 }] }));
    await call(`/v1/sales-invoices/${invoice}/post`, {});
    return invoice;
  };
  await postSale();
  await call("/v1/sales-invoices", { branchId: branch, currencyId: currency, warehouseId: warehouse, lines: [{ sourceId: rice, qty: 1, unitPrice: 12.5 }] });
});

const slow = { timeout: 20000 };
const page = () => suite.page;

type Metric = { value: number; available: boolean };

async function expectFigures(section: Locator, name: string, figures: Record<string, Metric>, money: string[]) {
  for (const [key, m] of Object.entries(figures)) {
    if (key === "salesWeek") continue;
    const shown = m.available ? (money.includes(key) ? amount(m.value) : String(m.value)) : "—";
    expect(await section.getByTestId(`dash-${name}-${key}`).locator("dd").textContent(), `${name}.${key}`).toBe(shown);
    expect(await section.getByTestId(`dash-${name}-${key}`).locator("dt").textContent(), `${name}.${key}`).toBe(ar[`dash.${key}`]);
  }
}

it("shows the server's general and supermarket figures on the home screen, in Arabic", slow, async () => {
  const summary = ((await call("/v1/reports/dashboard-summary")).summary ?? {}) as Record<string, Record<string, Metric>>;
  await page().reload();
  const home = page().getByTestId("home-dashboard");
  await home.waitFor();
  const general = home.getByTestId("dash-general");
  expect(await general.locator("h3").textContent()).toBe(ar["dash.section.general"]);
  await expectFigures(general, "general", summary.general, ["salesToday", "salesPosToday", "salesOtherToday", "openReceivables", "openPayables"]);
  await expectFigures(home.getByTestId("dash-supermarket"), "supermarket", summary.supermarket, ["salesToday"]);
  expect(summary.general.salesToday).toEqual({ value: 25, available: true });
  expect(summary.general.draftSalesCount).toEqual({ value: 1, available: true });
  // The sales activity shows no other vertical.
  expect(await home.getByTestId("dash-restaurant").count()).toBe(0);
  expect(await home.getByTestId("dash-week").locator("tr").count()).toBe(7);
});

it("shows a dash for a figure the server could not compute", slow, async () => {
  await page().route("**/v1/reports/dashboard-summary", async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    body.summary.general.openPayables = { value: 0, available: false };
    await route.fulfill({ response: res, json: body });
  });
  await page().reload();
  const figure = page().getByTestId("dash-general-openPayables");
  await figure.waitFor();
  expect(await figure.locator("dd").textContent()).toBe("—");
  expect(await figure.getAttribute("data-available")).toBe("0");
  await page().unroute("**/v1/reports/dashboard-summary");
});

it("marks the warning rows of the project status board", slow, async () => {
  const reply = await call("/v1/reports/project-status");
  const rows = reply.items as { metricKey: string; status: string }[];
  await page().evaluate(() => window.dispatchEvent(new CustomEvent("qorvan:open-entry", { detail: { entry: "report-project-status" } })));
  const screen = page().getByTestId("report-project-status");
  await screen.locator("[data-testid=project-status-salesToday]").waitFor();
  for (const r of rows) {
    const row = screen.getByTestId(`project-status-${r.metricKey}`);
    expect(await row.getAttribute("data-status"), r.metricKey).toBe(r.status);
    expect(await row.getAttribute("class"), r.metricKey).toBe(r.status === "warn" ? "row-warn" : null);
  }
  expect(await screen.locator("tr.row-warn").count()).toBe((reply.summary as { warnCount: number }).warnCount);
  expect(await screen.getByTestId("project-status-activeUsers").locator("td").last().textContent()).toBe(ar["adminReport.status.warn"]);
});

it("lists a just-posted invoice first in the user activity feed", slow, async () => {
  const invoice = await postSale();
  await chooseMenuEntry(page(), ["reports", "reports-system"], "report-user-activity");
  const screen = page().getByTestId("report-user-activity");
  const first = screen.getByTestId("user-activity-row").first();
  await first.waitFor();
  expect(await first.getAttribute("data-kind")).toBe("salesInvoice");
  expect(await first.getAttribute("data-id")).toBe(String(invoice));
  expect(await first.locator("td").first().textContent()).toBe(ar["adminReport.kind.salesInvoice"]);
  expect(await first.locator("td").last().textContent()).toBe("clerk");
});
