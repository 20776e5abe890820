import { describe, expect, it } from "vitest";
import { boardColumns } from "./deliveryBoardPage";
import { placeAt, storedPlace } from "./floorPlan";
import { screenEntry } from "../registry";

describe("the till's and the dining room's entries", () => {
  it.each([
    ["pos-campaigns", "PosCampaignsPage"],
    ["delivery-board", "DeliveryBoardPage"],
    ["dining-table-list", "DiningTablesPage"],
    ["dining-table-new", "DiningTablesPage"],
    ["dining-floor-list", "DiningFloorsPage"],
    // The zones stay with the text masters.
    ["dining-table-zones", "TxtMasterPage"],
  ])("%s opens %s", async (entry, page) => {
    const found = screenEntry(entry);
    expect(found?.page).toBe(page);
    expect(typeof (await found!.load())).toBe("function");
  });
});

describe("the delivery board's columns", () => {
  it("puts each item under its word, and words without a column under other", () => {
    const cols = boardColumns([
      { id: 1, status: "Packing" },
      { id: 2, status: "Dispatch" },
      { id: 3, status: "Failed" },
      { id: 4, status: "Packing" },
      { id: 5, status: "Delivered" },
      { id: 6, status: "dispatch" },
    ]);
    const ids = Object.fromEntries(Object.entries(cols).map(([c, rows]) => [c, rows.map((r) => r.id)]));
    expect(ids).toEqual({ Packing: [1, 4], Dispatch: [2], OutForDelivery: [], Delivered: [5], other: [3, 6] });
  });
});

describe("places on the floor plan", () => {
  const box = { left: 100, top: 50, width: 400, height: 200 };
  it.each<[string, number, number, { x: number; y: number } | null]>([
    ["the top left corner", 100, 50, { x: 0, y: 0 }],
    ["the bottom right corner", 500, 250, { x: 100, y: 100 }],
    ["a point inside, to two places", 233.333, 117.777, { x: 33.33, y: 33.89 }],
    ["left of the plan", 99, 100, null],
    ["below the plan", 300, 251, null],
  ])("%s", (_, cx, cy, want) => {
    expect(placeAt(box, cx, cy)).toEqual(want);
  });

  it.each<[string, Record<string, unknown>, { x: number; y: number } | null]>([
    ["both coordinates", { layoutX: 12.5, layoutY: "40.000000" }, { x: 12.5, y: 40 }],
    ["zero is a place", { layoutX: 0, layoutY: 0 }, { x: 0, y: 0 }],
    ["one coordinate only", { layoutX: 10, layoutY: null }, null],
    ["none", {}, null],
  ])("a stored place from %s", (_, row, want) => {
    expect(storedPlace(row)).toEqual(want);
  });
});
