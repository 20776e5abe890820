import { describe, expect, it } from "vitest";
import { tenderedPayLines } from "./posWallets";
import { modifiedPrice, modifierNotes } from "./posModifiers";
import { changeOf, creditOffered, tenderedCash } from "./posTender";
import { profileHasKitchen } from "./posTill";

const CASH = 7;
const card = (amount: number) => ({ code: "GC-1", amount, methodId: 9 });
const giftLine = (amount: number) => ({ paymentMethodId: 9, amount, notes: `[giftCard:GC-1:${amount}]`, sortOrder: 0 });

describe("the sale's pay lines with a gift card", () => {
  it.each([
    ["all in cash", 50, CASH, null, { lines: [{ paymentMethodId: CASH, amount: 50, sortOrder: 0 }] }],
    ["30 of 50 from the card, the rest in cash", 50, CASH, card(30), { lines: [giftLine(30), { paymentMethodId: CASH, amount: 20, sortOrder: 1 }] }],
    ["the card pays all, no cash method needed", 50, null, card(50), { lines: [giftLine(50)] }],
    ["sums of doubles rounded to six places", 10.1, CASH, card(0.1 + 0.2), { lines: [giftLine(0.3), { paymentMethodId: CASH, amount: 9.8, sortOrder: 1 }] }],
    ["the card above what is due", 50, CASH, card(50.000001), { error: "posWallet.overDue" }],
    ["a rest without a cash method", 50, null, card(30), { error: "pos.noCashMethod" }],
    ["nothing to pay it with", 50, null, null, { error: "pos.noCashMethod" }],
  ])("%s", (_, net, cash, tender, want) => {
    expect(tenderedPayLines(net, cash, tender)).toEqual(want);
  });
});

describe("a cart line's modifiers", () => {
  const mods = [
    { id: 1, code: "WRAP", name: "تغليف", price: 2.5 },
    { id: 2, code: "ICE", name: "", price: 0.1 },
  ];
  it("add their prices to the unit price and name themselves in the notes", () => {
    expect(modifiedPrice(10.2, mods)).toBe(12.8);
    expect(modifierNotes(mods)).toBe("تغليف + ICE");
    expect(modifiedPrice(10.2)).toBe(10.2);
    expect(modifierNotes()).toBe("");
  });
});

describe("the cash handed over for a sale", () => {
  const cashLine = (amount: number) => ({ paymentMethodId: CASH, amount, sortOrder: 1 });
  const gift = giftLine(30);
  it.each([
    ["nothing typed: the cash part as handed over, no change", [cashLine(27.6)], "", { lines: [cashLine(27.6)], changeTotal: 0 }],
    ["50 for 27.60: the line names it, 22.40 back", [cashLine(27.6)], "50", { lines: [{ ...cashLine(27.6), notes: "cashTendered:50.00" }], changeTotal: 22.4 }],
    ["exactly what is due", [cashLine(27.6)], "27.6", { lines: [{ ...cashLine(27.6), notes: "cashTendered:27.60" }], changeTotal: 0 }],
    ["a gift card's part is not cash: only the rest is handed over", [gift, cashLine(20)], "25", { lines: [gift, { ...cashLine(20), notes: "cashTendered:25.00" }], changeTotal: 5 }],
    ["doubles rounded to six places", [cashLine(0.3)], String(0.1 + 0.2 + 0.1), { lines: [{ ...cashLine(0.3), notes: "cashTendered:0.40" }], changeTotal: 0.1 }],
    ["too little", [cashLine(27.6)], "27.59", { error: "pos.tenderedShort" }],
    ["no cash line: a card pays all", [gift], "50", { lines: [gift], changeTotal: 0 }],
  ])("%s", (_, lines, typed, want) => {
    expect(tenderedCash(lines, CASH, typed)).toEqual(want);
  });

  it("shows the change only once enough is typed", () => {
    expect(changeOf(27.6, "")).toBeNull();
    expect(changeOf(27.6, "20")).toBeNull();
    expect(changeOf(27.6, "50")).toBe(22.4);
    expect(changeOf(27.6, "27.6")).toBe(0);
  });
});

describe("which tills offer the kitchen, tables and credit", () => {
  it.each([
    ["RestaurantCafe", false, true, false],
    ["RestaurantCafe", true, true, false],
    ["Supermarket", true, true, true],
    ["Supermarket", false, false, true],
    ["Pharmacy", true, false, true],
    ["Pharmacy", false, false, true],
    ["", true, false, false],
  ])("%s (kitchen routed: %s)", (profile, routed, kitchen, credit) => {
    expect(profileHasKitchen(profile, routed)).toBe(kitchen);
    expect(creditOffered(profile)).toBe(credit);
  });
});
