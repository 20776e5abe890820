import { describe, expect, it } from "vitest";
import { amount, balance } from "./ledgerReportPages";
import { screenEntry } from "../registry";

describe("ledger report figures", () => {
  it.each([
    [0, "0.00"],
    [1250, "1,250.00"],
    [300.5, "300.50"],
    [0.000001, "0.000001"],
    [1.2345, "1.2345"],
    [9876543219.87, "9,876,543,219.87"],
    [-0.0000001, "0.00"],
    ["x", ""],
  ])("%s shows as %s", (v, shown) => expect(amount(v)).toBe(shown));

  it("shows a signed balance by its size and side", () => {
    expect(balance(-70)).toMatch(/^70\.00 \S+$/);
    expect(balance(-70)).not.toBe(balance(70));
    expect(balance(1e-10)).toBe("0.00");
  });

  it.each([
    ["trial-balance", "TrialBalancePage"],
    ["account-statement", "AccountStatementPage"],
    ["foreign-currency-balances", "ForeignCurrencyBalancesPage"],
    ["report-aging", "ARAgingReportPage"],
    ["report-ap-aging", "APAgingReportPage"],
  ])("%s opens %s", (id, page) => expect(screenEntry(id)).toMatchObject({ page, entry: id, startNew: false }));
});
