// The stock adjustment screen against the real server: an adjustment
// written with a line, posted from its detail, and listed as posted.
import { expect, it } from "vitest";
import { signedInSuite } from "./session";
import { ar } from "../src/i18n/messages";

const suite = signedInSuite();

it("writes a stock adjustment, posts it and lists it posted", async () => {
  const page = suite.page;
  await suite.ui.openEntry(["inventory", "inventory-items"], "item-list");
  await page.getByTestId("list-new").click();
  await suite.ui.fill({ txt: "سكر أبيض", unitUnitName: "كيس" });
  await suite.ui.rowOf("سكر أبيض").waitFor();

  await suite.ui.openEntry(["inventory", "inventory-movements"], "stock-adjustment");
  const screen = page.locator('[data-testid=screen][data-screen="stock-adjustment"]');
  await screen.getByTestId("list-new").click();
  const editor = page.getByTestId("stock-doc-editor");
  await editor.waitFor();
  // Without a warehouse list the warehouse is typed by its number.
  await editor.locator("[name=warehouseId]").fill("1");
  await editor.locator("[name=notes]").fill("تسوية الجرد الشهري");
  const item = editor.locator("[data-line='0'] [name=itemId]");
  await expect.poll(() => item.locator("option").count(), { timeout: 15000 }).toBeGreaterThan(1);
  await item.selectOption({ label: (await item.locator("option").nth(1).textContent()) ?? "" });
  await editor.locator("[data-line='0'] [name=qtyDelta]").fill("-4");
  await page.getByTestId("stock-doc-save").click();

  const detail = page.getByTestId("stock-doc-detail");
  await detail.waitFor();
  await expect.poll(() => detail.getByTestId("stock-doc-status").textContent()).toBe(ar["stockDoc.status.draft"]);
  expect(await detail.getByTestId("stock-doc-detail-lines").textContent()).toContain("سكر أبيض");
  await detail.getByTestId("stock-doc-post").click();
  await expect.poll(() => detail.getByTestId("stock-doc-status").textContent()).toBe(ar["stockDoc.status.posted"]);
  await detail.getByTestId("stock-doc-close").click();

  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "تسوية الجرد الشهري" });
  await row.waitFor();
  await expect.poll(() => row.textContent()).toContain(ar["stockDoc.status.posted"]);
  expect(await row.textContent()).toContain("SA-001");
});
