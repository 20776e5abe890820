import { describe, expect, it } from "vitest";
import { tenderedPayLines } from "./posWallets";
import { modifiedPrice, modifierNotes } from "./posModifiers";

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
