import { describe, expect, it } from "vitest";
import { ageOn, fillReportTemplate } from "./hospitalRegisterPages";

describe("a report template filled for printing", () => {
  it.each<[string, string, Record<string, string>, string]>([
    ["a value", "<b>{{patientName}}</b>", { patientName: "Ali" }, "<b>Ali</b>"],
    ["markup in a value is text", "<p>{{patientName}}</p>", { patientName: '<img src=x onerror="x()">' }, "<p>&lt;img src=x onerror=&quot;x()&quot;&gt;</p>"],
    ["quotes and ampersands", '<p title="{{doctorName}}">', { doctorName: `O'Neil & "Co"` }, '<p title="O&#39;Neil &amp; &quot;Co&quot;">'],
    ["blanks inside the braces", "{{ examDate }}", { examDate: "2024-05-01" }, "2024-05-01"],
    ["an unknown placeholder is empty", "[{{nothing}}]", {}, "[]"],
    ["the template's own markup stays", "<script>a()</script>{{dayName}}", { dayName: "Mon" }, "<script>a()</script>Mon"],
  ])("%s", (_, html, values, want) => {
    expect(fillReportTemplate(html, values)).toBe(want);
  });
});

// The age a report names, in whole years from the patient's birth date.
describe("a patient's age on the day of the exam", () => {
  it.each([
    ["the day before the birthday", "1990-03-15", "2026-03-14", "35"],
    ["on the birthday", "1990-03-15", "2026-03-15", "36"],
    ["a baby in the first year", "2026-01-10", "2026-12-29", "0"],
    ["a leap-day birth in a common year", "2000-02-29", "2026-02-28", "25"],
    ["a timestamp's day", "1990-03-15T00:00:00", "2026-12-29", "36"],
    ["no birth date", "", "2026-12-29", ""],
    ["a birth after the day", "2027-01-01", "2026-12-29", ""],
  ])("%s", (_, birth, day, want) => expect(ageOn(birth, day)).toBe(want));
});
