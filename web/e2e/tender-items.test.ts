// The payment methods and items screens against the real server: create,
// see it listed, edit, search, delete; the server's refusal of a type whose
// accounts are missing and of a barcode taken; the item code and barcode
// suggestions.
import { expect, it } from "vitest";
import { signedInSuite } from "./session";
import { ar } from "../src/i18n/messages";

const suite = signedInSuite(["payment-methods", "item-list"]);

it("keeps payment methods and shows the refusal of a cash type without its accounts", async () => {
  await suite.ui.openEntry(["accounting", "accounting-banks"], "payment-methods");
  await suite.page.getByTestId("list-new").click();
  await suite.ui.put({ txt: "صندوق المعرض", type: "نقدي (Cash)" });
  await suite.page.getByTestId("list-save").click();
  expect(await suite.ui.editorError()).toBe(ar["payMethod.err.bankAccountRequired"]);
  await suite.ui.fill({ type: "آجل (Credit)", commRate: "2.5" });
  const row = suite.ui.rowOf("صندوق المعرض");
  await row.waitFor();
  // The type seeded in both languages reads in Arabic only.
  expect(await row.textContent()).toContain("آجل");
  expect(await row.textContent()).not.toContain("(Credit)");
  await row.dblclick();
  expect(await suite.ui.editorField("commRate").inputValue()).toBe("2.5");
  await suite.ui.cancel();
  await suite.ui.renameSearchDelete("صندوق المعرض", "آجل العملاء");
});

it("keeps items with a suggested code and barcode and a unit found by name", async () => {
  await suite.ui.openEntry(["inventory", "inventory-items"], "item-list");
  await suite.page.getByTestId("list-new").click();
  await suite.page.getByTestId("suggest-code").click();
  // The first suggestion may wait for the item tables to be made.
  await expect.poll(() => suite.ui.editorField("code").inputValue(), { timeout: 15000 }).not.toBe("");
  await suite.page.getByTestId("suggest-barcodeTxt").click();
  await expect.poll(() => suite.ui.editorField("barcodeTxt").inputValue(), { timeout: 15000 }).toMatch(/^\d{8,}$/);
  const code = await suite.ui.editorField("code").inputValue();
  const barcode = await suite.ui.editorField("barcodeTxt").inputValue();
  await suite.ui.fill({ txt: "أرز بسمتي", unitUnitName: "كيس", unitSalePrice1: "12.5" });
  const row = suite.ui.rowOf("أرز بسمتي");
  await row.waitFor();
  for (const text of [code, barcode, "كيس"]) expect(await row.textContent()).toContain(text);
  // Another item may not take the same barcode.
  await suite.page.getByTestId("list-new").click();
  await suite.ui.put({ txt: "أرز مصري", barcodeTxt: barcode });
  await suite.page.getByTestId("list-save").click();
  expect(await suite.ui.editorError()).toBe(ar["error.barcodeExists"]);
  await suite.ui.cancel();
  await suite.ui.renameSearchDelete("أرز بسمتي", "أرز هندي");
});
