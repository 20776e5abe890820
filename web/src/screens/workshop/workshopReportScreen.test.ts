import { describe, expect, it } from "vitest";
import { MENU_ENTRIES } from "../../menu/tree";
import { screenEntry } from "../registry";
import { WORKSHOP_REPORT_ENTRIES, WORKSHOP_REPORTS } from "./workshopReportScreen";
import { ar, en } from "../../i18n/messages";

const reportEntries = MENU_ENTRIES.map((p) => p.entry.id).filter((id) => id.startsWith("maintenance-report-"));

describe("the workshop report screen", () => {
  it("knows the slug of every report entry of the menu and opens on each", () => {
    expect(reportEntries.length).toBe(24);
    expect([...WORKSHOP_REPORT_ENTRIES].sort()).toEqual([...reportEntries].sort());
    for (const id of reportEntries) expect(screenEntry(id)?.page, id).toBe("MaintenanceReportScreen");
  });

  it("labels every column and choice in both languages", () => {
    const keys = new Set<string>();
    for (const r of Object.values(WORKSHOP_REPORTS)) for (const c of r.columns) keys.add(c.label);
    for (const k of keys) {
      expect(ar[k], k).toBeTruthy();
      expect(en[k], k).toBeTruthy();
    }
  });
});
