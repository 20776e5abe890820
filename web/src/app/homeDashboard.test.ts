import { describe, expect, it } from "vitest";
import { dashboardSections, figureText } from "./homeDashboard";

describe("home dashboard", () => {
  it("shows the sections of the installation's activity", () => {
    const cases: [string, string[]][] = [
      ["sales", ["supermarket"]],
      ["salesMaintenance", ["supermarket"]],
      ["retail", ["supermarket"]],
      ["restaurant", ["restaurant"]],
      ["pharmacy", ["pharmacy"]],
      ["medical", ["clinics"]],
      ["hospital", ["clinics", "hospital"]],
      ["", ["supermarket"]],
    ];
    for (const [activity, sections] of cases) expect(dashboardSections(activity), activity).toEqual(sections);
  });

  it("shows a dash for a figure the server could not compute", () => {
    expect(figureText({ value: 0, available: false }, "money")).toBe("—");
    expect(figureText(undefined, "count")).toBe("—");
    expect(figureText({ value: 0, available: true }, "count")).toBe("0");
    expect(figureText({ value: 12.5, available: true }, "money")).toBe("12.50");
  });
});
