// The list screens against the real server: each family's main path
// (create a record, see it listed, edit it, delete it) through the shared
// list pattern, and the crash fallback of a screen that fails while drawing.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { CORS } from "./support";
import { listUi } from "./listUi";
import { openSignedIn, SignedIn } from "./session";
import { ar } from "../src/i18n/messages";

let session: SignedIn;
let page: Page;
let ui: ReturnType<typeof listUi>;

beforeAll(async () => {
  session = await openSignedIn();
  page = session.page;
  ui = listUi(page);
});

afterAll(() => session.close());

it("keeps a text master (bill types) and shows the server's refusal of a blank name", async () => {
  await ui.openEntry(["sales", "sales-setup"], "bill-types");
  await page.getByTestId("list-new").click();
  await page.getByTestId("list-save").click();
  expect(await ui.editorError()).toBe(ar["list.err.nameRequired"]);
  await ui.cancel();
  await ui.mainPath({ txt: "فاتورة نقدية" }, "فاتورة نقدية", "فاتورة آجلة");
});

it.skip("keeps branches", async () => {
  await ui.openEntry(["organization", "org-branches"], "branch-list");
  await ui.mainPath({ code: "BR-77", txt: "فرع الشمال", phone1: "0550000000" }, "فرع الشمال", "فرع الجنوب");
});

it.skip("keeps account cards", async () => {
  await ui.openEntry(["accounting", "accounting-coa"], "chart-of-accounts");
  await ui.mainPath({ code: "9101", txt: "حساب الاختبار", type: "normal" }, "حساب الاختبار", "حساب معدل");
});

it.skip("keeps banks", async () => {
  await ui.openEntry(["accounting", "accounting-banks"], "bank-list");
  await ui.mainPath({ code: "B1", txt: "بنك الاختبار", swiftCode: "TESTSAXX" }, "بنك الاختبار", "بنك معدل");
});

it.skip("keeps item masters (units) and pages the list by the display settings", async () => {
  await page.evaluate(() => {
    const key = "qorvan.systemSettings.e2e";
    localStorage.setItem(key, JSON.stringify({ ...JSON.parse(localStorage.getItem(key) ?? "{}"), listPageSize: 2 }));
  });
  await ui.openEntry(["inventory", "inventory-items", "item-classifications"], "item-units");
  await ui.mainPath({ txt: "كرتونة" }, "كرتونة", "علبة");
  for (const unit of ["حبة", "كيلو", "متر"]) {
    await page.getByTestId("list-new").click();
    await ui.fill({ txt: unit });
  }
  await page.fill("input[name=search]", "");
  await page.getByTestId("list-search").click();
  await expect.poll(() => page.getByTestId("list-page").textContent()).toContain("1 / 2");
  expect(await page.locator("[data-testid=list-table] tbody tr").count()).toBe(2);
  await page.check("input[name=all]");
  await expect.poll(() => page.locator("[data-testid=list-table] tbody tr").count()).toBe(3);
});

it.skip("shows the crash fallback when a screen fails while drawing, and retry draws it again", async () => {
  let broken = true;
  await page.route((url) => url.pathname.endsWith("/api/v1/cost-centers"), (route) => {
    if (!broken) return route.continue();
    broken = false;
    return route.fulfill({ status: 200, headers: CORS, body: JSON.stringify({ status: "ok", items: [null], totalCount: 1 }) });
  });
  await ui.chooseEntry(["accounting", "accounting-coa"], "cost-centers");
  await page.getByTestId("screen-crash").waitFor();
  expect(await page.getByTestId("screen-crash").textContent()).toContain(ar["shell.screenCrashHint"]);
  expect(await page.getByTestId("tab-cost-centers").count()).toBe(1);
  await page.getByTestId("screen-retry").click();
  await page.locator('[data-testid=screen][data-screen="cost-centers"] [data-testid=list-table]').waitFor();
});
