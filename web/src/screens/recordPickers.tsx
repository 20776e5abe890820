import { ComponentType, useEffect, useLayoutEffect, useRef, useState } from "react";
import { focusAfter } from "../shared/focus";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { storedName } from "../i18n/vocabulary";
import type { FieldControlProps, Row } from "./ListScreen";
import { readListReply } from "./listQuery";

export interface Picked {
  id: number;
  label: string;
}

// Where a picker finds its records and how it shows them.
export interface PickerSource {
  // The list route searched by name or code.
  path: string;
  // Fixed parameters of the search (a party type, a sort).
  query?: Record<string, string>;
  // Which rows may be chosen; every row when absent.
  keep?: (row: Row) => boolean;
  // How a found record is shown; its code and name by default.
  label?: (row: Row) => string;
  // The member that is the chosen id ("id" when absent): an admission's episode.
  idKey?: string;
}

export interface RecordPickerProps extends PickerSource {
  value: Picked | null;
  onChange: (picked: Picked | null) => void;
  // The whole record chosen, for a caller that fills more from it (a
  // service's price).
  onPickRow?: (row: Row) => void;
  name: string;
  testId: string;
}

// The choice a stored record holds: its id and its name beside it.
export function storedPick(row: Row | null | undefined, idKey: string, textKey: string): Picked | null {
  const id = Number(row?.[idKey]);
  if (!row || !(id > 0)) return null;
  const text = row[textKey];
  return { id, label: typeof text === "string" && text !== "" ? text : `#${id}` };
}

// A record as its code and name.
export const recordLabel = (r: Row) => [r.code, r.txt].filter((x) => x !== undefined && x !== null && x !== "").join(" - ");

const nameLabel = (r: Row) => String(r.txt ?? r.id ?? "");

// A record chosen by searching its list route by name or code; what the
// caller receives is the record's id and its label.
export function RecordPicker({ path, query = {}, keep, label = recordLabel, idKey = "id", value, onChange, onPickRow, name, testId }: RecordPickerProps) {
  const [text, setText] = useState("");
  const [found, setFound] = useState<Picked[] | null>(null);
  const [foundRows, setFoundRows] = useState<Map<number, Row>>(new Map());
  const [open, setOpen] = useState(false);
  const [asked, setAsked] = useState("");

  useEffect(() => {
    if (!open) return;
    let live = true;
    const timer = setTimeout(async () => {
      const p = new URLSearchParams({ ...query, page: "1", pageSize: "20" });
      if (asked.trim()) p.set("search", asked.trim());
      try {
        const res = await apiRequest(`${path}?${p.toString()}`);
        if (!live) return;
        if (!res.ok) return setFound([]);
        const rows = readListReply<Row>(await readBody(res)).items.filter((r) => (keep ? keep(r) : true));
        if (!live) return;
        setFound(rows.map((r) => ({ id: Number(r[idKey]), label: label(r) })));
        setFoundRows(new Map(rows.map((r) => [Number(r[idKey]), r])));
      } catch {
        if (live) setFound([]);
      }
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The fixed query, the filter and the label are the caller's constants.
  }, [path, asked, open]);

  // After a pick the focus goes on to the next field, not to the page.
  const box = useRef<HTMLDivElement>(null);
  const [picks, setPicks] = useState(0);
  useLayoutEffect(() => {
    if (picks > 0 && box.current) focusAfter(box.current);
  }, [picks]);

  function pick(p: Picked) {
    setPicks((n) => n + 1);
    onChange(p);
    const row = foundRows.get(p.id);
    if (row && onPickRow) onPickRow(row);
    setOpen(false);
    setText("");
    setAsked("");
  }

  return (
    <div className="record-picker" data-testid={testId} ref={box}>
      {value && !open ? (
        <span className="record-picker-value">
          <output name={name} data-id={value.id} data-testid={`${testId}-value`}>
            {value.label}
          </output>
          <button type="button" className="secondary" onClick={() => setOpen(true)}>
            {t("picker.find")}
          </button>
          <button type="button" className="secondary" onClick={() => onChange(null)}>
            {t("picker.clear")}
          </button>
        </span>
      ) : (
        <input
          name={`${name}Search`}
          type="search"
          autoComplete="off"
          placeholder={t("picker.search")}
          value={text}
          onFocus={() => setOpen(true)}
          onChange={(e) => {
            setText(e.target.value);
            setAsked(e.target.value);
            setOpen(true);
          }}
          onKeyDown={(e) => {
            // An open list closes first; a dialog around closes on the next Escape.
            if (e.key === "Escape" && open && found) {
              e.preventDefault();
              setOpen(false);
            }
            if (e.key === "Enter") {
              e.preventDefault();
              if (found && found.length > 0) pick(found[0]);
            }
          }}
        />
      )}
      {open && found && (
        <ul className="record-picker-list" data-testid={`${testId}-list`}>
          {found.length === 0 && <li>{t("picker.none")}</li>}
          {found.map((p) => (
            <li key={p.id}>
              <button type="button" className="link" data-id={p.id} aria-current={value?.id === p.id || undefined} onClick={() => pick(p)}>
                {p.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// The sources the screens' own link inputs pick from.
export const SOURCES = {
  patient: { path: "/v1/accounts", query: { type: "6", sortBy: "txt", sortDir: "asc" }, label: nameLabel },
  employee: { path: "/v1/accounts", query: { type: "0", sortBy: "txt", sortDir: "asc" }, label: nameLabel },
  branch: { path: "/v1/branches", label: recordLabel },
  admission: { path: "/v1/admissions", label: (r: Row) => `#${r.id} ${r.patientTxt ?? ""}`.trim() },
  // An admission's episode, found by its admission.
  episode: { path: "/v1/admissions", idKey: "episodeId", label: (r: Row) => `#${r.id} ${r.patientTxt ?? ""}`.trim() },
  operation: { path: "/v1/medical-operations", label: nameLabel },
  bloodUnit: { path: "/v1/blood-bank-units", label: (r: Row) => String(r.code ?? r.id ?? "") },
} satisfies Record<string, PickerSource>;

// Shown by name, as the records that link a warehouse show it.
const warehouseSource: PickerSource = { path: "/v1/warehouses", query: { sortBy: "txt", sortDir: "asc" }, label: nameLabel };

// A card of the chart of accounts.
export function AccountCardPicker(props: Omit<RecordPickerProps, "path" | "query">) {
  return <RecordPicker path="/v1/account-cards" query={{ sortBy: "code", sortDir: "asc" }} {...props} />;
}

// A warehouse, found by its code or name.
export function WarehousePicker(props: Omit<RecordPickerProps, "path" | "query">) {
  return <RecordPicker {...warehouseSource} {...props} />;
}

// A party of one kind (vendor 1, customer 2, ...).
export function PartyPicker({ type, ...props }: Omit<RecordPickerProps, "path" | "query"> & { type: number }) {
  return <RecordPicker path="/v1/accounts" query={{ type: String(type), sortBy: "txt", sortDir: "asc" }} {...props} />;
}

// The names of records picked, by route and id: an editor found again
// after a visit to another tab shows its choices by name, not by id.
const pickedNames = new Map<string, string>();

// The picker as an editor field's control: the field keeps the id as text,
// and the edited record's shownKey member names its current choice. Found
// records show by name unless the source says otherwise.
export function recordPicker(src: PickerSource & { shownKey?: string; shownText?: (stored: string) => string }): ComponentType<FieldControlProps> {
  const { shownKey, shownText = (x: string) => x, ...source } = src;
  return function RecordPickerField({ name, value, onChange, row }: FieldControlProps) {
    // The record's own name, while the field holds the record's own choice.
    const [shown, setShown] = useState(() => {
      const text = shownKey && row && String(row[name] ?? "") === value ? row[shownKey] : "";
      return typeof text === "string" && text !== "" ? shownText(text) : "";
    });
    const [found, setFound] = useState("");
    const known = shown || pickedNames.get(`${source.path}#${value}`) || "";
    // A record whose reply carries no name of its choice: its name is
    // looked up in the chosen route's first page (a short master).
    useEffect(() => {
      if (value === "" || known) return;
      let live = true;
      const p = new URLSearchParams({ ...(source.query ?? {}), page: "1", pageSize: "200" });
      void apiRequest(`${source.path}?${p.toString()}`)
        .then(async (res) => (res.ok ? readListReply<Row>(await readBody(res)).items : []))
        .then((rows) => {
          const row = rows.find((r) => String(r[source.idKey ?? "id"]) === value);
          if (!row || !live) return;
          const text = (source.label ?? nameLabel)(row);
          pickedNames.set(`${source.path}#${value}`, text);
          setFound(text);
        })
        .catch(() => undefined);
      return () => {
        live = false;
      };
    }, [value, known]);
    const picked = value === "" ? null : { id: Number(value), label: known || found || `#${value}` };
    return (
      <RecordPicker
        label={nameLabel}
        {...source}
        name={name}
        testId={`picker-${name}`}
        value={picked}
        onChange={(p) => {
          if (p) pickedNames.set(`${source.path}#${p.id}`, p.label);
          setShown(p ? p.label : "");
          onChange(p ? String(p.id) : "");
        }}
      />
    );
  };
}

// The pickers of the masters the item and party editors link.
export const pickers = {
  itemGroup: recordPicker({ path: "/v1/i-groups", shownKey: "groupTxt" }),
  itemDepartment: recordPicker({ path: "/v1/i-departments", shownKey: "departmentTxt" }),
  itemCompany: recordPicker({ path: "/v1/i-companies", shownKey: "companyTxt" }),
  costCenter: recordPicker({ path: "/v1/cost-centers", shownKey: "costCenterTxt", label: recordLabel }),
  tax: recordPicker({ path: "/v1/taxes", shownKey: "taxTxt" }),
  drugAdminRoute: recordPicker({ path: "/v1/drug-admin-routes", shownKey: "drugAdminRouteTxt" }),
  drugDosageForm: recordPicker({ path: "/v1/drug-dosage-forms", shownKey: "drugDosageFormTxt" }),
  unit: recordPicker({ path: "/v1/i-units", shownKey: "unitName" }),
  subItem: recordPicker({ path: "/v1/items", shownKey: "subItemTxt", label: recordLabel }),
  subItemUnit: recordPicker({ path: "/v1/i-units", shownKey: "subItemUnitTxt" }),
  drugIngredient: recordPicker({ path: "/v1/drug-ingredients", shownKey: "ingredientTxt" }),
  branch: recordPicker({ path: "/v1/branches", shownKey: "branchTxt", label: recordLabel }),
  bank: recordPicker({ path: "/v1/banks", shownKey: "bankTxt" }),
  // A bank account or cash box, shown by its name.
  bankAccount: recordPicker({ path: "/v1/bank-accounts", shownKey: "bankAccountTxt", label: (r) => String(r.name ?? r.id ?? "") }),
  accountCard: recordPicker({ path: "/v1/account-cards", shownKey: "accountCardTxt", label: recordLabel }),
  bankAccountCard: recordPicker({ path: "/v1/account-cards", shownKey: "accountCardGlTxt", label: recordLabel }),
  cardType: recordPicker({ path: "/v1/bank-card-types", shownKey: "cardTypeTxt" }),
  currency: recordPicker({ path: "/v1/currencies", shownKey: "currencyTxt" }),
  bankCardType: recordPicker({ path: "/v1/bank-card-types", shownKey: "bankCardTypeTxt" }),
  docCategory: recordPicker({ path: "/v1/doc-categories", shownKey: "categoryTxt" }),
  docSource: recordPicker({ path: "/v1/doc-sources", shownKey: "sourceTxt" }),
  // The item's default warehouse and a warehouse row of the item.
  defaultWarehouse: recordPicker({ ...warehouseSource, shownKey: "defaultWarehouseTxt" }),
  warehouse: recordPicker({ ...warehouseSource, shownKey: "warehouseTxt" }),
  parentWarehouse: recordPicker({ ...warehouseSource, shownKey: "parentTxt" }),
  technicianWarehouse: recordPicker({ ...warehouseSource, shownKey: "technicianWarehouseTxt" }),
  country: recordPicker({ path: "/v1/countries", query: { sortBy: "txt", sortDir: "asc" }, shownKey: "countryTxt" }),
  department: recordPicker({ path: "/v1/departments", shownKey: "departmentTxt" }),
  parentDepartment: recordPicker({ path: "/v1/departments", shownKey: "parentTxt" }),
  parentBranch: recordPicker({ path: "/v1/branches", shownKey: "parentTxt", label: recordLabel }),
  employee: recordPicker({ path: "/v1/accounts", query: { type: "0", sortBy: "txt", sortDir: "asc" }, shownKey: "employeeTxt" }),
  keeper: recordPicker({ path: "/v1/accounts", query: { type: "0", sortBy: "txt", sortDir: "asc" }, shownKey: "keeperAccountTxt" }),
  // Seeded roles and profiles named by tokens read in the user's language.
  role: recordPicker({ path: "/v1/user-roles", shownKey: "roleTxt", label: (r) => storedName(r.txt), shownText: storedName }),
  profile: recordPicker({ path: "/v1/user-permissions", shownKey: "permissionTxt", label: (r) => storedName(r.txt), shownText: storedName }),
  printer: recordPicker({ path: "/v1/printers", shownKey: "defaultPrinterTxt" }),
  mainParentCard: recordPicker({ path: "/v1/account-cards", shownKey: "mainParentTxt", label: recordLabel }),
  endParentCard: recordPicker({ path: "/v1/account-cards", shownKey: "endParentTxt", label: recordLabel }),
  parentCostCenter: recordPicker({ path: "/v1/cost-centers", shownKey: "parentTxt", label: recordLabel }),
  parentBank: recordPicker({ path: "/v1/banks", shownKey: "parentTxt" }),
  parentZone: recordPicker({ path: "/v1/delivery-zones", shownKey: "parentTxt" }),
  item: recordPicker({ path: "/v1/items", shownKey: "itemTxt", label: recordLabel }),
  service: recordPicker({ path: "/v1/services", shownKey: "serviceTxt" }),
};
