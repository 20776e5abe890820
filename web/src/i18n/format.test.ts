import { afterEach, describe, expect, it } from "vitest";
import { saveDisplaySettings } from "./systemSettings";
import { countText, formatAmount, formatFigure, formatDate, formatDateTime, formatRatio, formatStored, parseDate } from "./format";
import { ar, en } from "./messages";

describe("figures and dates in the user's language", () => {
  afterEach(() => saveDisplaySettings({ language: "ar" }));

  // What each language shows, and (where it differs) what English shows.
  const cases: [string, () => string, string, string?][] = [
    ["an amount in thousands", () => formatAmount(18861.75), "18,861.75"],
    ["an amount of millions", () => formatAmount(1234567), "1,234,567.00"],
    ["a negative amount", () => formatAmount(-15145.5), "-15,145.50"],
    ["an amount's two places", () => formatAmount(45.5), "45.50"],
    ["an amount given as text", () => formatAmount("9200"), "9,200.00"],
    ["an amount rounds to its currency's places", () => formatAmount(74.0135), "74.01"],
    ["half a cent rounds away from zero", () => formatAmount(2.475), "2.48"],
    ["half a cent the double stores below", () => formatAmount(1.005), "1.01"],
    ["a negative half cent", () => formatAmount(-1.005), "-1.01"],
    ["a ledger figure keeps a unit cost's six places", () => formatFigure(0.000001), "0.000001"],
    ["a ledger figure shows two places at least", () => formatFigure(1.5), "1.50"],
    ["a large amount keeps its digits", () => formatAmount(9876543219.87), "9,876,543,219.87"],
    ["a tiny negative is no negative", () => formatAmount(-0.0000001), "0.00"],
    ["no amount", () => formatAmount("x"), ""],
    ["an occupancy ratio", () => formatRatio(46.666667), "46.67"],
    ["a whole ratio", () => formatRatio(50), "50"],
    ["a ratio to one place", () => formatRatio(33.333, 1), "33.3"],
    ["a day", () => formatDate("2026-12-29"), "29/12/2026", "29 Dec 2026"],
    ["the day of a local timestamp", () => formatDate("2026-01-05 23:10:00"), "05/01/2026", "5 Jan 2026"],
    ["a local timestamp", () => formatDateTime("2026-12-29T15:12:56"), "29/12/2026 15:12", "29 Dec 2026 15:12"],
    ["a stored ISO time in a cell", () => formatStored("2026-03-01 08:05:00"), "01/03/2026 08:05", "1 Mar 2026 08:05"],
    ["a stored text stays", () => formatStored("SI-00002"), "SI-00002"],
    ["a text that is no date", () => formatDate("soon"), "soon"],
  ];

  it.each(cases)("%s", (_name, show, arabic, english = arabic) => {
    saveDisplaySettings({ language: "ar" });
    expect(show()).toBe(arabic);
    saveDisplaySettings({ language: "en" });
    expect(show()).toBe(english);
  });

  it("a timestamp with its zone shows the browser's own day and time", () => {
    saveDisplaySettings({ language: "ar" });
    const at = new Date("2026-12-29T15:12:56Z");
    const pad = (n: number) => String(n).padStart(2, "0");
    expect(formatDateTime("2026-12-29T15:12:56Z")).toBe(`${pad(at.getDate())}/${pad(at.getMonth() + 1)}/${at.getFullYear()} ${pad(at.getHours())}:${pad(at.getMinutes())}`);
  });

  it.each([
    ["29/12/2026", "2026-12-29"],
    ["5/1/2026", "2026-01-05"],
    ["29-12-2026", "2026-12-29"],
    ["2026-12-29", "2026-12-29"],
    ["29 Dec 2026", "2026-12-29"],
    ["31/02/2026", ""],
    ["12/29/2026", ""],
    ["", ""],
  ])("the typed date %s is stored as %s", (typed, stored) => {
    expect(parseDate(typed)).toBe(stored);
    // What is shown is read back as the same day.
    if (stored)
      for (const lang of ["ar", "en"]) {
        saveDisplaySettings({ language: lang });
        expect(parseDate(formatDate(stored))).toBe(stored);
      }
  });

  it("a count takes the plural form its language gives it", () => {
    saveDisplaySettings({ language: "ar" });
    const shown = [1, 2, 3, 11].map((n) => countText("pos.closeOpenChecks", n));
    expect(shown[0]).not.toContain("1 طلبات");
    expect(new Set(shown).size).toBe(4);
    saveDisplaySettings({ language: "en" });
    expect(countText("pos.closeOpenChecks", 1)).toMatch(/^1 open order is/);
    expect(countText("pos.closeOpenChecks", 1200)).toMatch(/^1,200 open orders are/);
    for (const dict of [ar, en]) expect(dict["pos.closeOpenChecks"]).toContain("{n}");
  });
});
