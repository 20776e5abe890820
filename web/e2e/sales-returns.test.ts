// The sales return and debit note screens against the real server: a
// return made from a posted invoice's preview, one quantity lowered, saved
// and posted; a quantity above what is left refused in the user's words; a
// debit note of one line on the same invoice saved and posted; both taken
// back to draft.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { apiSession, ApiCall, chooseMenuEntry, closeAll, grantMenus, MANAGER, signedIn, SignedIn, STAFF_ROLE } from "./support";
import { ar } from "../src/i18n/messages";

let env: SignedIn;
let page: Page;
let api: ApiCall;
let invoiceNo = "";

async function createdID(path: string, body: unknown): Promise<number> {
  const res = await api(path, { method: "POST", body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  const reply = await res.json();
  return Number((reply.item ?? reply).id);
}

// A customer's credit sale of 5 pens at 20, posted.
async function postedInvoice(): Promise<void> {
  const currency = await createdID("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 });
  const branch = await createdID("/v1/branches", { txt: "الرئيسي", defaultCurrencyId: currency });
  const warehouse = await createdID("/v1/warehouses", { txt: "المخزن الرئيسي", branchId: branch });
  const item = await createdID("/v1/items", { code: "PEN-1", txt: "قلم", isAcceptNegativeSelling: true });
  const customer = await createdID("/v1/accounts?type=2", { code: "C-1", txt: "شركة الندى" });
  const id = await createdID("/v1/sales-invoices", {
    branchId: branch,
    currencyId: currency,
    warehouseId: warehouse,
    customerId: customer,
    creditTotal: 100,
    lines: [{ lineKind: "Item", sourceId: item, qty: 5, unitPrice: 20, warehouseId: warehouse }],
  });
  const res = await api(`/v1/sales-invoices/${id}/post`, { method: "POST" });
  if (!res.ok) throw new Error(`post invoice: ${res.status} ${await res.text()}`);
  invoiceNo = String((await res.json()).item.documentNo);
}

const CLERK = { username: "clerk", password: "clerk-pass", role: "Administrator" };

beforeAll(async () => {
  env = await signedIn([{ ...MANAGER, role: "Staff" }, CLERK], async ({ install, server }) => {
    api = await apiSession(server, install, CLERK.username, CLERK.password);
    await grantMenus(api, STAFF_ROLE, ["sales-returns", "sales-debit-notes"]);
    await postedInvoice();
  });
  page = env.page;
});

afterAll(() => closeAll(env ?? {}));

async function openScreen(entry: string): Promise<Locator> {
  await chooseMenuEntry(page, ["sales", "sales-invoices"], entry);
  const screen = page.locator(`[data-testid=screen][data-screen="${entry}"]`);
  await screen.locator("[data-testid=list-table]").waitFor();
  return screen;
}

async function chooseInvoice(editor: Locator) {
  const select = editor.locator("[name=originalSalesInvoiceId]");
  await expect.poll(() => select.locator("option").count()).toBeGreaterThan(1);
  await select.selectOption({ label: `${invoiceNo} - شركة الندى` });
}

async function postFromDetail() {
  const detail = page.getByTestId("credit-detail");
  await detail.waitFor();
  await expect.poll(() => detail.getByTestId("credit-status").textContent()).toBe(ar["salesCredit.status.draft"]);
  await detail.getByTestId("credit-post").click();
  await expect.poll(() => detail.getByTestId("credit-status").textContent()).toBe(ar["salesCredit.status.posted"]);
  expect(await detail.getByTestId("credit-post").count()).toBe(0);
  await detail.getByTestId("credit-close").click();
}

it("makes a return from a posted invoice, refuses too much, and posts it", async () => {
  const screen = await openScreen("sales-returns");
  await screen.getByTestId("list-new").click();
  const editor = page.getByTestId("credit-editor");
  await chooseInvoice(editor);
  const line = editor.locator("[data-testid=credit-lines] tbody tr[data-line='0']");
  await expect.poll(() => line.locator("[name=qty]").inputValue()).toBe("5");
  expect(await line.locator("[name=itemTxt]").inputValue()).toBe("قلم");

  await line.locator("[name=qty]").fill("6");
  await editor.getByTestId("credit-save").click();
  await expect.poll(() => editor.getByTestId("list-error").textContent()).toContain(ar["salesCredit.err.qtyExceedsRemaining"]);

  await line.locator("[name=qty]").fill("2");
  await expect.poll(() => editor.getByTestId("credit-editor-total").textContent()).toBe("40.00");
  await editor.getByTestId("credit-save").click();
  await editor.waitFor({ state: "detached" });
  await expect.poll(() => page.getByTestId("credit-detail").locator("h2").textContent()).toContain("SR-001");
  await postFromDetail();
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "SR-001" });
  await expect.poll(() => row.locator("td").nth(1).textContent()).toBe(ar["salesCredit.status.posted"]);
  expect(await row.locator("td").nth(2).textContent()).toBe("40.00");
});

it("writes a debit note of one line on the invoice and posts it", async () => {
  const screen = await openScreen("sales-debit-notes");
  await screen.getByTestId("list-new").click();
  const editor = page.getByTestId("credit-editor");
  await chooseInvoice(editor);
  const line = editor.locator("[data-testid=credit-lines] tbody tr[data-line='0']");
  await line.locator("[name=itemTxt]").fill("رسوم توصيل");
  await line.locator("[name=qty]").fill("1");
  await line.locator("[name=unitPrice]").fill("15");
  await editor.getByTestId("credit-save").click();
  await editor.waitFor({ state: "detached" });
  await expect.poll(() => page.getByTestId("credit-detail").locator("h2").textContent()).toContain("SDN-001");
  await postFromDetail();
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "SDN-001" });
  await expect.poll(() => row.locator("td").nth(1).textContent()).toBe(ar["salesCredit.status.posted"]);
});

it("takes the posted return and debit note back to draft", async () => {
  for (const [entry, number] of [
    ["sales-returns", "SR-001"],
    ["sales-debit-notes", "SDN-001"],
  ]) {
    const screen = await openScreen(entry);
    await screen.locator("[data-testid=list-table] tbody tr", { hasText: number }).dblclick();
    const detail = page.getByTestId("credit-detail");
    await expect.poll(() => detail.getByTestId("credit-status").textContent()).toBe(ar["salesCredit.status.posted"]);
    await detail.getByTestId("credit-unpost").click();
    await expect.poll(() => detail.getByTestId("credit-status").textContent()).toBe(ar["salesCredit.status.draft"]);
    expect(await detail.getByTestId("credit-unpost").count()).toBe(0);
    expect(await detail.getByTestId("credit-post").count()).toBe(1);
    await detail.getByTestId("credit-close").click();
  }
});
