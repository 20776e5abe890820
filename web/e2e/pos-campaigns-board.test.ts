// The till's campaigns and the counter's delivery board against the real
// server: a campaign is made with the code the server proposes and listed;
// a posted delivery sale waits under "Packing" on the board and is moved to
// "Dispatch", where it stays after the board reads the queue again.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

const suite = staffedSuite(
  { menus: ["pos-campaigns", "delivery-board"], tokens: ["ops.settings", "delivery.view", "delivery.assign", "delivery.transition"] },
  async ({ api }) => {
    const send = async (path: string, body?: unknown, method = "POST") => {
      const res = await api(path, body === undefined ? {} : { method, body: JSON.stringify(body) });
      const reply = await res.json();
      if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
      return reply as { item?: { id: number }; id?: number; items?: { id: number; code: string }[] };
    };
    const id = (r: { item?: { id: number }; id?: number }) => Number(r.item?.id ?? r.id);
    const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
    const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
    const warehouse = id(await send("/v1/warehouses", { txt: "المخزن الرئيسي" }));
    const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
    const card = (code: string) => cards.find((c) => c.code === code)!.id;
    const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
    const box = id(await send("/v1/bank-accounts", { name: "صندوق التوصيل", accountCardGlId: card("111") }));
    const cash = id(await send("/v1/payment-methods", { txt: "نقدي السائق", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true }));
    const customer = id(await send("/v1/accounts", { type: 2, code: "C-1", txt: "مؤسسة الوفاء", accountCardId: receivable }));
    // The board shows the deliveries of the counter's own branch.
    const departmentId = id(await send("/v1/departments", { txt: "المبيعات" }));
    const employeeId = id(await send("/v1/accounts", { type: 0, txt: "موظف الكاونتر" }));
    await send("/v1/users/1", { username: "manager", roleId: 1, branchId: branch, departmentId, employeeId }, "PUT");
    const invoice = id(
      await send("/v1/sales-invoices", {
        branchId: branch,
        currencyId: currency,
        warehouseId: warehouse,
        customerId: customer,
        fulfillmentMode: "Delivery",
        lines: [{ lineKind: "DeliveryFee", qty: 1, unitPrice: 50 }],
        payLines: [{ paymentMethodId: cash, amount: 50 }],
      }),
    );
    await send(`/v1/sales-invoices/${invoice}/post`, {});
    // The board sits with the restaurant's operations.
    await send("/v1/install/system-activity", { systemActivity: "restaurant" }, "PUT");
  },
);

// First calls make their tables while other suites run: allow for it.
const slow = { timeout: 15000 };
const page = () => suite.page;

it("makes a campaign with the suggested code and lists it", async () => {
  await chooseMenuEntry(page(), ["sales", "sales-setup"], "pos-campaigns");
  const screen = page().locator('[data-testid=screen][data-screen="pos-campaigns"]');
  await screen.getByTestId("list-empty").waitFor(slow);
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await expect.poll(() => editor.locator("[name=code]").inputValue(), slow).toBe("PCM-001");
  await editor.locator("[name=kind]").selectOption("HappyHour");
  await editor.locator("[name=percent]").fill("10");
  expect(await editor.locator("[name=appliesToAllCatalog]").isChecked()).toBe(true);
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });

  const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: "PCM-001" });
  await row.waitFor(slow);
  const cells = await row.locator("td").allTextContents();
  expect(cells.slice(0, 3)).toEqual(["PCM-001", ar["campaign.kind.HappyHour"], "10"]);
  expect(cells[7]).toBe("✓");
  // A second one is offered the next code.
  await screen.getByTestId("list-new").click();
  await expect.poll(() => editor.locator("[name=code]").inputValue(), slow).toBe("PCM-002");
  await editor.getByRole("button", { name: ar["list.cancel"] }).click();
  await editor.waitFor({ state: "detached" });
});

it('the board moves a posted delivery sale from "Packing" to "Dispatch"', async () => {
  await chooseMenuEntry(page(), ["organization", "operations-fnb"], "delivery-board");
  const board = page().locator('[data-testid=screen][data-screen="delivery-board"]');
  const packing = board.getByTestId("board-column-Packing").getByTestId("board-card");
  const dispatch = board.getByTestId("board-column-Dispatch").getByTestId("board-card");
  await expect.poll(() => packing.count(), slow).toBe(1);
  expect(await dispatch.count()).toBe(0);
  expect(await packing.first().getByTestId("board-recipient").textContent()).toBe("مؤسسة الوفاء");

  await packing.first().getByTestId("board-move-Dispatch").click();
  await expect.poll(() => dispatch.count(), slow).toBe(1);
  expect(await packing.count()).toBe(0);
  expect(await dispatch.first().getAttribute("data-status")).toBe("Dispatch");

  // The server keeps the move: a fresh read shows it where it was put.
  const listed = page().waitForResponse((r) => r.request().method() === "GET" && new URL(r.url()).pathname.endsWith("/pos/delivery-queue"));
  await board.getByTestId("board-refresh").click();
  const reply = (await (await listed).json()) as { items: { status: string }[] };
  expect(reply.items.map((i) => i.status)).toEqual(["Dispatch"]);
  await expect.poll(() => board.getByTestId("delivery-board").getAttribute("data-loading"), slow).toBe("false");
  expect(await dispatch.count()).toBe(1);
  expect(await packing.count()).toBe(0);
  expect(await dispatch.first().getByTestId("board-move-OutForDelivery").isVisible()).toBe(true);
});
