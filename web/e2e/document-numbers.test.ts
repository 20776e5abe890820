// The number a new document will take, a line's next lot and a barcode already in use, shown
// as the user works, against the real server: each new document's blank
// number field shows its kind's next number (and the saved draft takes it);
// an item's barcode typed as another item's is pointed out at once, its own
// is not; an item marked a favourite is marked at once and keeps the mark;
// a row opened while the list reads again after a save opens as saved.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

let taken = "";
let vendorId = 0;
let itemId = 0;
const lineOf = () => [{ itemId, qty: 1, unitPrice: 10 }];
const suite = staffedSuite({ menus: ["purchase-invoice-list", "receipt-voucher", "payment-voucher", "sales-invoice-list", "item-list"] }, async ({ api }) => {
  // Two purchase invoices already numbered, so the next is the third.
  const vendor = await api("/v1/accounts?type=1", { method: "POST", body: JSON.stringify({ code: "V-1", txt: "مؤسسة النور", type: 1 }) });
  vendorId = Number(((await vendor.json()) as { item?: { id?: number } }).item?.id);
  const item = await api("/v1/items", { method: "POST", body: JSON.stringify({ code: "TEA-1", txt: "شاي", barcodeTxt: "6281000000017" }) });
  if (!item.ok) throw new Error(`item: ${item.status} ${await item.text()}`);
  itemId = Number(((await item.json()) as { item?: { id?: number } }).item?.id);
  for (const ref of ["A-1", "A-2"]) {
    const res = await api("/v1/purchase-invoices", { method: "POST", body: JSON.stringify({ vendorId, externalRef: ref, lines: lineOf() }) });
    if (!res.ok) throw new Error(`purchase invoice: ${res.status} ${await res.text()}`);
  }
  taken = "6281000000017";
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const suggested = async (path: string) => String(((await (await suite.api(`${path}/suggest-document-no`)).json()) as { documentNo?: string }).documentNo ?? "");

it("shows each new document's next number in its blank number field, and the saved draft takes it", async () => {
  const cases: [string[], string, string, string][] = [
    // [menu groups, entry, the kind's route, the editor]
    [["purchases", "purchase-invoices"], "purchase-invoice-list", "/v1/purchase-invoices", "purchase-editor"],
    [["accounting", "accounting-cash"], "receipt-voucher", "/v1/receipt-vouchers", "voucher-editor"],
    [["accounting", "accounting-cash"], "payment-voucher", "/v1/payment-vouchers", "voucher-editor"],
    [["sales", "sales-invoices"], "sales-invoice-list", "/v1/sales-invoices", "sales-invoice-editor"],
  ];
  const shown: Record<string, string> = {};
  for (const [groups, entry, path, editorId] of cases) {
    await chooseMenuEntry(page(), groups, entry);
    const screen = page().locator(`[data-testid=screen][data-screen="${entry}"]`);
    await screen.locator("[data-testid=list-table]").waitFor(slow);
    await screen.getByTestId("list-new").click();
    const want = await suggested(path);
    expect(want, path).toMatch(/^[A-Z]+-\d{5,}$/);
    const editor = page().getByTestId(editorId);
    const field = editor.locator("input[name=documentNo]");
    await expect.poll(() => field.getAttribute("placeholder"), slow).toBe(want);
    // Only shown: the field stays blank, so the server numbers the document.
    expect(await field.inputValue()).toBe("");
    shown[path] = want;
    await editor.getByRole("button", { name: ar["list.cancel"] }).click();
    await editor.waitFor({ state: "detached" });
  }
  expect(shown["/v1/purchase-invoices"]).toBe("PI-00003");
  // A draft saved with the number left blank takes the number shown.
  const saved = await suite.api("/v1/purchase-invoices", { method: "POST", body: JSON.stringify({ vendorId, externalRef: "A-3", lines: lineOf() }) });
  expect(((await saved.json()) as { item?: { documentNo?: string } }).item?.documentNo).toBe(shown["/v1/purchase-invoices"]);
}, 120_000);

it("points out a barcode another item has as it is typed, and not an item's own", async () => {
  await chooseMenuEntry(page(), ["inventory", "inventory-items"], "item-list");
  const screen = page().locator('[data-testid=screen][data-screen="item-list"]');
  await screen.locator("[data-testid=list-table]").waitFor(slow);
  await screen.getByTestId("list-new").click();
  const editor = page().getByTestId("list-editor");
  const barcode = editor.locator("[name=barcodeTxt]");
  await barcode.fill(taken);
  await expect.poll(() => editor.getByTestId("barcode-taken").textContent(), slow).toBe(ar["item.barcodeTaken"]);
  await barcode.fill("6281000000024");
  await expect.poll(() => editor.getByTestId("barcode-taken").count(), slow).toBe(0);
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();

  // The item that holds it, opened for editing: its own barcode is no repeat.
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "TEA-1" });
  await row.dblclick();
  await expect.poll(() => editor.locator("[name=barcodeTxt]").inputValue(), slow).toBe(taken);
  await page().waitForTimeout(800);
  expect(await editor.getByTestId("barcode-taken").count()).toBe(0);
}, 120_000);

it("marks a saved item a favourite at once, and its next save keeps the mark", async () => {
  const screen = page().locator('[data-testid=screen][data-screen="item-list"]');
  const editor = page().getByTestId("list-editor");
  const favourite = async () => ((await (await suite.api(`/v1/items/${itemId}`)).json()) as { item?: { isFavorite?: boolean } }).item?.isFavorite;
  const box = editor.locator("input[name=isFavorite]");
  // Checked once the server has the mark.
  await box.click();
  await expect.poll(() => box.isChecked(), slow).toBe(true);
  expect(await favourite()).toBe(true);
  // Saved with the rest of the form, the mark stays.
  await editor.getByTestId("list-save").click();
  await expect.poll(() => editor.count(), slow).toBe(0);
  expect(await favourite()).toBe(true);
  await screen.locator("[data-testid=list-table] tbody tr", { hasText: "TEA-1" }).dblclick();
  await expect.poll(() => box.isChecked(), slow).toBe(true);
  await box.click();
  await expect.poll(() => box.isChecked(), slow).toBe(false);
  expect(await favourite()).toBe(false);
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();
}, 120_000);

it("opens a row double-clicked while the list reads again after a save with what the save wrote", async () => {
  const screen = page().locator('[data-testid=screen][data-screen="item-list"]');
  const editor = page().getByTestId("list-editor");
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "TEA-1" });
  const name = editor.locator("[name=txt]");
  await row.dblclick();
  await expect.poll(() => name.inputValue(), slow).toBe("شاي");
  // The list's read after the save comes late, as from a busy server.
  const list = (url: URL) => url.pathname.endsWith("/v1/items");
  await page().route(list, async (r) => {
    await new Promise((done) => setTimeout(done, 1500));
    await r.continue().catch(() => {});
  });
  await name.fill("شاي أخضر");
  await editor.getByTestId("list-save").click();
  await expect.poll(() => editor.count(), slow).toBe(0);
  await row.dblclick();
  await expect.poll(() => name.inputValue(), slow).toBe("شاي أخضر");
  await page().unroute(list);
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();
  await expect.poll(() => editor.count(), slow).toBe(0);
}, 120_000);

it("fills a purchase invoice line's lot with the next lot number", async () => {
  await chooseMenuEntry(page(), ["purchases", "purchase-invoices"], "purchase-invoice-list");
  const screen = page().locator('[data-testid=screen][data-screen="purchase-invoice-list"]');
  await screen.locator("[data-testid=list-table]").waitFor(slow);
  await screen.getByTestId("list-new").click();
  const editor = page().getByTestId("purchase-editor");
  const want = String(((await (await suite.api("/v1/purchase-invoices/suggest-lot-no")).json()) as { lotNo?: string }).lotNo ?? "");
  expect(want).toMatch(/^LOT-\d{6,}$/);
  await editor.getByTestId("purchase-line-lot-next").first().click();
  await expect.poll(() => editor.locator("input[name=lotNo]").first().inputValue(), slow).toBe(want);
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();
}, 120_000);
