// An admission's deposit against the real server: 500 taken in cash with
// its receipt on the admissions screen is listed "Held" with the receipt's
// number; applied, it is "Applied" and the episode's charges show -500.
import { expect, it } from "vitest";
import { SEEDED_NAMES } from "../src/i18n/vocabulary";
import type { Locator } from "playwright-core";
import { listUi } from "./listUi";
import { placeManagerInBranch, seedCalls } from "./seed";
import { staffedSuite } from "./staffed";
import { framePrints, recordFramePrints } from "./printFrames";

const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await placeManagerInBranch(api, branch);
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
  const box = id(await send("/v1/bank-accounts", { name: "صندوق الإيواء", formType: "صندوق مالية (خزنة)", accountCardGlId: card("111") }));
  await send("/v1/payment-methods", { txt: "نقدي الإيواء", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true });
  const patient = id(await send("/v1/accounts", { type: 6, txt: "سالم فهد", accountCardId: receivable }));
  const room = id(await send("/v1/rooms", { number: "201", txt: "جناح ج", dailyPrice: 300, status: "فارغة" }));
  await send("/v1/admissions", { patientId: patient, roomId: room });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const field = (scope: Locator, name: string) => scope.locator(`[name="${name}"]`);

it("takes a cash deposit of 500 with its receipt, then applies it to the episode", async () => {
  const ui = listUi(page());
  await ui.openEntry(["services", "services-hospital"], "admissions");
  await ui.rowOf("سالم فهد").waitFor(slow);
  await ui.rowOf("سالم فهد").dblclick();
  const deposits = page().getByTestId("admission-deposits");
  await deposits.waitFor(slow);
  await field(deposits, "depositAmount").fill("500");
  await field(deposits, "depositMethodIdSearch").fill("نقدي");
  await deposits.getByTestId("picker-depositMethodId-list").getByRole("button", { name: "نقدي الإيواء" }).first().click();
  await deposits.getByTestId("picker-depositMethodId-value").waitFor();
  await deposits.getByTestId("deposit-take").click();

  const row = deposits.getByTestId("deposit-row").first();
  await expect.poll(() => row.getAttribute("data-status"), slow).toBe("Held");
  await expect.poll(() => row.getByTestId("deposit-receipt").textContent(), slow).toBe("RV-00001");
  expect(await row.getByTestId("deposit-amount").textContent()).toBe("500.00");

  await row.getByTestId("deposit-apply").click();
  await expect.poll(() => row.getAttribute("data-status"), slow).toBe("Applied");
  const charges = page().getByTestId("episode-charges");
  await expect.poll(async () => (await charges.getByTestId("charge-line").allTextContents()).some((t) => t.includes(SEEDED_NAMES["Deposit applied"][0]) && t.includes("-500.00")), slow).toBe(true);
});

it("prints the admission's account with its deposit through the browser where the branch has no printer", async () => {
  // The dialog of the case before, its deposit applied.
  const deposits = page().getByTestId("admission-deposits");
  await expect.poll(() => deposits.getByTestId("deposit-row").first().getAttribute("data-status"), slow).toBe("Applied");
  await recordFramePrints(page());
  await page().getByTestId("admission-actions").getByTestId("document-print").click();
  await expect.poll(async () => (await framePrints(page())).length, slow).toBe(1);
  const [html] = await framePrints(page());
  for (const shown of ["سالم فهد", "RV-00001", "500", "-500"]) expect(html).toContain(shown);
  // The dialog's entries (a new deposit, a transfer) are no part of it.
  expect(html).not.toMatch(/<input|<button|<select/);
  expect(html).not.toContain(await page().getByTestId("admission-deposits").getByTestId("deposit-take").textContent());
});
