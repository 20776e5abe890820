import { describe, expect, it } from "vitest";
import { ENTRY_LABELS, GROUP_LABELS } from "../menu/labels";
import { screenTexts } from "./screenMessages";
import { workshopTexts } from "./workshopMessages";

// The material request form's refusals say what to set and on which screen,
// by the very names the menu and the editors show.
describe("the material request refusals name what to set and where", () => {
  const menu = { ...GROUP_LABELS, ...ENTRY_LABELS };
  const cases: [string, (lang: 0 | 1) => string[]][] = [
    ["warehouseRequired", (l) => [menu["maintenance-workshop"][l], menu["maintenance-workshop-settings"][l], workshopTexts(l)["wss.supplyWarehouse"]]],
    ["technicianWarehouseRequired", (l) => [menu.system[l], menu["system-users"][l], screenTexts(l)["field.technicianWarehouseId"]]],
    ["maintenanceOpenTicketRequiredForMaterialRequest", (l) => [menu["maintenance-workshop-flow"][l], menu["maintenance-dispatch-list"][l], menu["maintenance-ticket-list"][l]]],
  ];
  for (const lang of [0, 1] as const) {
    it.each(cases)(`%s in language ${lang}`, (code, names) => {
      const text = workshopTexts(lang)[`ws.err.${code}`];
      for (const name of names(lang)) expect(text.toLowerCase()).toContain(name.toLowerCase());
    });
  }
});
