import { describe, expect, it } from "vitest";
import { screenEntry } from "./registry";
import { txtMasterConfig } from "./TxtMasterPage";
import { TXT_MASTER_TABLE } from "./txtMasterEntries";

// The text masters the generic page serves; one whose routes another
// subsystem has not built yet opens nothing until it lands.
const TEXT_MASTERS = `bill-types sales-payment-methods doc-types purchase-doc-types doc-categories doc-sources expense-types
money-in-types cashbox-types customer-classifications vendor-classifications employee-classifications patient-classifications
role-list role-new service-client-types jobs job-types employers building-types building-models building-permit-types
building-categories building-objectives building-stages building-statuses building-stop-reasons building-filters
room-categories dining-table-zones drug-ingredients drug-admin-routes drug-dosage-forms drug-doses diagnoses
exam-note-templates exam-report-templates body-parts pos-cart-notes reception-notes service-notes device-types device-models
device-accessories`.split(/\s+/);
const PENDING = ["exam-report-templates"];

describe("the text-master table", () => {
  it("opens every text master on the generic page, role-new with its editor open", () => {
    expect(TEXT_MASTERS).toHaveLength(44);
    for (const id of TEXT_MASTERS.filter((e) => !PENDING.includes(e))) {
      const found = screenEntry(id);
      expect(found?.page, id).toBe("TxtMasterPage");
      expect(found?.startNew, id).toBe(id.endsWith("-new"));
    }
    expect(screenEntry("role-new")?.entry).toBe("role-list");
    // The table holds nothing else.
    expect(Object.keys(TXT_MASTER_TABLE).filter((e) => !TEXT_MASTERS.includes(e))).toEqual([]);
  });

  it.each<[string, string, Record<string, string> | undefined, Record<string, unknown> | undefined]>([
    ["bill-types", "/v1/bill-types", undefined, undefined],
    ["employers", "/v1/job-employers", undefined, undefined],
    ["employee-classifications", "/v1/a-classifications", { type: "3" }, { type: 3 }],
    ["vendor-classifications", "/v1/a-classifications", { type: "1" }, { type: 1 }],
    ["purchase-doc-types", "/v1/doc-types", { type: "0" }, { type: 0 }],
  ])("%s lists and writes %s with its own type", (entry, path, query, extraBody) => {
    const cfg = txtMasterConfig(entry);
    expect(cfg.path).toBe(path);
    expect(cfg.query).toEqual(query);
    expect(cfg.extraBody).toEqual(extraBody);
  });

  it("gives the roles their full-access flag as a column and a field", () => {
    const cfg = txtMasterConfig("role-list");
    expect(cfg.columns.map((c) => c.key)).toEqual(["id", "txt", "fullAccess"]);
    expect(cfg.fields.map((f) => [f.key, f.kind ?? "text"])).toEqual([
      ["txt", "text"],
      ["fullAccess", "bool"],
    ]);
  });
});
