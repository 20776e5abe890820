// The floor board and the reservation book against the real server: a
// table reserved to start in 30 minutes shows "ReservedSoon" on the board;
// seated from the reservation list it shows "Occupied" with its guests;
// once the visit is closed the reservation reads "Completed" and the table
// is free again.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { placeManagerInBranch, seedCalls, setRestaurantActivity } from "./seed";

const TABLE = "طاولة الشرفة";

const suite = staffedSuite({ menus: ["dining-floor-board", "dining-reservation-list"], tokens: ["restaurant.floor"] }, async ({ api }) => {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  await placeManagerInBranch(api, id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency })));
  await setRestaurantActivity(api);
  await send("/v1/dining-tables", { txt: TABLE, number: "5", seats: 4, isReservable: true, isActive: true });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const GROUPS = ["organization", "operations-fnb"];
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);
const card = () => screenOf("dining-floor-board").locator("[data-testid=floor-table]", { hasText: TABLE });
const reservationRow = () => screenOf("dining-reservation-list").locator("[data-testid=list-table] tbody tr", { hasText: TABLE });

// A local clock reading some minutes from now, as the restaurant keys it in.
function localIn(minutes: number): string {
  const d = new Date(Date.now() + minutes * 60_000);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// Choosing the entry of the screen in front asks whether to reload it: no.
async function open(entry: string) {
  await chooseMenuEntry(page(), GROUPS, entry);
  const ask = page().getByTestId("confirm-dialog");
  if (
    await ask.waitFor({ timeout: 1000 }).then(
      () => true,
      () => false,
    )
  )
    await ask.getByText(ar["common.no"], { exact: true }).click();
}

async function showBoard() {
  await open("dining-floor-board");
  const board = screenOf("dining-floor-board");
  await board.getByTestId("floor-board-refresh").click();
  return board;
}

it("reserves the table to start in 30 minutes, and the board shows it reserved soon", async () => {
  await chooseMenuEntry(page(), GROUPS, "dining-reservation-list");
  const screen = screenOf("dining-reservation-list");
  await screen.getByTestId("list-empty").waitFor(slow);
  await screen.getByTestId("list-new").click();
  const editor = screen.getByTestId("list-editor");
  await editor.locator("[name=diningTableIdSearch]").fill(TABLE);
  await editor.getByTestId("picker-diningTableId-list").getByRole("button", { name: TABLE }).click();
  await editor.locator("[name=contactName]").fill("منى");
  await editor.locator("[name=guests]").fill("3");
  await editor.locator("[name=startAt]").fill(localIn(30));
  await editor.locator("[name=endAt]").fill(localIn(150));
  await editor.getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await expect.poll(() => reservationRow().locator("td").nth(7).textContent(), slow).toBe(ar["reservation.status.Pending"]);

  await showBoard();
  await expect.poll(() => card().getAttribute("data-state"), slow).toBe("ReservedSoon");
  expect(await card().getByTestId("floor-table-state").textContent()).toBe(ar["floorBoard.state.ReservedSoon"]);
});

it("seats the party from the reservation list, and the board shows the table occupied with its guests", async () => {
  await open("dining-reservation-list");
  await reservationRow().dblclick();
  const editor = screenOf("dining-reservation-list").getByTestId("list-editor");
  await editor.getByTestId("editor-tab-actions").click();
  await editor.getByTestId("reservation-seat").click();
  await expect.poll(() => editor.getByTestId("reservation-done").textContent(), slow).toContain(ar["reservation.seated"]);
  await editor.getByTestId("editor-close").click();

  await showBoard();
  await expect.poll(() => card().getAttribute("data-state"), slow).toBe("Occupied");
  expect(await card().getByTestId("floor-table-guests").textContent()).toBe("3");
});

it("closes the visit on the board: the table is free and the reservation completed", async () => {
  const board = await showBoard();
  await card().getByTestId("floor-table-close").click();
  await expect.poll(() => card().getAttribute("data-state"), slow).toBe("Free");
  expect(await board.getByTestId("floor-summary-free").textContent()).toContain("1");

  await open("dining-reservation-list");
  await screenOf("dining-reservation-list").getByTestId("list-refresh").click();
  await expect.poll(() => reservationRow().locator("td").nth(7).textContent(), slow).toBe(ar["reservation.status.Completed"]);
});
