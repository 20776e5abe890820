// The till's campaigns and the counter's delivery board against the real
// server: a campaign is made with the code the server proposes and listed;
// a posted delivery sale waits under "Packing" on the board and is moved to
// "Dispatch", where it stays after the board reads the queue again.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { placeManagerInBranch, seedPostedDeliverySale, setRestaurantActivity } from "./seed";

const suite = staffedSuite({ menus: ["pos-campaigns", "delivery-board"], tokens: ["ops.settings", "delivery.view", "delivery.assign", "delivery.transition"] }, async ({ api }) => {
  // The board shows the deliveries of the counter's own branch, with the
  // restaurant's operations.
  const { branch } = await seedPostedDeliverySale(api);
  await placeManagerInBranch(api, branch);
  await setRestaurantActivity(api);
});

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
