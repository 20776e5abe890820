import { useMemo, useState } from "react";
import { DINING_CODES } from "../../i18n/opsPageMessages";
import { t } from "../../i18n/translate";
import { FloorPlan } from "./floorPlan";
import { listPage, ListScreen, ListScreenConfig } from "../ListScreen";
import { suggestedCode } from "../sales/posCampaignPages";
import { Picked, RecordPicker, recordPicker } from "../recordPickers";
import type { ScreenProps } from "../ScreenHost";

// The dining tables and floors of the session's branch; the routes write
// every record into that branch, so the editors ask for none.
const TABLES = "/v1/dining-tables";
const FLOORS = "/v1/dining-floors";

// The shapes the server allows, blank first; an older table's other shape
// is shown as stored until it is changed.
const SHAPES: [string, string][] = [
  ["", "dining.shape.none"],
  ["مربع", "dining.shape.square"],
  ["مستطيل", "dining.shape.rectangle"],
  ["دائري", "dining.shape.round"],
  ["بيضاوي", "dining.shape.oval"],
  ["بار", "dining.shape.bar"],
];
const shapeText = (v: unknown) => {
  const found = SHAPES.find(([s]) => s === String(v ?? ""));
  return found && found[0] ? t(found[1]) : String(v ?? "");
};
const flag = (v: unknown) => (v === true ? "✓" : "");

const floorSource = { path: FLOORS, query: { sortBy: "sortOrder", sortDir: "asc" } };

const tables: ListScreenConfig = {
  testId: "dining-tables",
  path: TABLES,
  defaultSort: "txt",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "number", label: "dining.number" },
    { key: "zoneTxt", label: "dining.zone", sort: "zone" },
    { key: "floor", label: "dining.floor", sort: "floor" },
    { key: "seats", label: "dining.seats", sort: "seats" },
    { key: "shape", label: "dining.shape", sort: "shape", show: (r) => shapeText(r.shape) },
    { key: "isActive", label: "field.isActive", show: (r) => flag(r.isActive) },
  ],
  fields: [
    { key: "code", label: "field.code", suggest: { path: () => `${TABLES}/suggest-code`, reply: "code", label: "list.suggest" } },
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { key: "number", label: "dining.number" },
    { key: "zoneId", label: "dining.zone", kind: "id", control: recordPicker({ path: "/v1/dining-table-zones", shownKey: "zoneTxt" }) },
    { key: "floorId", label: "dining.floor", kind: "id", control: recordPicker({ ...floorSource, shownKey: "floorTxt" }) },
    { key: "seats", label: "dining.seats", kind: "number" },
    { key: "minGuests", label: "dining.minGuests", kind: "number" },
    { key: "maxGuests", label: "dining.maxGuests", kind: "number" },
    { key: "shape", label: "dining.shape", kind: "select", options: SHAPES.map(([value, label]) => ({ value, label })) },
    { key: "sortOrder", label: "field.sortOrder", kind: "number" },
    { key: "isReservable", label: "dining.reservable", kind: "bool" },
    { key: "isMergeable", label: "dining.mergeable", kind: "bool" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "notes", label: "field.notes" },
  ],
  blank: { isActive: true, shape: "" },
  suggestNew: () => suggestedCode(`${TABLES}/suggest-code`),
  // The stored floor name would link the table again to the floor just
  // taken off it.
  finishBody: (body, row) => (row && Number(row.floorId) > 0 && !body.floorId ? { ...body, floor: "" } : body),
  codes: DINING_CODES,
};

const floors: ListScreenConfig = {
  testId: "dining-floors",
  path: FLOORS,
  defaultSort: "sortOrder",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "branchTxt", label: "field.branch", sort: "branch" },
    { key: "sortOrder", label: "field.sortOrder", sort: "sortOrder" },
    { key: "tables", label: "dining.tables" },
    { key: "isActive", label: "field.isActive", show: (r) => flag(r.isActive) },
  ],
  fields: [
    { key: "code", label: "field.code", suggest: { path: () => `${FLOORS}/suggest-code`, reply: "code", label: "list.suggest" } },
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { key: "sortOrder", label: "field.sortOrder", kind: "number" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "notes", label: "field.notes" },
  ],
  blank: { isActive: true },
  suggestNew: () => suggestedCode(`${FLOORS}/suggest-code`),
  canDelete: (r) => !(Number(r.tables) > 0),
  codes: DINING_CODES,
};

// The tables as a list or on the plan of one floor; the floor chosen above
// filters both.
export function DiningTablesPage({ startNew }: ScreenProps) {
  const [floor, setFloor] = useState<Picked | null>(null);
  const [view, setView] = useState<"list" | "plan">("list");
  // A new table's editor opens with the page, not again on each return to the list.
  const [openNew, setOpenNew] = useState(startNew === true);
  const cfg = useMemo((): ListScreenConfig => ({ ...tables, query: floor ? { floorId: String(floor.id) } : {} }), [floor]);
  return (
    <div className="dining-tables" data-testid="dining-tables-page">
      <div className="list-toolbar" data-testid="dining-table-filters">
        <label>
          <span>{t("dining.filterFloor")}</span>
          <RecordPicker {...floorSource} label={(r) => String(r.txt ?? r.id ?? "")} name="floorFilter" testId="dining-floor-filter" value={floor} onChange={setFloor} />
        </label>
        {floor === null && <span>{t("dining.allFloors")}</span>}
        {(["list", "plan"] as const).map((v) => (
          <button
            type="button"
            key={v}
            className={view === v ? undefined : "secondary"}
            aria-pressed={view === v}
            data-testid={`dining-view-${v}`}
            onClick={() => {
              setOpenNew(false);
              setView(v);
            }}
          >
            {t(`dining.view.${v}`)}
          </button>
        ))}
      </div>
      {view === "list" ? <ListScreen cfg={cfg} startNew={openNew} /> : <FloorPlan floorId={floor?.id ?? null} />}
    </div>
  );
}

export const DiningFloorsPage = listPage(floors);
