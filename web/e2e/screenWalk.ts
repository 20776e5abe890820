// What the accessibility and width suites share: an installation with a
// till, a customer, a vendor, a stocked item of a long name and the
// reception's masters; the walk over every menu entry of the sales
// activity; and the editors that hold lines, each opened with a line.
import { expect } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { ApiCall } from "./support";
import { chooseMenuEntry } from "./support";
import { placeManagerInBranch, seedCalls, seedPostedDeliverySale } from "./seed";
import { FRAME_SCREENS, PENDING_ENTRIES } from "./pendingScreens";
import { addToCart, openTill } from "./tillSeed";
import { MENU_ENTRIES } from "../src/menu/tree";
import { activityAllows } from "../src/menu/visibility";

export const slow = { timeout: 20000 };

// A name long enough to wrap a narrow column line by line.
export const LONG_ITEM = "أرز بسمتي هندي طويل الحبة ممتاز معبأ في أكياس";

export async function seedScreens(api: ApiCall): Promise<void> {
  const { send, id } = seedCalls(api);
  const sale = await seedPostedDeliverySale(api, undefined, "مخزن المعرض");
  await placeManagerInBranch(api, sale.branch);
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const treasury = cards.find((c) => c.code === "111")!.id;
  const till = id(await send("/v1/bank-accounts", { name: "صندوق الكاشير 1", formType: "صندوق مالية (خزنة)", accountCardGlId: treasury }));
  await send("/v1/payment-methods", { txt: "نقدي الكاشير", type: "نقدي (Cash)", bankAccountId: till, accountCardId: treasury, isActive: true, showInSales: true });
  await send("/v1/work-shifts", { txt: "الوردية الصباحية", branchId: sale.branch, startTime: "08:00", endTime: "16:00" });
  await send("/v1/accounts?type=1", { code: "V-1", txt: "شركة التوريد" });
  const item = id(await send("/v1/items", { code: "RICE-1", txt: LONG_ITEM, unitUnitName: "حبة", unitSalePrice1: 50 }));
  const adjustment = id(await send("/v1/stock-adjustments", { warehouseId: sale.warehouse, lines: [{ itemId: item, qtyDelta: 40 }] }));
  await send(`/v1/stock-adjustments/${adjustment}/post`, {});
  // The reception's booking editor.
  await send("/v1/departments", { txt: "العيادة", queueLetter: "A", showInBooking: true });
  await send("/v1/accounts", { type: 0, txt: "د. سلمى", showInReception: true });
  await send("/v1/accounts", { type: 6, txt: "علي حسن عمر" });
  await send("/v1/services", { code: "CONS", txt: "كشف", allDepartments: true, directSalePrice: 100 });
}

// Requests of the page still waiting for their answer.
export function quietness(page: Page): () => Promise<void> {
  let inFlight = 0;
  page.on("request", () => inFlight++);
  page.on("requestfinished", () => inFlight--);
  page.on("requestfailed", () => inFlight--);
  return async () => {
    for (let calm = 0; calm < 3;) {
      await page.waitForTimeout(50);
      calm = inFlight <= 0 ? calm + 1 : 0;
    }
  };
}

export const screenOf = (page: Page, id: string) => page.locator(`[data-testid=screen][data-screen="${id}"]`);

// The entries of the sales activity, in menu order, and those the clinics
// activity adds.
export const SALES_ENTRIES = MENU_ENTRIES.filter((p) => activityAllows(p.entry.id, "sales") && !PENDING_ENTRIES.has(p.entry.id));
export const CLINICS_ENTRIES = MENU_ENTRIES.filter((p) => activityAllows(p.entry.id, "clinics") && !activityAllows(p.entry.id, "sales") && !PENDING_ENTRIES.has(p.entry.id));

// Opens an entry through its groups and waits for its page.
export async function openScreen(page: Page, id: string): Promise<Locator> {
  const place = MENU_ENTRIES.find((p) => p.entry.id === id)!;
  await chooseMenuEntry(page, place.groups, id);
  const screen = screenOf(page, id);
  await screen.waitFor(slow);
  if (!FRAME_SCREENS.includes(id)) await screen.locator("[data-testid=screen-page], [data-testid=screen-crash], [data-testid=placeholder]").first().waitFor(slow);
  await screen.locator("[data-testid=screen-loading]").waitFor({ state: "detached", ...slow });
  return screen;
}

// A new document's editor of a list screen.
export async function newDocument(page: Page, entry: string, editor: string): Promise<Locator> {
  const screen = await openScreen(page, entry);
  await screen.getByTestId("list-new").first().click();
  const dialog = page.getByTestId(editor);
  await dialog.waitFor(slow);
  return dialog;
}

// Picks a record in one of the editor's search pickers.
async function pickIn(scope: Locator, name: string, typed: string, shown: string | RegExp): Promise<void> {
  await scope.locator(`[name="${name}Search"]`).first().fill(typed);
  await scope.getByRole("button", { name: shown }).first().click();
}

export interface LinedEditor {
  // What the dialog is, for the messages.
  name: string;
  // The dialog (or the till's screen) with at least one line.
  open: (page: Page) => Promise<Locator>;
  // Its lines' table.
  grid: string;
  // How it is put away again.
  close: (page: Page) => Promise<void>;
  // Adds a second line, where a grid keeps at least one.
  more?: (scope: Locator) => Promise<void>;
}

const closeTab = (entry: string) => async (page: Page) => {
  await page.getByTestId(`close-${entry}`).click();
};

// A new document of a list screen, its editor named "<name>-editor", its
// grid "<name>-lines" unless named, whose first line comes by its add
// button ("<name>-add-line") or from the catalogue.
function documentEditor([entry, name, how, grid = `${name}-lines`]: [string, string, "add" | "catalogue", string?]): LinedEditor {
  const add = `${name}-add-line`;
  return {
    name: entry,
    grid,
    open: async (page) => {
      const dialog = await newDocument(page, entry, `${name}-editor`);
      const rows = dialog.locator(`[data-testid=${grid}] tbody tr`);
      if (how === "catalogue") await pickIn(dialog, "catalog", "RICE", /^RICE-1 - /);
      else if ((await rows.count()) === 0) await dialog.getByTestId(add).click();
      await expect.poll(() => rows.count(), slow).toBeGreaterThan(0);
      return dialog;
    },
    close: closeTab(entry),
    more: how === "add" ? (dialog) => dialog.getByTestId(add).click() : undefined,
  };
}

// The document editors with lines, the till and the booking editor (the
// last under the clinics activity).
export const LINED_EDITORS: LinedEditor[] = [
  {
    name: "sales-invoice-list",
    grid: "sales-lines",
    open: async (page) => {
      const dialog = await newDocument(page, "sales-invoice-list", "sales-invoice-editor");
      await pickIn(dialog, "catalog", "RICE", /^RICE-1 - /);
      await dialog.locator("[data-testid=sales-lines] tbody tr").first().waitFor(slow);
      await dialog.getByTestId("tender-add").click();
      return dialog;
    },
    close: closeTab("sales-invoice-list"),
  },
  ...(
    [
      ["sales-quote-list", "sales-doc", "catalogue"],
      ["sales-order-list", "sales-doc", "catalogue"],
      ["sales-returns", "credit", "add"],
      ["sales-debit-notes", "credit", "add"],
      ["purchase-order-list", "purchase", "add"],
      ["purchase-invoice-list", "purchase", "add"],
      ["receipt-voucher", "voucher", "add", "voucher-pay-lines"],
      ["payment-voucher", "voucher", "add", "voucher-pay-lines"],
      ["journal-list", "journal", "add"],
      ["stock-issue-receipt", "stock-doc", "add"],
      ["stock-adjustment", "stock-doc", "add"],
      ["stock-take", "stock-doc", "add"],
      ["warehouse-transfer", "stock-doc", "add"],
    ] as const
  ).map((d) => documentEditor([...d])),
  {
    name: "sales-pos",
    grid: "pos-lines",
    open: async (page) => {
      await openScreen(page, "sales-pos");
      const screen = await openTill(page);
      await addToCart(screen, "RICE-1");
      await screen.locator("[data-testid=pos-lines] tbody tr").first().waitFor(slow);
      return screen;
    },
    close: async () => {},
  },
];

export const BOOKING_EDITOR: LinedEditor = {
  name: "reception booking",
  grid: "booking-lines",
  open: async (page) => {
    const screen = await openScreen(page, "reception");
    await screen.getByTestId("reception-bookings").getByTestId("list-new").click();
    const dialog = page.getByTestId("booking-editor");
    await dialog.locator("[data-testid=booking-lines] tbody tr").first().waitFor(slow);
    return dialog;
  },
  close: closeTab("reception"),
  more: (dialog) => dialog.getByTestId("line-add").click(),
};

// Turns the installation to the clinics activity, whose menu has the reception.
export async function toClinics(page: Page, api: ApiCall): Promise<void> {
  await seedCalls(api).send("/v1/install/system-activity", { systemActivity: "clinics" }, "PUT");
  await page.reload();
  await page.getByTestId("frame").waitFor(slow);
  await page.getByTestId("menu-group-services").waitFor(slow);
}
