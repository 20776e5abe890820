import { describe, expect, it } from "vitest";
import { leftToPay } from "./workshopPages";

describe("the approval's amount left to pay", () => {
  const cases: [string, Record<string, unknown> | null, string, number | undefined][] = [
    ["no preview yet", null, "", undefined],
    ["lump-sum less the deposit", { itemized: false, repairAmount: 350, depositApplied: 100, netTotal: 0 }, "", 250],
    ["the typed amount wins", { itemized: false, repairAmount: 350, depositApplied: 100 }, "400", 300],
    ["no deposit", { itemized: false, repairAmount: 350, depositApplied: 0 }, "", 350],
    ["never below nothing", { itemized: false, repairAmount: 50, depositApplied: 100 }, "", 0],
    ["itemized net has the deposit off", { itemized: true, repairAmount: 350, depositApplied: 100, netTotal: 250 }, "", 250],
  ];
  it.each(cases)("%s", (_name, preview, typed, want) => {
    expect(leftToPay(preview, typed)).toBe(want);
  });
});
