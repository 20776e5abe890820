import { ComponentType, useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import type { FieldControlProps, Row } from "./ListScreen";
import { readListReply } from "./listQuery";

export interface PickerSource {
  // The list route searched by name.
  path: string;
  // Fixed parameters of the search (a party type).
  query?: Record<string, string>;
  // The member of the edited record that names its current choice.
  shownKey?: string;
  // How a found record is shown; its txt by default.
  label?: (r: Row) => string;
}

const labelOf = (src: PickerSource, r: Row) => (src.label ? src.label(r) : String(r.txt ?? r.id ?? ""));

// A linked record chosen by name: the user types part of a name, picks one
// of the server's matches, and the field keeps its id.
export function recordPicker(src: PickerSource): ComponentType<FieldControlProps> {
  return function RecordPicker({ name, value, onChange, row }: FieldControlProps) {
    const [search, setSearch] = useState("");
    const [found, setFound] = useState<Row[]>([]);
    const [shown, setShown] = useState(() => {
      const text = src.shownKey && row ? row[src.shownKey] : "";
      return typeof text === "string" ? text : "";
    });
    useEffect(() => {
      const text = search.trim();
      if (!text) return;
      let live = true;
      const timer = setTimeout(async () => {
        const q = new URLSearchParams({ ...(src.query ?? {}), search: text, page: "1", pageSize: "20" });
        try {
          const res = await apiRequest(`${src.path}?${q}`);
          if (live && res.ok) setFound(readListReply<Row>(await readBody(res)).items);
        } catch {
          // the list stays as it was; the search is typed again
        }
      }, 250);
      return () => {
        live = false;
        clearTimeout(timer);
      };
    }, [search]);
    const options = found.filter((r) => String(r.id) !== value);
    return (
      <span className="record-picker">
        <input name={`${name}-search`} type="search" placeholder={t("picker.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
        <select
          name={name}
          value={value}
          onChange={(e) => {
            const picked = found.find((r) => String(r.id) === e.target.value);
            setShown(picked ? labelOf(src, picked) : "");
            onChange(e.target.value);
          }}
        >
          <option value="">{t("picker.none")}</option>
          {value !== "" && <option value={value}>{shown || `#${value}`}</option>}
          {options.map((r) => (
            <option key={String(r.id)} value={String(r.id)}>
              {labelOf(src, r)}
            </option>
          ))}
        </select>
      </span>
    );
  };
}

const codeAndName = (r: Row) => (r.code ? `${r.code} - ${r.txt ?? ""}` : String(r.txt ?? ""));

// The pickers of the masters the item and party editors link.
export const pickers = {
  itemGroup: recordPicker({ path: "/v1/i-groups", shownKey: "groupTxt" }),
  itemDepartment: recordPicker({ path: "/v1/i-departments", shownKey: "departmentTxt" }),
  itemCompany: recordPicker({ path: "/v1/i-companies", shownKey: "companyTxt" }),
  costCenter: recordPicker({ path: "/v1/cost-centers", shownKey: "costCenterTxt", label: codeAndName }),
  tax: recordPicker({ path: "/v1/taxes", shownKey: "taxTxt" }),
  drugAdminRoute: recordPicker({ path: "/v1/drug-admin-routes", shownKey: "drugAdminRouteTxt" }),
  drugDosageForm: recordPicker({ path: "/v1/drug-dosage-forms", shownKey: "drugDosageFormTxt" }),
  unit: recordPicker({ path: "/v1/i-units", shownKey: "unitName" }),
  subItem: recordPicker({ path: "/v1/items", shownKey: "subItemTxt", label: codeAndName }),
  subItemUnit: recordPicker({ path: "/v1/i-units", shownKey: "subItemUnitTxt" }),
  drugIngredient: recordPicker({ path: "/v1/drug-ingredients", shownKey: "ingredientTxt" }),
  branch: recordPicker({ path: "/v1/branches", shownKey: "branchTxt", label: codeAndName }),
  bank: recordPicker({ path: "/v1/banks", shownKey: "bankTxt" }),
  currency: recordPicker({ path: "/v1/currencies", shownKey: "currencyTxt" }),
  bankCardType: recordPicker({ path: "/v1/bank-card-types", shownKey: "bankCardTypeTxt" }),
  docCategory: recordPicker({ path: "/v1/doc-categories", shownKey: "categoryTxt" }),
  docSource: recordPicker({ path: "/v1/doc-sources", shownKey: "sourceTxt" }),
};
