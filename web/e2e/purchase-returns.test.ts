// The purchase return screen against the real server: from a posted
// purchase invoice, the source preview offers what is left, a return is
// saved and posted, the list shows it posted, and unposted it is a draft
// again.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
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
  await grantMenus(api, STAFF_ROLE, ["purchase-returns"]);
  web = await startPreview();
  browser = await openBrowser(server.port);
  page = await signedInPage(browser, web.url, "manager", "manager-pass");
});

afterAll(() => closeAll({ browser, web, server, install }));

async function createdItem(path: string, body: unknown): Promise<Record<string, unknown>> {
  const res = await api(path, { method: "POST", body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  const reply = await res.json();
  return (reply.item ?? reply) as Record<string, unknown>;
}
const createdID = async (path: string, body: unknown) => Number((await createdItem(path, body)).id);

it("returns part of a posted invoice, posts the return and lists it posted", async () => {
  const currency = await createdID("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 });
  const branch = await createdID("/v1/branches", { txt: "الرئيسي", defaultCurrencyId: currency });
  const warehouse = await createdID("/v1/warehouses", { txt: "المخزن الرئيسي" });
  const vendor = await createdID("/v1/accounts?type=1", { code: "V-7", txt: "مؤسسة الأمل" });
  const item = await createdID("/v1/items", { code: "RICE-7", txt: "أرز" });
  const invoice = await createdItem("/v1/purchase-invoices", {
    vendorId: vendor,
    branchId: branch,
    currencyId: currency,
    warehouseId: warehouse,
    externalRef: "SUP-700",
    lines: [{ itemId: item, qty: 5, unitPrice: 4 }],
  });
  const posted = await api(`/v1/purchase-invoices/${invoice.id}/post`, { method: "POST" });
  expect(posted.status, await posted.clone().text()).toBe(200);

  for (const g of ["purchases", "purchase-invoices"]) {
    const group = page.getByTestId(`menu-group-${g}`);
    if ((await group.locator("> button").getAttribute("aria-expanded")) !== "true") await group.locator("> button").click();
  }
  await page.getByTestId("menu-entry-purchase-returns").click();
  const screen = page.locator(`[data-testid=screen][data-screen="purchase-returns"]`);
  await screen.locator("[data-testid=list-table]").waitFor();

  await screen.getByTestId("list-new").click();
  const editor = page.getByTestId("purchase-return-editor");
  const source = editor.locator("[name=purchaseInvoiceId]");
  await expect.poll(() => source.locator("option").count()).toBeGreaterThan(1);
  await source.selectOption({ label: `${invoice.documentNo} - مؤسسة الأمل` });
  await editor.getByTestId("purchase-return-preview").click();
  const line = editor.locator("[data-testid=purchase-return-lines] tbody tr[data-line='0']");
  await expect.poll(() => line.getByTestId("purchase-return-remaining").textContent()).toBe("5");
  await line.locator("[name=qty]").fill("2");
  await editor.locator("[name=externalRef]").fill("CN-700");
  await editor.locator("[name=creditNoteReason]").fill("تالف");
  await editor.getByTestId("purchase-return-save").click();
  await editor.waitFor({ state: "detached" });

  const detail = page.getByTestId("purchase-return-detail");
  await expect.poll(() => detail.getByTestId("purchase-return-status").textContent()).toBe(ar["purchase.status.draft"]);
  expect(await detail.getByTestId("purchase-return-total").textContent()).toBe("8.00");
  await detail.getByTestId("purchase-return-post").click();
  await expect.poll(() => detail.getByTestId("purchase-return-status").textContent()).toBe(ar["purchase.status.posted"]);
  await detail.getByTestId("purchase-return-close").click();

  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "CN-700" });
  await expect.poll(() => row.locator("td").nth(3).textContent()).toBe(ar["purchase.status.posted"]);
  expect(await row.locator("td").nth(0).textContent()).toBe("PR-00001");
  expect(await row.locator("td").nth(6).textContent()).toBe(String(invoice.documentNo));

  // Unposted from its detail: a draft again, its goods back in stock.
  await row.dblclick();
  await expect.poll(() => detail.getByTestId("purchase-return-status").textContent()).toBe(ar["purchase.status.posted"]);
  await detail.getByTestId("purchase-return-unpost").click();
  await expect.poll(() => detail.getByTestId("purchase-return-status").textContent()).toBe(ar["purchase.status.draft"]);
  expect(await detail.getByTestId("purchase-return-unpost").count()).toBe(0);
  expect(await detail.getByTestId("purchase-return-edit").count()).toBe(1);
  await detail.getByTestId("purchase-return-close").click();
  await expect.poll(() => row.locator("td").nth(3).textContent()).toBe(ar["purchase.status.draft"]);
});
