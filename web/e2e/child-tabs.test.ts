// The child-row tabs of the party and item editors against the real server:
// a customer's bank detail and document (with its uploaded file) added,
// listed and deleted; an item's unit, barcode and material row added and
// listed, with an active ingredient; an item saved with a group picked by
// name; an item's default warehouse and warehouse row picked by name.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { listUi } from "./listUi";
import { staffedSuite } from "./staffed";
import { ar } from "../src/i18n/messages";

const suite = staffedSuite({ menus: ["customer-list", "item-list"] });
const created = (path: string, body: unknown) => suite.created(path, body);
const editor = () => suite.page.getByTestId("list-editor");
const field = (scope: Locator, name: string) => scope.locator(`[name="${name}"]`);

// Opens a child tab of the editor; returns the tab's rows section.
async function openTab(key: string, testId: string): Promise<Locator> {
  await editor().getByTestId(`editor-tab-${key}`).click();
  const tab = editor().getByTestId(testId);
  await tab.locator(`[data-testid=${testId}-table]`).waitFor();
  await expect.poll(() => tab.getAttribute("data-loading")).toBe("false");
  return tab;
}

// Adds a row through the tab's form and waits for it in the tab's list.
async function addRow(tab: Locator, testId: string, fill: (form: Locator) => Promise<void>, listed: string): Promise<Locator> {
  await tab.getByTestId(`${testId}-new`).click();
  const form = tab.getByTestId(`${testId}-form`);
  await fill(form);
  await form.getByTestId(`${testId}-save`).click();
  await form.waitFor({ state: "detached" });
  const row = tab.locator(`[data-testid=${testId}-table] tbody tr`, { hasText: listed });
  await row.waitFor();
  return row;
}

async function deleteRow(tab: Locator, testId: string, row: Locator) {
  await row.click();
  await tab.getByTestId(`${testId}-delete`).click();
  await tab.getByTestId(`${testId}-confirm-delete`).getByRole("button", { name: ar["common.yes"] }).click();
  await row.waitFor({ state: "detached" });
}

// Types part of a name into a picker and picks the match shown.
async function pick(scope: Locator, name: string, search: string, label: string) {
  await field(scope, `${name}Search`).fill(search);
  await scope.getByTestId(`picker-${name}-list`).getByRole("button", { name: label, exact: true }).click();
  await expect.poll(() => field(scope, name).textContent()).toBe(label);
}

it("adds, lists, edits and deletes a customer's bank detail, and adds, lists and deletes a document with its file", async () => {
  await created("/v1/accounts", { type: 2, code: "C-701", txt: "شركة الأفق" });
  const ui = listUi(suite.page);
  await ui.openEntry(["sales", "sales-customers"], "customer-list");
  await ui.rowOf("شركة الأفق").dblclick();

  const banks = await openTab("bank-details", "party-bank-details");
  await banks.getByTestId("party-bank-details-empty").waitFor();
  const bank = await addRow(
    banks,
    "party-bank-details",
    async (form) => {
      await field(form, "accountName").fill("حساب الرواتب");
      await field(form, "accountNumber").fill("SA0380000000608010167519");
      await field(form, "cardCode").fill("4111111111111111");
    },
    "حساب الرواتب",
  );
  // The card number comes back masked.
  expect(await bank.textContent()).toContain("****1111");
  expect(await bank.textContent()).not.toContain("4111111111111111");
  // An edit sends the mask back, which keeps the stored card number.
  await bank.dblclick();
  const bankForm = banks.getByTestId("party-bank-details-form");
  expect(await field(bankForm, "cardCode").inputValue()).toBe("****1111");
  await field(bankForm, "iban").fill("SA44 2000 0001 2345 6789 1234");
  await bankForm.getByTestId("party-bank-details-save").click();
  await bankForm.waitFor({ state: "detached" });
  await expect.poll(() => bank.locator("td").nth(3).textContent()).toBe("SA44 2000 0001 2345 6789 1234");
  expect(await bank.locator("td").nth(4).textContent()).toBe("****1111");

  const docs = await openTab("documents", "party-documents");
  const doc = await addRow(
    docs,
    "party-documents",
    async (form) => {
      await field(form, "txt").fill("السجل التجاري");
      await field(form, "issueDate").fill("2026-01-15");
      await field(form, "fileId-upload").setInputFiles({ name: "cr.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4 test") });
      await expect.poll(() => form.getByTestId("fileId-name").textContent()).toBe("cr.pdf");
    },
    "السجل التجاري",
  );
  expect(await doc.textContent()).toContain("cr.pdf");
  expect(await doc.textContent()).toContain("15/01/2026");

  await deleteRow(docs, "party-documents", doc);
  await docs.getByTestId("party-documents-empty").waitFor();
  const banksAgain = await openTab("bank-details", "party-bank-details");
  await deleteRow(banksAgain, "party-bank-details", banksAgain.locator("tbody tr", { hasText: "حساب الرواتب" }));
  await banksAgain.getByTestId("party-bank-details-empty").waitFor();
  await editor().getByTestId("editor-close").click();
  await editor().waitFor({ state: "detached" });
});

it("saves an item with a group picked by name, and adds its unit, barcode, material and ingredient rows", async () => {
  await created("/v1/i-groups", { txt: "مشروبات" });
  await created("/v1/i-units", { txt: "كيس" });
  await created("/v1/drug-ingredients", { txt: "حمض الأسكوربيك" });
  await created("/v1/items", { code: "I-1", txt: "عصير برتقال", unitUnitName: "حبة", unitSalePrice1: 3 });
  await created("/v1/items", { code: "I-2", txt: "سكر أبيض", unitUnitName: "كيس" });
  const ui = listUi(suite.page);
  await ui.openEntry(["inventory", "inventory-items"], "item-list");
  const item = ui.rowOf("عصير برتقال");
  await item.dblclick();
  await pick(editor(), "groupId", "مشروب", "مشروبات");
  await suite.page.getByTestId("list-save").click();
  await editor().waitFor({ state: "detached" });
  await expect.poll(() => item.locator("td").nth(4).textContent()).toBe("مشروبات");

  await item.dblclick();
  expect(await field(editor(), "groupId").textContent()).toBe("مشروبات");
  const units = await openTab("units", "item-units-rows");
  const carton = await addRow(
    units,
    "item-units-rows",
    async (form) => {
      await field(form, "unitName").fill("كرتونة");
      await field(form, "conversionRate").fill("12");
      await field(form, "salePrice1").fill("30");
    },
    "كرتونة",
  );
  expect(await carton.locator("td").nth(1).textContent()).toBe("12");
  // The item's own unit row is listed beside it.
  expect(await units.locator("tbody tr", { hasText: "حبة" }).count()).toBe(1);

  const barcodes = await openTab("barcodes", "item-barcode-rows");
  await addRow(
    barcodes,
    "item-barcode-rows",
    async (form) => {
      await field(form, "txt").fill("6291000000017");
      await expect.poll(() => field(form, "unitId").locator("option", { hasText: "كرتونة" }).count()).toBe(1);
      await field(form, "unitId").selectOption({ label: "كرتونة" });
    },
    "6291000000017",
  );

  const materials = await openTab("materials", "item-material-rows");
  const sugar = await addRow(
    materials,
    "item-material-rows",
    async (form) => {
      await pick(form, "subItemId", "سكر", "I-2 - سكر أبيض");
      await pick(form, "subItemUnitId", "كيس", "كيس");
      await field(form, "quantity").fill("2");
      await field(form, "price").fill("1.5");
    },
    "سكر أبيض",
  );
  expect(await sugar.locator("td").nth(1).textContent()).toBe("كيس");
  expect(await sugar.locator("td").nth(4).textContent()).toBe("3");

  const ingredients = await openTab("drug-ingredients", "item-ingredient-rows");
  const vitamin = await addRow(
    ingredients,
    "item-ingredient-rows",
    async (form) => {
      await pick(form, "ingredientId", "أسكوربيك", "حمض الأسكوربيك");
      await field(form, "concentration").fill(" 500 ملغ ");
    },
    "حمض الأسكوربيك",
  );
  expect(await vitamin.locator("td").nth(1).textContent()).toBe("500 ملغ");
  await editor().getByTestId("editor-close").click();
  await editor().waitFor({ state: "detached" });
});

it("saves an item's default warehouse and adds a warehouse row, both picked by name", async () => {
  const riyadh = await created("/v1/warehouses", { code: "W-1", txt: "مستودع الرياض" });
  const jeddah = await created("/v1/warehouses", { code: "W-2", txt: "مستودع جدة" });
  await created("/v1/items", { code: "I-3", txt: "أرز بسمتي", unitUnitName: "كيس" });
  const ui = listUi(suite.page);
  await ui.openEntry(["inventory", "inventory-items"], "item-list");
  // The list may be open from an earlier case: the search reads it afresh.
  await suite.page.fill("input[name=search]", "أرز");
  await suite.page.getByTestId("list-search").click();
  const item = ui.rowOf("أرز بسمتي");
  await item.dblclick();
  await pick(editor(), "defaultWarehouseId", "الرياض", "مستودع الرياض");
  expect(await field(editor(), "defaultWarehouseId").getAttribute("data-id")).toBe(String(riyadh));
  await suite.page.getByTestId("list-save").click();
  await editor().waitFor({ state: "detached" });

  await item.dblclick();
  await expect.poll(() => field(editor(), "defaultWarehouseId").textContent()).toBe("مستودع الرياض");
  const stores = await openTab("warehouses", "item-warehouse-rows");
  const row = await addRow(
    stores,
    "item-warehouse-rows",
    async (form) => {
      await pick(form, "warehouseId", "جدة", "مستودع جدة");
      await field(form, "quantity").fill("7");
      await field(form, "place").fill("رف 3");
    },
    "مستودع جدة",
  );
  expect(await row.locator("td").nth(0).textContent()).toBe(String(jeddah));
  expect(await row.textContent()).toContain("رف 3");
  // The row's editor shows the chosen warehouse by name.
  await row.dblclick();
  const form = stores.getByTestId("item-warehouse-rows-form");
  expect(await field(form, "warehouseId").textContent()).toBe("مستودع جدة");
  await editor().getByTestId("editor-close").click();
  await editor().waitFor({ state: "detached" });
});
