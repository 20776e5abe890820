// The workshop reports' front page in Chromium against the real server: the
// summary counters of the full-access clerk are the server's.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { ApiCall } from "./support";
import { ar } from "../src/i18n/messages";

let api: ApiCall;

const suite = staffedSuite(async ({ api: clerk }) => {
  api = clerk;
  const res = await api("/v1/install/system-activity", { method: "PUT", body: JSON.stringify({ systemActivity: "salesMaintenance" }) });
  if (!res.ok) throw new Error(`activity: ${res.status}`);
});

it("shows the workshop's summary counters", { timeout: 20000 }, async () => {
  const page = suite.page;
  await page.reload();
  await page.getByTestId("home-screen").waitFor();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("qorvan:open-entry", { detail: { entry: "maintenance-reports" } })));
  const screen = page.getByTestId("maintenance-reports");
  await screen.getByTestId("maintenance-counter-slaDispatchTargetHours").waitFor();
  const summary = (await (await api("/v1/maintenance/reports/summary")).json()) as Record<string, unknown>;
  expect(summary.reportsPartial).toBeUndefined();
  for (const key of ["pendingInvoiceApprovals", "slaDispatchTargetHours", "slaRepairTargetHours", "slaOverdueDispatch", "slaOverdueRepair"]) {
    const figure = screen.getByTestId(`maintenance-counter-${key}`);
    expect(await figure.locator("dd").textContent(), key).toBe(String(summary[key]));
    expect(await figure.locator("dt").textContent(), key).toBe(ar[`wsReport.${key}`]);
  }
  expect(await screen.getByTestId("maintenance-counter-slaRepairTargetHours").locator("dd").textContent()).toBe("72");
});
