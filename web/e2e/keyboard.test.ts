// A cashier and an accountant by keyboard only: two till sales from the
// item search to the cash handed over, counted key by key; a sales invoice
// of two lines where Enter moves through the lines and never saves (Ctrl+S
// does); a dialog that takes the focus, keeps Tab inside, closes on Escape
// (asking first once something is typed) and gives the focus back; picks
// that move on to the next field; the frame's skip link.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { seedTill, slow, stockedItem, Till, value } from "./tillSeed";
import { ar } from "../src/i18n/messages";

let till: Till;

const suite = staffedSuite({ menus: ["sales-invoice-list", "sales-pos"] }, async ({ api }) => {
  till = await seedTill(api);
  for (const [code, txt, price] of [
    ["RICE-1", "أرز بسمتي", 12.5],
    ["SUGAR-1", "سكر أبيض", 8],
    ["TEA-1", "شاي أخضر", 20],
  ] as const)
    await stockedItem(till, { code, txt, unitUnitName: "حبة", unitSalePrice1: price }, 50);
});

const page = () => suite.page;

// Every key the user presses goes through here, so that the test counts them.
let pressed = 0;
const keys = {
  press: async (key: string) => {
    pressed += 1;
    await page().keyboard.press(key);
  },
  // A typed text is one key a character.
  type: async (text: string) => {
    pressed += [...text].length;
    await page().keyboard.type(text);
  },
};

// What has the focus: its name (or test id) and the line it stands in.
const focused = () =>
  page().evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return { name: "body", line: "", dialog: "" };
    return {
      name: el.getAttribute("name") ?? el.dataset.testid ?? el.tagName.toLowerCase(),
      line: el.closest("tr")?.getAttribute("data-line") ?? "",
      dialog: (el.closest('[role="dialog"]') as HTMLElement | null)?.dataset.testid ?? "",
    };
  });
const focusedName = async () => (await focused()).name;

async function invoices(): Promise<{ status: string; lines: { qty: number }[] }[]> {
  const res = await suite.api("/v1/sales-invoices?page=1&pageSize=50");
  const items = ((await res.json()).items ?? []) as { id: number }[];
  return Promise.all(
    items.map(async (i) => {
      const r = await suite.api(`/v1/sales-invoices/${i.id}`);
      return (await r.json()).item;
    }),
  );
}

it("sells twice at an open register by keyboard in at most 30 keys, back at the item search after each sale", async () => {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-pos");
  const screen = page().locator('[data-testid=screen][data-screen="sales-pos"]');
  const gate = screen.getByTestId("pos-gate");
  // A register picked from its search list hands the focus to the next field.
  await gate.locator("[name=bankAccountIdSearch]").fill("الكاشير");
  await gate.getByTestId("pos-register-list").getByRole("button", { name: "صندوق الكاشير 1" }).waitFor();
  await page().keyboard.press("Enter");
  expect(await focusedName()).toBe("branchId");
  await gate.locator("[name=warehouseIdSearch]").fill("المعرض");
  await gate.getByTestId("pos-warehouse-list").getByRole("button", { name: "مخزن المعرض" }).click();
  expect(await focusedName()).not.toBe("body");
  await expect.poll(() => gate.locator("[name=workShiftId] option").count(), slow).toBe(2);
  await gate.locator("[name=workShiftId]").selectOption({ label: "الوردية الصباحية" });
  await gate.getByTestId("pos-open").click();
  await expect.poll(() => value(screen.getByTestId("pos-status")), slow).toBe("Open");

  // From here on the register is open and only keys count.
  const cart = screen.getByTestId("pos-cart");
  await expect.poll(focusedName).toBe("catalogSearch");
  pressed = 0;
  const sales: [string, string, string, string, string][] = [
    ["RI", "RICE-1", "2", "30", "SI-00001"],
    ["TE", "TEA-1", "3", "100", "SI-00002"],
  ];
  for (const [typed, code, qty, handed, no] of sales) {
    await keys.type(typed);
    await cart
      .getByTestId("catalog-list")
      .getByRole("button", { name: new RegExp(`^${code} - `) })
      .waitFor();
    await keys.press("Enter");
    // The line just added takes the quantity typed next.
    expect(await focused()).toMatchObject({ name: "qty", line: "0" });
    await keys.type(qty);
    await keys.press("Enter");
    expect(await focusedName()).toBe("cashTendered");
    await keys.type(handed);
    await expect.poll(() => cart.getByTestId("pos-pay-cash").isEnabled(), slow).toBe(true);
    await keys.press("Enter");
    await expect.poll(() => cart.getByTestId("pos-sold").textContent(), slow).toBe(ar["pos.sold"].replace("{no}", no));
    expect(await focusedName()).toBe("catalogSearch");
  }
  expect(pressed).toBeLessThanOrEqual(30);
  const sold = await invoices();
  expect(sold.map((i) => [i.status, i.lines.map((l) => Number(l.qty))]).sort()).toEqual([
    ["Posted", [2]],
    ["Posted", [3]],
  ]);

  // The pay keys are told in the buttons' titles and reached from anywhere on the till.
  expect(await cart.getByTestId("pos-pay-cash").getAttribute("aria-keyshortcuts")).toBe("F9");
  expect(await cart.getByTestId("pos-pay-cash").getAttribute("title")).toBe(ar["keys.shortcut"].replace("{key}", "F9"));
  await page().keyboard.press("F4");
  expect(await focusedName()).toBe("cashTendered");
  await page().keyboard.press("F2");
  expect(await focusedName()).toBe("catalogSearch");
});

async function openInvoices(): Promise<Locator> {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-invoice-list");
  const screen = page().locator('[data-testid=screen][data-screen="sales-invoice-list"]');
  await screen.locator("[data-testid=list-table]").waitFor();
  // Chosen again within the reload window of the test before (a quick
  // machine), the open screen asks to reload: it is wanted as it stands.
  const reload = page().getByTestId("confirm-dialog");
  if (await reload.count()) {
    await reload.locator("[data-dialog-close]").click();
    await reload.waitFor({ state: "detached" });
  }
  return screen;
}

// Tab until the field named has the focus; false after limit keys.
async function tabTo(name: string, limit = 30): Promise<boolean> {
  for (let i = 0; i < limit; i++) {
    if ((await focusedName()) === name) return true;
    await page().keyboard.press("Tab");
  }
  return (await focusedName()) === name;
}

it("types a sales invoice of two lines where Enter moves through the lines and never saves; Ctrl+S saves", async () => {
  const screen = await openInvoices();
  const before = (await invoices()).length;
  await screen.getByTestId("list-new").focus();
  await page().keyboard.press("Enter");
  const editor = page().getByTestId("sales-invoice-editor");
  await editor.waitFor();
  // The dialog takes the focus on its first field.
  expect(await focused()).toMatchObject({ name: "documentNo", dialog: "sales-invoice-editor" });
  await expect.poll(() => editor.locator("[name=currencyId]").inputValue(), slow).not.toBe("");
  // Enter in a header field goes on, it does not save.
  await page().keyboard.press("Enter");
  expect(await focusedName()).toBe("docDate");

  expect(await tabTo("warehouseIdSearch")).toBe(true);
  await page().keyboard.type("المعرض");
  await editor.getByTestId("sales-warehouse-list").getByRole("button", { name: "مخزن المعرض" }).waitFor();
  await page().keyboard.press("Enter");
  // The pick moves on to the next field.
  expect(await focusedName()).toBe("currencyId");

  expect(await tabTo("catalogSearch")).toBe(true);
  const lines = editor.locator("[data-testid=sales-lines] tbody tr");
  for (const [search, code, qty, line] of [
    ["RICE", "RICE-1", "2", "0"],
    ["سكر", "SUGAR-1", "5", "1"],
  ]) {
    await page().keyboard.type(search);
    await editor
      .getByTestId("catalog-list")
      .getByRole("button", { name: new RegExp(`^${code} - `) })
      .waitFor();
    await page().keyboard.press("Enter");
    // The new line's quantity, not the first line's.
    expect(await focused()).toMatchObject({ name: "qty", line });
    await page().keyboard.type(qty);
    // Enter through the line's cells: price, discount, tax, then back to the search.
    for (const next of ["unitPrice", "discountPercent", "taxPercent", "catalogSearch"]) {
      await page().keyboard.press("Enter");
      expect(await focusedName()).toBe(next);
    }
  }
  expect(await lines.locator("[name=qty]").evaluateAll((q) => q.map((i) => (i as HTMLInputElement).value))).toEqual(["2", "5"]);
  // Nothing was saved: the editor is still the new invoice's.
  expect(await editor.isVisible()).toBe(true);
  expect((await invoices()).length).toBe(before);
  expect(await editor.getByTestId("sales-save").getAttribute("aria-keyshortcuts")).toBe("Ctrl+S");

  await page().keyboard.press("Control+s");
  await expect.poll(async () => (await invoices()).map((i) => i.lines.map((l) => Number(l.qty))), slow).toContainEqual([2, 5]);
  expect((await invoices()).length).toBe(before + 1);
  await expect.poll(() => editor.count(), slow).toBe(0);
  await page().getByTestId("sales-close").click();
});

it("keeps Tab inside a dialog, closes it on Escape (asking once something is typed) and gives the focus back", async () => {
  const screen = await openInvoices();
  const before = (await invoices()).length;
  const opener = screen.getByTestId("list-new");
  await opener.focus();
  await page().keyboard.press("Enter");
  const editor = page().getByTestId("sales-invoice-editor");
  await editor.waitFor();
  expect(await focused()).toMatchObject({ name: "documentNo", dialog: "sales-invoice-editor" });
  const stops = await editor.evaluate((d) => Array.from(d.querySelectorAll<HTMLElement>("button, input, select, textarea")).filter((e) => !e.matches(":disabled") && e.getClientRects().length > 0).length);
  for (let i = 0; i < stops + 3; i++) {
    await page().keyboard.press("Tab");
    expect((await focused()).dialog).toBe("sales-invoice-editor");
  }
  // Back from the first field to the last control, not into the page.
  await editor.locator("[name=documentNo]").focus();
  await page().keyboard.press("Shift+Tab");
  expect((await focused()).dialog).toBe("sales-invoice-editor");

  // Nothing typed: Escape closes at once, the focus back on "new".
  await page().keyboard.press("Escape");
  await expect.poll(() => editor.count()).toBe(0);
  expect(await focusedName()).toBe("list-new");

  // Something typed: Escape asks first; no keeps the editor and its text.
  await page().keyboard.press("Enter");
  await editor.waitFor();
  await page().keyboard.type("INV-77");
  await page().keyboard.press("Escape");
  const ask = page().getByTestId("confirm-discard");
  await ask.waitFor();
  expect(await ask.textContent()).toContain(ar["keys.discardChanges"]);
  expect((await focused()).dialog).toBe("confirm-discard");
  await page().keyboard.press("Escape");
  await expect.poll(() => ask.count()).toBe(0);
  expect(await editor.locator("[name=documentNo]").inputValue()).toBe("INV-77");
  expect(await focused()).toMatchObject({ name: "documentNo", dialog: "sales-invoice-editor" });
  // Yes closes it unsaved.
  await page().keyboard.press("Escape");
  await ask.waitFor();
  await page().keyboard.press("Enter");
  await expect.poll(() => editor.count()).toBe(0);
  expect(await focusedName()).toBe("list-new");
  expect((await invoices()).length).toBe(before);
});

it("has a skip link to the screen's first field", async () => {
  const screen = await openInvoices();
  // From the frame's title, the one stop before the header's controls.
  await page().locator(".frame-header > strong").click();
  await page().keyboard.press("Shift+Tab");
  expect(await focusedName()).toBe("skip-link");
  expect(await page().getByTestId("skip-link").textContent()).toBe(ar["keys.skipToContent"]);
  await page().keyboard.press("Enter");
  const first = await screen.evaluate((s) => (s.querySelector("input, select, textarea") as HTMLElement).getAttribute("name"));
  expect(await focusedName()).toBe(first);
});
