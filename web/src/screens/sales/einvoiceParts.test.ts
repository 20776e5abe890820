import { describe, expect, it } from "vitest";
import { ar, en } from "../../i18n/messages";
import { eInvoiceCell, eInvoiceNoteText, eInvoiceRetryable, zatcaApplies } from "./einvoiceParts";

describe("e-invoice parts", () => {
  // The default language is Arabic.
  it("translates the stored notes, detail or not, and keeps what it does not know", () => {
    const cases: [string, string][] = [
      ["", ""],
      ["etaCredentialsMissing", ar["einvoice.code.etaCredentialsMissing"]],
      ["etaSubmitRejected:the authority's own words", ar["einvoice.code.etaSubmitRejected"]],
      ["zatcaPhase2Pending:notConfigured", `${ar["einvoice.engine"]}: ${ar["einvoice.engine.notConfigured"]}`],
      ["somethingNew", "somethingNew"],
    ];
    for (const [note, want] of cases) expect(eInvoiceNoteText(note), note).toBe(want);
    expect(eInvoiceCell({ eInvoiceStatus: null, eInvoiceError: "" })).toBe(ar["einvoice.status.none"]);
  });

  it("offers the retry on posted documents whose e-invoice is pending only", () => {
    const cases: [Record<string, unknown> | null, boolean][] = [
      [null, false],
      [{ status: "Posted", eInvoiceStatus: "Pending" }, true],
      [{ status: " posted ", eInvoiceStatus: "Rejected" }, true],
      [{ status: "Posted", eInvoiceStatus: "Submitted" }, true],
      [{ status: "Posted", eInvoiceStatus: "Valid" }, false],
      [{ status: "Posted", eInvoiceStatus: "pending" }, false],
      [{ status: "Posted", eInvoiceStatus: "None" }, false],
      [{ status: "Draft", eInvoiceStatus: "Pending" }, false],
    ];
    for (const [row, want] of cases) expect(eInvoiceRetryable(row), JSON.stringify(row)).toBe(want);
  });

  it("counts ZATCA as the company's where a branch reports to it or lies in Saudi Arabia", () => {
    const egypt = { eInvoiceProvider: "ETA", countryValue: 20 };
    const cases: [Record<string, unknown>[], boolean][] = [
      [[], false],
      [[egypt], false],
      [[egypt, { eInvoiceProvider: "None", countryValue: 0 }], false],
      [[egypt, { eInvoiceProvider: " zatca ", countryValue: 20 }], true],
      [[{ eInvoiceProvider: "None", countryValue: 966 }], true],
      [[{ eInvoiceProvider: null, countryValue: null }], false],
    ];
    for (const [branches, want] of cases) expect(zatcaApplies(branches), JSON.stringify(branches)).toBe(want);
  });

  it("has both languages for every text", () => {
    for (const k of Object.keys(ar).filter((k) => k.startsWith("einvoice."))) expect(en[k], k).toBeTruthy();
  });
});
