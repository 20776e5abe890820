import { PRODUCTION_CENTER_CODES } from "../i18n/kitchenSetupMessages";
import { t } from "../i18n/translate";
import { listPage, ListScreenConfig } from "./ListScreen";
import { suggestedCode } from "./posCampaignPages";
import { pickers } from "./recordPickers";

// The kitchens, bars and other stations of the session's branch; the routes
// write every centre into that branch, so the editor asks for none.
export const CENTERS = "/v1/production-centers";

// The kinds the server allows, in its own words; the first is the default.
export const CENTER_KINDS = ["Kitchen", "Bar", "Coffee", "Dessert", "Packaging", "DisplayOnly", "PrinterOnly", "Prep"];
export const kindText = (v: unknown) => {
  const k = String(v ?? "");
  return CENTER_KINDS.includes(k) ? t(`pc.type.${k}`) : k;
};
const flag = (v: unknown) => (v === true ? "✓" : "");

const centers: ListScreenConfig = {
  testId: "production-centers",
  path: CENTERS,
  defaultSort: "txt",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "type", label: "pc.type", sort: "type", show: (r) => kindText(r.type) },
    { key: "canPrint", label: "pc.canPrint", show: (r) => flag(r.canPrint) },
    { key: "canDisplay", label: "pc.canDisplay", show: (r) => flag(r.canDisplay) },
    { key: "isActive", label: "field.isActive", show: (r) => flag(r.isActive) },
  ],
  fields: [
    { key: "code", label: "field.code", suggest: { path: () => `${CENTERS}/suggest-code`, reply: "code", label: "list.suggest" } },
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { key: "type", label: "pc.type", kind: "select", options: CENTER_KINDS.map((k) => ({ value: k, label: `pc.type.${k}` })) },
    { key: "defaultPrinterId", label: "pc.defaultPrinterId", kind: "id", optional: true, control: pickers.printer },
    { key: "canPrint", label: "pc.canPrint", kind: "bool" },
    { key: "canDisplay", label: "pc.canDisplay", kind: "bool" },
    { key: "canReject", label: "pc.canReject", kind: "bool" },
    { key: "canPrepare", label: "pc.canPrepare", kind: "bool" },
    { key: "canServe", label: "pc.canServe", kind: "bool" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "notes", label: "field.notes" },
  ],
  blank: { type: "Kitchen", canPrint: true, canDisplay: true, canReject: true, canPrepare: true, canServe: false, isActive: true },
  suggestNew: () => suggestedCode(`${CENTERS}/suggest-code`),
  codes: PRODUCTION_CENTER_CODES,
};

export const ProductionCentersPage = listPage(centers);
