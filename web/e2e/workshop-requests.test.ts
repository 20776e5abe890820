// The repair requests against the real server: a device taken in with a cash
// deposit and a charger shows under its receipt number MR-000001 and its
// read shows the deposit's invoice and the charger; its estimate is confirmed, part of the deposit refunded
// by a voucher, the cancel waits for the rest to go back and then leaves the
// request without actions; a deposit on an
// on-account method shows the translated "depositRequiresPaidMethod" and
// takes nothing in.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { placeManagerInBranch, seedCalls } from "./seed";

const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  await placeManagerInBranch(api, id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency })));
  await send("/v1/install/system-activity", { systemActivity: "salesMaintenance" }, "PUT");
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const cashCard = cards.find((c) => c.code === "111")!.id;
  // Any other detail card stands for the customer's receivable.
  const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
  const box = id(await send("/v1/bank-accounts", { name: "صندوق الصيانة", formType: "صندوق مالية (خزنة)", accountCardGlId: cashCard }));
  await send("/v1/payment-methods", { txt: "نقدي الصيانة", type: "نقدي (Cash)", bankAccountId: box, accountCardId: cashCard, isActive: true, showInSales: true });
  const customer = id(await send("/v1/accounts", { type: 2, code: "C-7", txt: "هالة للتجارة", accountCardId: receivable }));
  // The workshop's defaults may have brought these already.
  for (const txt of ["شاحن", "حقيبة"]) {
    await send("/v1/device-accessories", { txt }).catch((e: Error) => {
      if (!e.message.includes("nameExists")) throw e;
    });
  }
  await send("/v1/customer-devices", { customerId: customer, serial: "SN-4410", model: "T14" });
  await send("/v1/payment-methods", { txt: "آجل العملاء", type: "آجل (Credit)", isActive: true, showInSales: true });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const GROUPS = ["maintenance-workshop", "maintenance-workshop-flow"];
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);
const rowsOf = (screen: Locator) => screen.locator("[data-testid=list-table] tbody tr");

async function pick(editor: Locator, name: string, search: string, shown: string) {
  await editor.locator(`[name=${name}Search]`).fill(search);
  await editor.getByTestId(`picker-${name}-list`).getByRole("button", { name: shown }).click();
}

it("takes a device in with a cash deposit under the branch's first receipt number", async () => {
  await chooseMenuEntry(page(), GROUPS, "maintenance-request-list");
  const screen = screenOf("maintenance-request-list");
  await screen.getByTestId("list-empty").waitFor(slow);
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await pick(editor, "customerId", "هالة", "هالة للتجارة");
  await pick(editor, "customerDeviceId", "SN-4410", "SN-4410");
  await editor.locator("[name=problemDescription]").fill("لا يعمل");
  await editor.getByTestId("request-accessories").getByRole("checkbox", { name: "شاحن", exact: true }).check();
  await editor.locator("[name=estimatedCost]").fill("300");
  await editor.locator("[name=depositAmount]").fill("150");
  await pick(editor, "paymentMethodId", "نقدي", "نقدي الصيانة");
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(1)").allTextContents(), slow).toEqual(["MR-000001"]);
});

it("reads the request, confirms its estimate, refunds the deposit in two parts and only then cancels it", async () => {
  const screen = screenOf("maintenance-request-list");
  const editor = screen.getByTestId("list-editor");
  // A correction keeps the accessories the request holds.
  await rowsOf(screen).first().dblclick();
  const charger = editor.getByTestId("request-accessories").getByRole("checkbox", { name: "شاحن", exact: true });
  await expect.poll(() => charger.isChecked(), slow).toBe(true);
  await editor.locator("[name=problemDescription]").fill("لا يشحن");
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });

  await rowsOf(screen).first().dblclick();
  await editor.getByTestId("editor-tab-request").click();
  const panel = editor.getByTestId("request-panel");
  const fact = (key: string) => panel.getByTestId(`request-${key}`);
  await expect.poll(() => fact("receiptNo").textContent(), slow).toBe("MR-000001");
  await expect.poll(() => fact("depositSalesInvoiceDocumentNo").textContent(), slow).toMatch(/^SI-\d+$/);
  expect(await fact("quoteConfirmedAt").textContent()).toBe("");
  expect(await fact("accessories").textContent()).toBe("شاحن");
  expect(await fact("problemDescription").textContent()).toBe("لا يشحن");
  // The device's history holds this request.
  await expect.poll(() => panel.getByTestId("request-history").locator("tbody tr td:nth-child(1)").allTextContents(), slow).toEqual(["MR-000001"]);

  await panel.getByTestId("request-confirm-quote").click();
  await expect.poll(() => panel.getByTestId("request-done").textContent(), slow).toBe(ar["ws.done.quote"]);
  await expect.poll(() => fact("quoteConfirmedAt").textContent(), slow).toMatch(/^\d{2}\/\d{2}\/\d{4}$/);
  // A second confirmation is refused in words.
  await panel.getByTestId("request-confirm-quote").click();
  await expect.poll(() => panel.textContent(), slow).toContain(ar["ws.err.quoteAlreadyConfirmed"]);

  // More than the deposit is refused; 40 of it goes back by a posted voucher.
  await panel.locator("[name=refundAmount]").fill("400");
  await pick(panel, "refundMethodId", "نقدي", "نقدي الصيانة");
  await panel.getByTestId("request-refund").click();
  await expect.poll(() => panel.textContent(), slow).toContain(ar["ws.err.depositRefundExceedsAvailable"]);
  await panel.locator("[name=refundAmount]").fill("40");
  await panel.getByTestId("request-refund").click();
  await expect.poll(() => panel.getByTestId("request-done").textContent(), slow).toMatch(new RegExp(`^${ar["ws.done.refund"]} PV-\\d+$`));
  const voucher = (await panel.getByTestId("request-done").textContent())!.split(" ").pop();
  await expect.poll(() => fact("lastDepositRefundPaymentVoucherDocumentNo").textContent(), slow).toBe(voucher);
  expect(Number(await fact("depositRefundedAmount").textContent())).toBe(40);

  // A cancel needs its reason, and the deposit back first: a cancelled
  // request takes no refund. Once the rest has gone back the request is
  // cancelled, its deposit invoice still posted, and offers nothing more.
  await panel.getByTestId("request-cancel").click();
  await expect.poll(() => panel.textContent(), slow).toContain(ar["ws.err.cancelReasonRequired"]);
  await panel.locator("[name=cancelReason]").fill("العميل سحب الجهاز");
  await panel.getByTestId("request-cancel").click();
  await expect.poll(() => panel.textContent(), slow).toContain(ar["ws.err.depositRefundBeforeCancel"]);
  expect(await fact("status").textContent()).toBe(ar["ws.status.Received"]);
  await panel.locator("[name=refundAmount]").fill("");
  await panel.getByTestId("request-refund").click();
  await expect.poll(async () => Number(await fact("depositRefundedAmount").textContent()), slow).toBe(150);
  await panel.getByTestId("request-cancel").click();
  await expect.poll(() => panel.getByTestId("request-done").textContent(), slow).toBe(ar["ws.done.cancel"]);
  await expect.poll(() => fact("status").textContent(), slow).toBe(ar["ws.status.Cancelled"]);
  expect(await fact("cancelReason").textContent()).toBe("العميل سحب الجهاز");
  expect(await fact("depositSalesInvoiceDocumentNo").textContent()).toMatch(/^SI-\d+$/);
  for (const action of ["request-confirm-quote", "request-refund", "request-cancel"]) expect(await panel.getByTestId(action).count(), action).toBe(0);
  await editor.getByTestId("editor-close").click();
  await screen.getByTestId("list-refresh").click();
  await expect.poll(() => rowsOf(screen).locator("td:nth-child(4)").allTextContents(), slow).toEqual([ar["ws.status.Cancelled"]]);
}, 120000);

it("refuses a deposit on an on-account method with the translated message", async () => {
  const screen = screenOf("maintenance-request-list");
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await pick(editor, "customerId", "هالة", "هالة للتجارة");
  await pick(editor, "customerDeviceId", "SN-4410", "SN-4410");
  await editor.locator("[name=depositAmount]").fill("50");
  await pick(editor, "paymentMethodId", "آجل", "آجل العملاء");
  await editor.getByTestId("list-save").click();
  await expect.poll(() => editor.textContent(), slow).toContain(ar["ws.err.depositRequiresPaidMethod"]);
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();
  await expect.poll(() => rowsOf(screen).count(), slow).toBe(1);
});
