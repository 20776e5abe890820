// The party and journal screens against the real server: a customer kept
// with an opening balance, and a manual journal written, posted and a draft
// deleted.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

const suite = staffedSuite({ menus: ["customer-list", "vendor-list", "journal-list"] });
const created = (path: string, body: unknown) => suite.created(path, body);

// Opens an entry through its menu groups; returns its screen.
async function openEntry(groups: string[], entry: string): Promise<Locator> {
  await chooseMenuEntry(suite.page, groups, entry);
  const screen = suite.page.locator(`[data-testid=screen][data-screen="${entry}"]`);
  await screen.locator("[data-testid=list-table]").waitFor();
  return screen;
}

it("keeps customers: an opening balance on create, edit, a refused and a done delete, and the kind set by the entry", async () => {
  const page = suite.page;
  const screen = await openEntry(["sales", "sales-customers"], "customer-list");
  const rowOf = (text: string) => screen.locator("[data-testid=list-table] tbody tr", { hasText: text });
  const editor = page.getByTestId("list-editor");
  const save = async () => {
    await page.getByTestId("list-save").click();
    await editor.waitFor({ state: "detached" });
  };
  const removeRow = async (text: string) => {
    await rowOf(text).click();
    await screen.getByTestId("list-delete").click();
    await page.getByTestId("list-confirm-delete").getByRole("button", { name: ar["common.yes"] }).click();
  };

  await screen.getByTestId("list-new").click();
  // Into the field first: a suggested code that lands later leaves it alone.
  await editor.locator("[name=code]").click();
  await editor.locator("[name=code]").fill("C-501");
  await editor.locator("[name=txt]").fill("مؤسسة النور");
  await editor.locator("[name=phone1]").fill("0551234567");
  await editor.locator("[name=openingBalance]").fill("150");
  await editor.locator("[name=openingBalanceSide]").selectOption("debit");
  await save();
  // The balance is the ledger's credit minus debit on the customer's own card, shown by its side.
  await expect.poll(() => rowOf("مؤسسة النور").locator("td").nth(4).textContent()).toBe(`150.00 ${ar["report.side.debit"]}`);
  expect(await rowOf("مؤسسة النور").locator("td").nth(3).textContent()).toBe("مؤسسة النور");

  await rowOf("مؤسسة النور").dblclick();
  expect(await editor.locator("[name=openingBalance]").count()).toBe(0);
  await editor.locator("[name=txt]").fill("مؤسسة النور للتجارة");
  await save();
  await rowOf("مؤسسة النور للتجارة").waitFor();
  expect(await rowOf("مؤسسة النور للتجارة").locator("td").nth(4).textContent()).toBe(`150.00 ${ar["report.side.debit"]}`);

  // Its opening journal keeps it from being deleted.
  await removeRow("مؤسسة النور للتجارة");
  expect(await screen.locator("[data-testid=list-error] span").textContent()).toBe(ar["party.err.inUse"]);
  expect(await rowOf("مؤسسة النور للتجارة").count()).toBe(1);

  // A new customer is offered the next free code of its kind.
  await screen.getByTestId("list-new").click();
  await expect.poll(() => editor.locator("[name=code]").inputValue()).toBe("C-502");
  await editor.locator("[name=txt]").fill("عميل نقدي");
  await save();
  await rowOf("عميل نقدي").waitFor();
  expect(await rowOf("عميل نقدي").locator("td").nth(0).textContent()).toBe("C-502");
  expect(await rowOf("عميل نقدي").locator("td").nth(4).textContent()).toBe("0.00");
  await removeRow("عميل نقدي");
  await rowOf("عميل نقدي").waitFor({ state: "detached" });
  expect(await rowOf("مؤسسة النور للتجارة").count()).toBe(1);

  // Vendors are another kind: the customer is not among them.
  const vendors = await openEntry(["purchases", "purchase-vendors"], "vendor-list");
  await vendors.getByTestId("list-empty").waitFor();
});

it("writes a balanced manual journal, opens and posts it, and deletes a draft", async () => {
  const page = suite.page;
  const currency = await created("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 });
  await created("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency });

  const screen = await openEntry(["accounting", "accounting-journals"], "journal-list");
  const rowOf = (text: string) => screen.locator("[data-testid=list-table] tbody tr", { hasText: text });
  const editor = page.getByTestId("journal-editor");
  const detail = page.getByTestId("journal-detail");
  const line = (i: number) => editor.locator(`[data-testid=journal-lines] tbody tr[data-line="${i}"]`);

  await screen.getByTestId("list-new").click();
  await editor.locator("[name=branchId]").selectOption({ label: "BR-1 - الفرع الرئيسي" });
  await editor.locator("[name=notes]").fill("إيداع رأس المال");
  await line(0).locator("[name=accountCardId]").selectOption({ label: "111 - النقدية بالصندوق" });
  await line(0).locator("[name=docDebit]").fill("500");
  await line(1).locator("[name=accountCardId]").selectOption({ label: "31 - رأس المال" });
  await line(1).locator("[name=docCredit]").fill("400");
  expect(await editor.getByTestId("journal-balance-state").getAttribute("data-balanced")).toBe("false");
  await line(1).locator("[name=docCredit]").fill("500");
  expect(await editor.getByTestId("journal-balance-state").textContent()).toBe(ar["journal.balanced"]);
  await editor.getByTestId("journal-save").click();
  await editor.waitFor({ state: "detached" });

  // The saved journal opens as a draft with its two lines.
  await detail.waitFor();
  await expect.poll(() => detail.getByTestId("journal-status").textContent()).toBe(ar["journal.status.draft"]);
  expect(await detail.locator("[data-testid=journal-detail-lines] tbody tr").count()).toBe(2);
  expect(await detail.locator("[data-testid=journal-detail-lines] tfoot td").nth(1).textContent()).toBe("500.00");
  await detail.getByTestId("journal-post").click();
  await expect.poll(() => detail.getByTestId("journal-status").textContent()).toBe(ar["journal.status.posted"]);
  expect(await detail.getByTestId("journal-post").count()).toBe(0);
  await detail.getByTestId("journal-close").click();
  await expect.poll(() => rowOf("إيداع رأس المال").locator("td").nth(3).textContent()).toBe(ar["journal.status.posted"]);

  // A posted journal cannot be deleted; a draft can.
  await rowOf("إيداع رأس المال").click();
  expect(await screen.getByTestId("list-delete").isDisabled()).toBe(true);
  await screen.getByTestId("list-new").click();
  await editor.locator("[name=notes]").fill("قيد مؤقت");
  await line(0).locator("[name=accountCardId]").selectOption({ label: "111 - النقدية بالصندوق" });
  await line(0).locator("[name=docDebit]").fill("75");
  await line(1).locator("[name=accountCardId]").selectOption({ label: "32 - الأرباح المبقاة" });
  await line(1).locator("[name=docCredit]").fill("75");
  await editor.getByTestId("journal-save").click();
  await detail.waitFor();
  await detail.getByTestId("journal-close").click();
  await rowOf("قيد مؤقت").dblclick();
  await expect.poll(() => detail.getByTestId("journal-status").textContent()).toBe(ar["journal.status.draft"]);
  await detail.getByTestId("journal-close").click();
  await rowOf("قيد مؤقت").click();
  await screen.getByTestId("list-delete").click();
  await page.getByTestId("list-confirm-delete").getByRole("button", { name: ar["common.yes"] }).click();
  await rowOf("قيد مؤقت").waitFor({ state: "detached" });
  await rowOf("إيداع رأس المال").waitFor();
});

it("takes the posted manual journal back to draft, then posts it again", async () => {
  const screen = await openEntry(["accounting", "accounting-journals"], "journal-list");
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "إيداع رأس المال" });
  const detail = suite.page.getByTestId("journal-detail");
  await row.dblclick();
  await expect.poll(() => detail.getByTestId("journal-status").textContent()).toBe(ar["journal.status.posted"]);
  await detail.getByTestId("journal-unpost").click();
  await expect.poll(() => detail.getByTestId("journal-status").textContent()).toBe(ar["journal.status.draft"]);
  expect(await detail.getByTestId("journal-unpost").count()).toBe(0);
  expect(await detail.getByTestId("journal-edit").count()).toBe(1);
  expect(await detail.locator("[data-testid=journal-detail-lines] tbody tr").count()).toBe(2);
  await detail.getByTestId("journal-post").click();
  await expect.poll(() => detail.getByTestId("journal-status").textContent()).toBe(ar["journal.status.posted"]);
  await detail.getByTestId("journal-close").click();
});
