// The purchase screens against the real server: an order written,
// confirmed and turned into an invoice that the invoice list shows, an
// invoice typed as a draft, drafts posted and cancelled, and a posted
// invoice unposted into a draft that may be edited again.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { apiSession, Browser, closeAll, freePort, grantMenus, Installation, openBrowser, Server, signedInPage, STAFF_ROLE, startPreview } from "./support";
import { ar } from "../src/i18n/messages";

let install: Installation;
let server: Server;
let web: { url: string; server: PreviewServer };
let browser: Browser;
let page: Page;
let api: Awaited<ReturnType<typeof apiSession>>;

beforeAll(async () => {
  install = new Installation();
  install.createStaffedPair([
    { username: "manager", password: "manager-pass", role: "Staff" },
    { username: "clerk", password: "clerk-pass", role: "Administrator" },
  ]);
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  server = new Server(install, await freePort());
  await server.start();
  api = await apiSession(server, install, "clerk", "clerk-pass");
  await grantMenus(api, STAFF_ROLE, ["purchase-order-list", "purchase-invoice-list"]);
  web = await startPreview();
  browser = await openBrowser(server.port);
  page = await signedInPage(browser, web.url, "manager", "manager-pass");
});

afterAll(() => closeAll({ browser, web, server, install }));

async function created(path: string, body: unknown): Promise<void> {
  const res = await api(path, { method: "POST", body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
}

async function createdID(path: string, body: unknown): Promise<number> {
  const res = await api(path, { method: "POST", body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  const reply = await res.json();
  return Number((reply.item ?? reply).id);
}

async function openEntry(groups: string[], entry: string): Promise<Locator> {
  for (const g of groups) {
    const group = page.getByTestId(`menu-group-${g}`);
    if ((await group.locator("> button").getAttribute("aria-expanded")) !== "true") await group.locator("> button").click();
  }
  await page.getByTestId(`menu-entry-${entry}`).click();
  const screen = page.locator(`[data-testid=screen][data-screen="${entry}"]`);
  await screen.locator("[data-testid=list-table]").waitFor();
  return screen;
}

// Fills the open editor: vendor, one line, and the extra fields given.
async function fillDocument(qty: string, price: string, extra: Record<string, string> = {}) {
  const editor = page.getByTestId("purchase-editor");
  await expect.poll(() => editor.locator("[name=vendorId] option").count()).toBeGreaterThan(1);
  await editor.locator("[name=vendorId]").selectOption({ label: "V-1 - مؤسسة الأمل" });
  const line = editor.locator("[data-testid=purchase-lines] tbody tr[data-line='0']");
  await expect.poll(() => line.locator("[name=itemId] option").count()).toBeGreaterThan(1);
  await line.locator("[name=itemId]").selectOption({ label: "RICE-1 - أرز بسمتي" });
  await line.locator("[name=qty]").fill(qty);
  await line.locator("[name=unitPrice]").fill(price);
  for (const [name, value] of Object.entries(extra)) await editor.locator(`[name=${name}]`).fill(value);
  await editor.getByTestId("purchase-save").click();
  await editor.waitFor({ state: "detached" });
}

it("writes an order, confirms it, makes an invoice from it, and lists that invoice", async () => {
  await created("/v1/accounts?type=1", { code: "V-1", txt: "مؤسسة الأمل" });
  await created("/v1/items", { code: "RICE-1", txt: "أرز بسمتي" });

  const orders = await openEntry(["purchases", "purchase-orders"], "purchase-order-list");
  const detail = page.getByTestId("purchase-detail");
  await orders.getByTestId("list-new").click();
  await fillDocument("4", "12.5", { notes: "توريد شهري" });

  await detail.waitFor();
  await expect.poll(() => detail.getByTestId("purchase-status").textContent()).toBe(ar["purchase.status.draft"]);
  expect(await detail.getByTestId("purchase-total").textContent()).toBe("50.00");
  await detail.getByTestId("purchase-confirm").click();
  await expect.poll(() => detail.getByTestId("purchase-status").textContent()).toBe(ar["purchase.status.confirmed"]);
  await detail.getByTestId("purchase-make-invoice").click();
  await expect.poll(() => detail.getByTestId("purchase-notice").textContent()).toBe(ar["purchase.invoiceMade"].replace("{no}", "PI-00001"));
  await detail.getByTestId("purchase-close").click();
  const orderRow = orders.locator("[data-testid=list-table] tbody tr", { hasText: "توريد شهري" });
  await expect.poll(() => orderRow.locator("td").nth(3).textContent()).toBe(ar["purchase.status.confirmed"]);
  const orderNo = await orderRow.locator("td").nth(0).textContent();
  expect(orderNo).toBe("PO-00001");

  const invoices = await openEntry(["purchases", "purchase-invoices"], "purchase-invoice-list");
  const fromOrder = invoices.locator("[data-testid=list-table] tbody tr", { hasText: "PI-00001" });
  await fromOrder.waitFor();
  expect(await fromOrder.locator("td").nth(6).textContent()).toBe("PO-00001");
  expect(await fromOrder.locator("td").nth(3).textContent()).toBe(ar["purchase.status.draft"]);
  expect(await fromOrder.locator("td").nth(4).textContent()).toBe("50.00");

  // An invoice typed as a draft, with the vendor's own number.
  await invoices.getByTestId("list-new").click();
  await fillDocument("2", "30", { externalRef: "SUP-900" });
  await detail.waitFor();
  await expect.poll(() => detail.getByTestId("purchase-total").textContent()).toBe("60.00");
  await detail.getByTestId("purchase-close").click();
  const typed = invoices.locator("[data-testid=list-table] tbody tr", { hasText: "SUP-900" });
  await typed.waitFor();
  expect(await typed.locator("td").nth(0).textContent()).toBe("PI-00002");
});

it("posts one draft invoice and cancels another from its detail", async () => {
  const currency = await createdID("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 });
  const branch = await createdID("/v1/branches", { txt: "الرئيسي", defaultCurrencyId: currency });
  const warehouse = await createdID("/v1/warehouses", { txt: "المخزن الرئيسي" });
  const vendor = await createdID("/v1/accounts?type=1", { code: "V-2", txt: "مؤسسة النور" });
  const item = await createdID("/v1/items", { code: "SALT-1", txt: "ملح" });
  for (const ref of ["SUP-901", "SUP-902"]) {
    await created("/v1/purchase-invoices", {
      vendorId: vendor,
      branchId: branch,
      currencyId: currency,
      warehouseId: warehouse,
      externalRef: ref,
      lines: [{ itemId: item, qty: 5, unitPrice: 4 }],
    });
  }

  const invoices = await openEntry(["purchases", "purchase-invoices"], "purchase-invoice-list");
  const detail = page.getByTestId("purchase-detail");
  for (const [ref, step, status] of [
    ["SUP-901", "purchase-post", "purchase.status.posted"],
    ["SUP-902", "purchase-cancel", "purchase.status.cancelled"],
  ] as const) {
    await invoices.getByTestId("list-refresh").click();
    await invoices.locator("[data-testid=list-table] tbody tr", { hasText: ref }).dblclick();
    await expect.poll(() => detail.getByTestId("purchase-status").textContent()).toBe(ar["purchase.status.draft"]);
    await detail.getByTestId(step).click();
    await expect.poll(() => detail.getByTestId("purchase-status").textContent()).toBe(ar[status]);
    expect(await detail.getByTestId("purchase-post").count()).toBe(0);
    await detail.getByTestId("purchase-close").click();
    const row = invoices.locator("[data-testid=list-table] tbody tr", { hasText: ref });
    await expect.poll(() => row.locator("td").nth(3).textContent()).toBe(ar[status]);
  }
});

it("keeps an invoice being typed while the user works in another screen, and saves it as typed", async () => {
  await createdID("/v1/accounts?type=1", { code: "V-3", txt: "مؤسسة الفجر" });
  await createdID("/v1/items", { code: "SUGAR-1", txt: "سكر" });
  await createdID("/v1/items", { code: "OIL-1", txt: "زيت" });
  await createdID("/v1/warehouses", { txt: "مخزن الفجر" });

  const invoices = await openEntry(["purchases", "purchase-invoices"], "purchase-invoice-list");
  await invoices.getByTestId("list-new").click();
  let editor = page.getByTestId("purchase-editor");
  await expect.poll(() => editor.locator("[name=vendorId] option", { hasText: "مؤسسة الفجر" }).count()).toBe(1);
  await editor.locator("[name=vendorId]").selectOption({ label: "V-3 - مؤسسة الفجر" });
  await editor.locator("[name=warehouseIdSearch]").fill("الفجر");
  await editor.getByTestId("purchase-warehouse-list").getByRole("button", { name: "مخزن الفجر", exact: true }).click();
  await editor.locator("[name=externalRef]").fill("SUP-950");
  await editor.getByTestId("purchase-add-line").click();
  const typed: [string, string, string][] = [
    ["SUGAR-1 - سكر", "3", "7"],
    ["OIL-1 - زيت", "2", "11.5"],
  ];
  for (const [i, [item, qty, price]] of typed.entries()) {
    const line = editor.locator(`[data-testid=purchase-lines] tbody tr[data-line='${i}']`);
    await expect.poll(() => line.locator("[name=itemId] option", { hasText: item }).count()).toBe(1);
    await line.locator("[name=itemId]").selectOption({ label: item });
    await line.locator("[name=qty]").fill(qty);
    await line.locator("[name=unitPrice]").fill(price);
  }
  expect(await editor.getByTestId("purchase-editor-total").textContent()).toBe("44.00");

  // The open editor leaves the menu usable; the other screen has no editor.
  const orders = await openEntry(["purchases", "purchase-orders"], "purchase-order-list");
  expect(await orders.getByTestId("purchase-editor").count()).toBe(0);

  await openEntry(["purchases", "purchase-invoices"], "purchase-invoice-list");
  editor = page.getByTestId("purchase-editor");
  await editor.waitFor();
  // The choices are read again; what was chosen is chosen again.
  await expect.poll(() => editor.locator("[name=vendorId] option:checked").textContent()).toBe("V-3 - مؤسسة الفجر");
  expect(await editor.locator("output[name=warehouseId]").textContent()).toBe("مخزن الفجر");
  expect(await editor.locator("[name=externalRef]").inputValue()).toBe("SUP-950");
  const lines = editor.locator("[data-testid=purchase-lines] tbody tr");
  await expect
    .poll(() =>
      lines.evaluateAll((rows) =>
        rows.map((r) => {
          const item = r.querySelector<HTMLSelectElement>("[name=itemId]")!;
          const value = (name: string) => r.querySelector<HTMLInputElement>(`[name=${name}]`)!.value;
          return [item.selectedOptions[0]?.textContent ?? "", value("qty"), value("unitPrice")];
        }),
      ),
    )
    .toEqual(typed);
  expect(await editor.getByTestId("purchase-editor-total").textContent()).toBe("44.00");

  await editor.getByTestId("purchase-save").click();
  const detail = page.getByTestId("purchase-detail");
  await expect.poll(() => detail.getByTestId("purchase-total").textContent()).toBe("44.00");
  expect(await detail.getByTestId("purchase-detail-warehouse").textContent()).toBe("مخزن الفجر");
  expect(await detail.locator("[data-testid=purchase-detail-lines] tbody tr").count()).toBe(2);

  // A draft's edit is found again too, and what the save kept is gone: a
  // new invoice starts empty.
  await detail.getByTestId("purchase-edit").click();
  await page.locator("[data-testid=purchase-editor] tbody tr[data-line='0'] [name=qty]").fill("5");
  await openEntry(["purchases", "purchase-orders"], "purchase-order-list");
  await openEntry(["purchases", "purchase-invoices"], "purchase-invoice-list");
  editor = page.getByTestId("purchase-editor");
  expect(await editor.locator("tbody tr[data-line='0'] [name=qty]").inputValue()).toBe("5");
  await editor.getByTestId("purchase-save").click();
  await expect.poll(() => detail.getByTestId("purchase-total").textContent()).toBe("58.00");
  await detail.getByTestId("purchase-close").click();
  await invoices.getByTestId("list-new").click();
  editor = page.getByTestId("purchase-editor");
  expect(await editor.locator("[name=vendorId]").inputValue()).toBe("");
  expect(await editor.locator("[data-testid=purchase-lines] tbody tr").count()).toBe(1);
  expect(await editor.locator("[name=externalRef]").inputValue()).toBe("");
  await editor.getByRole("button", { name: ar["list.cancel"], exact: true }).click();
  await expect.poll(() => page.getByTestId("purchase-editor").count()).toBe(0);
});

it("unposts the posted invoice into a draft it may edit again", async () => {
  // From another screen, as a user coming back to the invoices would.
  await openEntry(["purchases", "purchase-orders"], "purchase-order-list");
  const invoices = await openEntry(["purchases", "purchase-invoices"], "purchase-invoice-list");
  await invoices.getByTestId("list-refresh").click();
  await invoices.locator("[data-testid=list-table] tbody tr", { hasText: "SUP-901" }).dblclick();
  const detail = page.getByTestId("purchase-detail");
  await expect.poll(() => detail.getByTestId("purchase-status").textContent()).toBe(ar["purchase.status.posted"]);
  expect(await detail.getByTestId("purchase-edit").count()).toBe(0);
  expect(await detail.getByTestId("purchase-unpost").textContent()).toBe(ar["purchase.unpost"]);
  await detail.getByTestId("purchase-unpost").click();
  await expect.poll(() => detail.getByTestId("purchase-status").textContent()).toBe(ar["purchase.status.draft"]);
  expect(await detail.getByTestId("purchase-unpost").count()).toBe(0);
  expect(await detail.getByTestId("purchase-post").count()).toBe(1);
  expect(await detail.getByTestId("purchase-edit").count()).toBe(1);
  await detail.getByTestId("purchase-close").click();
});
