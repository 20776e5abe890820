import { useEffect, useMemo, useRef, useState } from "react";
import { PRODUCTION_CENTER_CODES } from "../../i18n/kitchenSetupMessages";
import { t } from "../../i18n/translate";
import { choices } from "../branchCurrency";
import { FieldControlProps, listPage, ListScreenConfig, Row } from "../ListScreen";
import { suggestedCode } from "../sales/posCampaignPages";
import { pickers, recordPicker } from "../recordPickers";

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

// The item's department, each offered with the production centre its dishes
// go to; the chosen one's centre shows beside it. Where the centres cannot
// be read, departments show by name alone.
export function ItemDepartmentField(props: FieldControlProps) {
  const [known, setKnown] = useState<{ centres: Map<number, string>; routes: Map<number, number> }>(() => ({ centres: new Map(), routes: new Map() }));
  // The picker stays one component (a search typed meanwhile is kept); its
  // labels read the names known when it searches.
  const names = useRef(known);
  names.current = known;
  useEffect(() => {
    let live = true;
    void Promise.all([choices(`${CENTERS}?page=1&pageSize=500`), choices("/v1/i-departments?page=1&pageSize=500")]).then(([cs, ds]) => {
      if (!live) return;
      setKnown({
        centres: new Map(cs.map((c) => [c.id, String(c.row.txt ?? "")])),
        routes: new Map(ds.filter((d) => Number(d.row.productionCenterId) > 0).map((d) => [d.id, Number(d.row.productionCenterId)])),
      });
    });
    return () => {
      live = false;
    };
  }, []);
  const Picker = useMemo(
    () =>
      recordPicker({
        path: "/v1/i-departments",
        shownKey: "departmentTxt",
        label: (r: Row) => [String(r.txt ?? r.id ?? ""), centreOf(names.current, r.id)].filter(Boolean).join(" · "),
      }),
    [],
  );
  const centre = props.value ? centreOf(known, props.value) : "";
  return (
    <>
      <Picker {...props} />
      {known.centres.size > 0 && (
        <small>
          {t("pc.departmentCenter")}:{" "}
          <output name="departmentCenter" data-testid="item-department-center">
            {centre || (props.value ? t("kitchen.noCenter") : "—")}
          </output>
        </small>
      )}
    </>
  );
}

const centreOf = (k: { centres: Map<number, string>; routes: Map<number, number> }, departmentId: unknown) => k.centres.get(k.routes.get(Number(departmentId)) ?? 0) ?? "";
