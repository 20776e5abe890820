// The e-invoice parts of the sales invoice screen against the real server
// and a stand-in of the Egyptian Tax Authority: an invoice of a branch
// without its client secret waits as Pending; once the secret is set, the
// flush sends it and the list shows it Valid.
import { createServer, Server as HttpServer } from "node:http";
import { AddressInfo } from "node:net";
import { afterAll, beforeAll, expect, it } from "vitest";
import { apiSession, ApiCall, chooseMenuEntry, closeAll, grantMenus, MANAGER, signedIn, SignedIn, STAFF_ROLE } from "./support";
import { ar } from "../src/i18n/messages";

let parts: SignedIn | undefined;
let api: ApiCall;
let eta: HttpServer;
let submissions = 0;
// Submissions that carry this text (a seller's VAT number) get no answer.
let held = "";
const ids: Record<string, number> = {};
let branchBody: Record<string, unknown> = {};

async function call(path: string, body?: unknown, method = "POST"): Promise<{ item?: { id: number }; id?: number; items?: { id: number; code: string }[] }> {
  const res = await api(path, body === undefined ? {} : { method, body: JSON.stringify(body) });
  const reply = await res.json();
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
  return reply;
}
const id = (r: { item?: { id: number }; id?: number }) => Number(r.item?.id ?? r.id);

beforeAll(async () => {
  eta = createServer((req, res) => {
    res.setHeader("Content-Type", "application/json");
    if (req.url === "/connect/token") return res.end(JSON.stringify({ access_token: "tok-1" }));
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      submissions++;
      if (held && body.includes(held)) return;
      res.statusCode = 202;
      res.end(JSON.stringify({ submissionId: "S-1", acceptedDocuments: [] }));
    });
  });
  await new Promise<void>((r) => eta.listen(0, "127.0.0.1", () => r()));
  const base = `http://127.0.0.1:${(eta.address() as AddressInfo).port}`;
  const env = { QORVAN_ETA_IDENTITY_BASE: base, QORVAN_ETA_API_BASE: base, QORVAN_ETA_ALLOW_UNSIGNED: "1" };
  parts = await signedIn(
    [
      { ...MANAGER, role: "Staff" },
      { username: "clerk", password: "clerk-pass", role: "Administrator" },
    ],
    async ({ install, server }) => {
      api = await apiSession(server, install, "clerk", "clerk-pass");
      await grantMenus(api, STAFF_ROLE, ["sales-invoice-list"]);
      const currency = id(await call("/v1/currencies", { txt: "جنيه", txt2: "EGP", value: 1 }));
      branchBody = { code: "BR-E", txt: "فرع القاهرة", defaultCurrencyId: currency, eInvoiceProvider: "ETA", clientId: "client-1", vatNumber: "100200300" };
      ids.branch = id(await call("/v1/branches", branchBody));
      // A branch that reports to ZATCA makes the engine's badge the company's.
      await call("/v1/branches", { code: "BR-Z", txt: "فرع الرياض", defaultCurrencyId: currency, eInvoiceProvider: "ZATCA" });
      const warehouse = id(await call("/v1/warehouses", { txt: "مخزن القاهرة" }));
      const cards = (await call("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
      const card = (code: string) => cards.find((c) => c.code === code)!.id;
      const box = id(await call("/v1/bank-accounts", { name: "صندوق الفرع", accountCardGlId: card("111") }));
      const cash = id(await call("/v1/payment-methods", { txt: "نقدي الفرع", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true }));
      const invoice = id(
        await call("/v1/sales-invoices", {
          branchId: ids.branch,
          currencyId: currency,
          warehouseId: warehouse,
          externalRef: "EINV-1",
          lines: [{ lineKind: "ManualCharge", txt: "خدمة", qty: 1, unitPrice: 100 }],
          payLines: [{ paymentMethodId: cash, amount: 100 }],
        }),
      );
      await call(`/v1/sales-invoices/${invoice}/post`, {});
      ids.currency = currency;
      ids.warehouse = warehouse;
      ids.cash = cash;
    },
    env,
  );
}, 90_000);

afterAll(async () => {
  eta?.closeAllConnections();
  await closeAll(parts ?? {});
  await new Promise((r) => eta?.close(r));
});

it("shows a pending e-invoice, and after the secret is set the flush sends it and the row shows Valid", async () => {
  const page = parts!.page;
  await chooseMenuEntry(page, ["sales", "sales-invoices"], "sales-invoice-list");
  const screen = page.locator('[data-testid=screen][data-screen="sales-invoice-list"]');
  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "EINV-1" });
  const cell = row.locator("td").nth(5);
  await expect.poll(() => cell.textContent(), { timeout: 15000 }).toBe(`${ar["einvoice.status.pending"]} — ${ar["einvoice.code.etaCredentialsMissing"]}`);
  const pending = screen.getByTestId("einvoice-pending");
  await pending.locator("summary").click();
  await expect.poll(() => pending.locator("[data-testid=einvoice-pending-row] td[data-status]").getAttribute("data-status")).toBe("Pending");
  expect(await screen.getByTestId("einvoice-engine").getAttribute("data-status")).toBe("notConfigured");
  expect(submissions).toBe(0);

  await call(`/v1/branches/${ids.branch}`, { ...branchBody, clientSecret: "secret-1" }, "PUT");
  await screen.getByTestId("einvoice-flush").click();
  const flushed = screen.getByTestId("einvoice-flushed");
  await expect.poll(() => flushed.getAttribute("data-ok"), { timeout: 15000 }).toBe("1");
  expect(await flushed.getAttribute("data-fail")).toBe("0");
  await expect.poll(() => cell.textContent(), { timeout: 15000 }).toBe(`${ar["einvoice.status.valid"]} — ${ar["einvoice.code.etaUnsignedSubmitted"]}`);
  expect(submissions).toBe(1);
  await expect.poll(() => pending.locator("[data-testid=einvoice-pending-row]").count()).toBe(0);
  // Valid: nothing more to resend.
  await row.click();
  expect(await screen.getByTestId("einvoice-retry").isDisabled()).toBe(true);
});

it("ends on SIGTERM within its shutdown time while a submission waits on the authority", async () => {
  const server = parts!.server;
  const branch = id(await call("/v1/branches", { ...branchBody, code: "BR-H", txt: "فرع الانتظار", vatNumber: "999888777", clientSecret: "secret-2" }));
  const invoice = id(
    await call("/v1/sales-invoices", {
      branchId: branch,
      currencyId: ids.currency,
      warehouseId: ids.warehouse,
      externalRef: "EINV-HELD",
      lines: [{ lineKind: "ManualCharge", txt: "خدمة", qty: 1, unitPrice: 50 }],
      payLines: [{ paymentMethodId: ids.cash, amount: 50 }],
    }),
  );
  held = "999888777";
  const before = submissions;
  await call(`/v1/sales-invoices/${invoice}/post`, {});
  await expect.poll(() => submissions, { timeout: 10000 }).toBe(before + 1);
  const started = Date.now();
  await server.stop();
  expect(Date.now() - started).toBeLessThan(9000);
  expect(server.lastExitCode).toBe(0);
});
