import { describe, expect, it } from "vitest";
import { brandingOf, NO_BRANDING } from "./branding";
import { documentPageHtml } from "./documentHtml";
import { afterPostOf } from "./receipt";
import { isReportScreen } from "./reportPdf";

describe("the till's receipt after a sale", () => {
  it.each([
    ["auto", "auto"],
    [" ASK ", "ask"],
    ["silent", "silent"],
    ["", "auto"],
    ["never", "auto"],
  ])("%j reads as %s", (stored, want) => {
    expect(afterPostOf({ "pos.receipt.afterPost": stored })).toBe(want);
  });
  it("is printed at once where the branch keeps no setting", () => {
    expect(afterPostOf({})).toBe("auto");
  });
});

describe("a printed document's page", () => {
  const branch = { txt: "الفرع الرئيسي", txt2: "Main branch", companyInfoAr: "شركة النور", companyInfoEn: "", printNotesAr: "شكرًا", printNotesEn: "Thank you" };
  it("takes the branch's print settings in the user's language, the other where one is blank", () => {
    expect(brandingOf(branch, "ar")).toEqual({ branch: "الفرع الرئيسي", company: "شركة النور", notes: "شكرًا" });
    expect(brandingOf(branch, "en")).toEqual({ branch: "Main branch", company: "شركة النور", notes: "Thank you" });
  });
  it("is right to left in Arabic, left to right in English, on its paper size", () => {
    const page = (lang: string, paperSize: "A4" | "A5") => documentPageHtml({ title: "SI-1", body: "<p>x</p>", branding: NO_BRANDING, lang, paperSize, printedAt: "now" });
    expect(page("ar", "A5")).toMatch(/<html lang="ar" dir="rtl">/);
    expect(page("ar", "A5")).toContain("@page{size:A5");
    expect(page("en", "A4")).toMatch(/<html lang="en" dir="ltr">/);
  });
  it("writes the branch's texts as text and draws only inline images", () => {
    const html = documentPageHtml({
      title: "<b>T</b>",
      body: "",
      branding: { branch: "", company: '<img src=x onerror="1">', notes: "a&b", header: "https://example.com/h.png", footer: "data:image/png;base64,iVBORw0KGgo=" },
      lang: "ar",
      paperSize: "A4",
      printedAt: "",
    });
    expect(html).toContain("&lt;img src=x onerror=&quot;1&quot;&gt;");
    expect(html).toContain("<title>&lt;b&gt;T&lt;/b&gt;</title>");
    expect(html).toContain("a&amp;b");
    expect(html).not.toContain("example.com");
    expect(html).toContain('<img class="footer-image" src="data:image/png;base64,iVBORw0KGgo="');
  });
});

describe("the report screens", () => {
  it.each([
    ["trial-balance", true],
    ["account-statement", true],
    ["report-aging", true],
    ["maintenance-report-ticket-register", true],
    ["cod-variance-report", true],
    ["sales-invoice-list", false],
    ["maintenance-reports", false],
  ])("%s is one: %s", (entry, want) => {
    expect(isReportScreen(entry)).toBe(want);
  });
});
