import { describe, expect, it } from "vitest";
import { fillReportTemplate } from "./hospitalRegisterPages";

describe("a report template filled for printing", () => {
  it.each<[string, string, Record<string, string>, string]>([
    ["a value", "<b>{{patientName}}</b>", { patientName: "Ali" }, "<b>Ali</b>"],
    ["markup in a value is text", "<p>{{patientName}}</p>", { patientName: '<img src=x onerror="x()">' }, "<p>&lt;img src=x onerror=&quot;x()&quot;&gt;</p>"],
    ["quotes and ampersands", "<p title=\"{{doctorName}}\">", { doctorName: `O'Neil & "Co"` }, "<p title=\"O&#39;Neil &amp; &quot;Co&quot;\">"],
    ["blanks inside the braces", "{{ examDate }}", { examDate: "2024-05-01" }, "2024-05-01"],
    ["an unknown placeholder is empty", "[{{nothing}}]", {}, "[]"],
    ["the template's own markup stays", "<script>a()</script>{{dayName}}", { dayName: "Mon" }, "<script>a()</script>Mon"],
  ])("%s", (_, html, values, want) => {
    expect(fillReportTemplate(html, values)).toBe(want);
  });
});
