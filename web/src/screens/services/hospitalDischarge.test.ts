import { describe, expect, it } from "vitest";
import { heldDeposits } from "./hospitalBillingPanels";

describe("the deposits a discharge would leave standing", () => {
  it.each<[string, Record<string, unknown>[], number[], number]>([
    ["none", [], [], 0],
    [
      "held in any case and with blanks",
      [
        { id: 1, status: "Held", amount: 1000 },
        { id: 2, status: " held ", amount: 0.1 },
      ],
      [1, 2],
      1000.1,
    ],
    [
      "applied and cancelled ones left out",
      [
        { id: 1, status: "Applied", amount: 1000 },
        { id: 2, status: "Held", amount: 200 },
        { id: 3, status: "Cancelled", amount: 5 },
      ],
      [2],
      200,
    ],
    [
      "sums without float drift",
      [
        { id: 1, status: "Held", amount: 0.1 },
        { id: 2, status: "Held", amount: 0.2 },
      ],
      [1, 2],
      0.3,
    ],
  ])("%s", (_name, rows, ids, total) => {
    const held = heldDeposits(rows);
    expect(held.rows.map((r) => r.id)).toEqual(ids);
    expect(held.total).toBe(total);
  });
});
