import { useMemo, useState } from "react";
import { t } from "../../i18n/translate";
import { FieldControlProps, ListScreen, ListScreenConfig, Row } from "../ListScreen";
import { AccountCardPicker, Picked, pickers, recordPicker } from "../recordPickers";

const mark = (key: string) => (r: Row) => (r[key] === true ? "✓" : "✗");
const num = (key: string, label: string) => ({ key, label, kind: "number" as const });
// The words the server keeps: the empty choice first.
const words = (list: string[]) => list.map((w) => ({ value: w, label: w || "—" }));
const STATUSES = words(["", "فارغة", "مشغولة", "صيانة"]);
const PRIORITIES = words(["", "عاجل", "هام", "عادي"]);

const buildingPicker = recordPicker({ path: "/v1/buildings", shownKey: "buildingTxt" });
const typePicker = recordPicker({ path: "/v1/room-types", shownKey: "typeTxt" });
const taxPicker = recordPicker({ path: "/v1/taxes", shownKey: "taxTxt" });
const master = (slug: string, shownKey: string) => recordPicker({ path: `/v1/${slug}`, shownKey });
const employee = recordPicker({ path: "/v1/accounts", query: { type: "0", sortBy: "txt", sortDir: "asc" }, shownKey: "accountTxt" });

// The room's card of the chart, shown by the name the room row carries.
function CardField({ name, value, onChange, row }: FieldControlProps) {
  const [picked, setPicked] = useState<Picked | null>(() => {
    if (value === "") return null;
    const text = row && String(row[name] ?? "") === value ? row.accountCardTxt : "";
    return { id: Number(value), label: typeof text === "string" && text ? text : `#${value}` };
  });
  return (
    <AccountCardPicker
      name={name}
      testId={`picker-${name}`}
      value={value === "" ? null : picked}
      onChange={(p) => {
        setPicked(p);
        onChange(p ? String(p.id) : "");
      }}
    />
  );
}

const roomTypes: ListScreenConfig = {
  testId: "room-types",
  path: "/v1/room-types",
  defaultSort: "txt",
  columns: [
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "txt2", label: "field.txt2", sort: "txt2" },
    { key: "dailyCost", label: "room.dailyCost", sort: "dailyCost" },
    { key: "capacityNumber", label: "room.capacity", sort: "capacity" },
    { key: "taxTxt", label: "room.tax" },
    { key: "isIncludeMedicalIsolation", label: "room.isolation", show: mark("isIncludeMedicalIsolation") },
  ],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    num("dailyCost", "room.dailyCost"),
    num("capacityNumber", "room.capacity"),
    { key: "description", label: "room.description" },
    { key: "notes", label: "field.notes" },
    { key: "taxId", label: "room.tax", kind: "id", control: taxPicker },
    { key: "isIncludeMedicalIsolation", label: "room.isolation", kind: "bool" },
  ],
  codes: { invalidTax: "room.err.invalidReference", invalidCapacity: "room.err.invalidCapacity" },
};

const rooms: ListScreenConfig = {
  testId: "rooms",
  path: "/v1/rooms",
  defaultSort: "txt",
  columns: [
    { key: "number", label: "room.number", sort: "number" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "buildingTxt", label: "room.building", sort: "building" },
    { key: "typeTxt", label: "room.type" },
    { key: "status", label: "room.status", sort: "status" },
    { key: "dailyPrice", label: "room.dailyPrice" },
    { key: "isActive", label: "field.isActive", show: mark("isActive") },
  ],
  fields: [
    { key: "number", label: "room.number" },
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    num("dailyPrice", "room.dailyPrice"),
    num("hourlyPrice", "room.hourlyPrice"),
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "buildingId", label: "room.building", kind: "id", control: buildingPicker },
    { key: "typeId", label: "room.type", kind: "id", control: typePicker },
    { key: "serviceClientTypeId", label: "room.serviceClientType", kind: "id", control: master("service-client-types", "serviceClientTypeTxt") },
    num("floorNumber", "room.floor"),
    num("capacityNumber", "room.capacity"),
    { key: "phone1", label: "field.phone" },
    { key: "phone2", label: "field.phone2" },
    { key: "status", label: "room.status", kind: "select", options: STATUSES },
    { key: "accountCardId", label: "room.accountCard", kind: "id", control: CardField },
    { key: "costCenterId", label: "item.costCenter", kind: "id", control: pickers.costCenter },
    { key: "taxId", label: "room.tax", kind: "id", control: taxPicker },
    { key: "categoryId", label: "room.category", kind: "id", control: master("room-categories", "categoryTxt") },
    { key: "groupId", label: "room.group", kind: "id", control: pickers.itemGroup },
    { key: "accountId", label: "room.employee", kind: "id", control: employee },
    { key: "area", label: "room.area" },
    { key: "notes", label: "field.notes" },
    { key: "cleanPriority", label: "room.cleanPriority", kind: "select", options: PRIORITIES },
    { key: "temperature", label: "room.temperature" },
    { key: "pressure", label: "room.pressure" },
    { key: "humidity", label: "room.humidity" },
    { key: "accessPermission", label: "room.accessPermission", kind: "select", options: PRIORITIES },
    { key: "control", label: "room.control" },
    { key: "description", label: "room.description" },
    num("maintenanceAlertDays", "room.maintenanceAlertDays"),
    { key: "lastMaintenance", label: "room.lastMaintenance" },
    { key: "residenceRequirements", label: "room.residenceRequirements" },
  ],
  blank: { isActive: true },
  codes: {
    invalidStatus: "room.err.invalidWord",
    invalidCleanPriority: "room.err.invalidWord",
    invalidAccessPermission: "room.err.invalidWord",
    invalidBuilding: "room.err.invalidReference",
    invalidType: "room.err.invalidReference",
    invalidServiceClientType: "room.err.invalidReference",
    invalidAccountCard: "list.err.invalidAccountCard",
    invalidCostCenter: "list.err.invalidCostCenter",
    invalidTax: "room.err.invalidReference",
    invalidCategory: "room.err.invalidReference",
    invalidGroup: "room.err.invalidReference",
    invalidAccount: "room.err.invalidEmployee",
    invalidDate: "child.err.invalidDate",
  },
};

export function RoomTypesPage({ startNew }: { startNew?: boolean }) {
  return <ListScreen cfg={roomTypes} startNew={startNew} />;
}

// The rooms of every building, or of the one chosen.
export function RoomsPage({ startNew }: { startNew?: boolean }) {
  const [building, setBuilding] = useState("");
  const cfg = useMemo<ListScreenConfig>(() => ({ ...rooms, query: (building ? { buildingId: building } : {}) as Record<string, string> }), [building]);
  const Picker = buildingPicker;
  return (
    <div className="rooms-screen">
      <div className="list-toolbar" data-testid="room-filters">
        <label>
          <span>{t("room.building")}</span>
          <Picker name="buildingFilter" value={building} onChange={setBuilding} row={null} />
        </label>
      </div>
      <ListScreen cfg={cfg} startNew={startNew} />
    </div>
  );
}
