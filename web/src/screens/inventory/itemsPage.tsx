import { ITEM_TABS } from "./itemChildTabs";
import { barcodeField } from "./barcodeField";
import { FavoriteToggle } from "./favoriteToggle";
import { ListScreenConfig, Row, listPage } from "../ListScreen";
import { pickers } from "../recordPickers";
import { ItemDepartmentField } from "../organization/productionCenterPages";
import { loadDisplaySettings } from "../../i18n/systemSettings";
import { formatAmount } from "../../i18n/format";
import { apiRequest, readBody } from "../../api/request";

// The item types the stock rules read: an ordinary item, and the assembled
// item whose components leave the store when it is sold.
const ITEM_TYPES = [
  { value: "", label: "item.type.plain" },
  { value: "مادة تجميعية", label: "item.type.assembled" },
];

// The pharmacy's fields show where medicines are dispensed.
const dispensing = () => ["pharmacy", "hospital", "clinics"].includes(loadDisplaySettings().systemActivity);

// The edited item is left out of its own uniqueness checks.
const own = (row: Row | null, key: string) => (row?.id ? `?${key}=${encodeURIComponent(String(row.id))}` : "");

const ItemBarcodeField = barcodeField((row) => (row?.id ? `&excludeItemId=${encodeURIComponent(String(row.id))}` : ""));

const items: ListScreenConfig = {
  testId: "items",
  path: "/v1/items",
  defaultSort: "txt",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "unitUnitName", label: "field.unit" },
    { key: "barcodeTxt", label: "field.barcode" },
    { key: "groupTxt", label: "field.group", sort: "group" },
    { key: "unitSalePrice1", label: "field.salePrice", show: (r) => formatAmount(r.unitSalePrice1) },
  ],
  fields: [
    { key: "code", label: "field.code", suggest: { path: (r) => `/v1/items/suggest-code${own(r, "excludeId")}`, reply: "code", label: "list.suggest" } },
    { key: "txt", label: "field.txt" },
    { key: "unitUnitName", label: "field.unit" },
    { key: "barcodeTxt", label: "field.barcode", control: ItemBarcodeField, suggest: { path: (r) => `/v1/items/suggest-barcode${own(r, "excludeItemId")}`, reply: "barcode", label: "list.suggest" } },
    { key: "unitBuyPrice", label: "field.buyPrice", kind: "number" },
    { key: "unitSalePrice1", label: "field.salePrice", kind: "number" },
    { key: "groupId", label: "field.group", kind: "id", control: pickers.itemGroup },
    { key: "departmentId", label: "item.department", kind: "id", control: ItemDepartmentField },
    { key: "companyId", label: "item.company", kind: "id", control: pickers.itemCompany },
    { key: "costCenterId", label: "item.costCenter", kind: "id", control: pickers.costCenter },
    { key: "taxId", label: "item.tax", kind: "id", control: pickers.tax },
    // The server keeps any text; an assembled item's name for its type makes
    // its sale issue the components. A stored type of another text shows as
    // stored.
    { key: "type", label: "item.type", kind: "select", options: ITEM_TYPES },
    {
      key: "inventoryConsumptionPolicy",
      label: "item.consumptionPolicy",
      kind: "select",
      options: ["", "ParentOnly", "ComponentsOnly", "ParentAndComponents"].map((v) => ({ value: v, label: `item.policy.${v || "default"}` })),
    },
    // A dish made to order, or anything the till may sell short.
    { key: "isAcceptNegativeSelling", label: "item.acceptNegativeSelling", kind: "bool" },
    { key: "defaultWarehouseId", label: "item.defaultWarehouse", kind: "id", control: pickers.defaultWarehouse },
    { key: "openingQuantity", label: "item.openingQuantity", kind: "number" },
    { key: "place", label: "itemChild.place" },
    { key: "notes", label: "field.notes" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "isFavorite", label: "item.favorite", kind: "bool", control: FavoriteToggle },
    { key: "showPharmacyDetails", label: "item.showPharmacyDetails", kind: "bool", when: dispensing },
    { key: "genericName", label: "item.genericName", when: dispensing },
    { key: "internationalTradeName", label: "item.internationalTradeName", when: dispensing },
    { key: "drugAdminRouteId", label: "item.drugAdminRoute", kind: "id", control: pickers.drugAdminRoute, when: dispensing },
    { key: "drugDosageFormId", label: "item.drugDosageForm", kind: "id", control: pickers.drugDosageForm, when: dispensing },
    { key: "needsPrescription", label: "item.needsPrescription", kind: "bool", when: dispensing },
    { key: "isNarcotic", label: "item.isNarcotic", kind: "bool", when: dispensing },
    { key: "storageConditions", label: "item.storageConditions", when: dispensing },
    { key: "drugWarnings", label: "item.drugWarnings", when: dispensing },
  ],
  tabs: ITEM_TABS,
  // The unit is the one named in the form, found or created by the server.
  extraBody: { unitUnitId: null },
  blank: { isActive: true },
  // A new item starts with the next free code, as the other masters do.
  suggestNew: async () => {
    const res = await apiRequest("/v1/items/suggest-code");
    const body = res.ok ? await readBody(res) : null;
    return typeof body?.code === "string" ? { code: body.code } : {};
  },
  codes: {
    invalidDepartment: "list.err.invalidReference",
    invalidGroup: "item.err.invalidGroup",
    invalidCompany: "list.err.invalidReference",
    invalidCostCenter: "list.err.invalidCostCenter",
    invalidTax: "item.err.invalidTax",
    invalidWarehouse: "item.err.invalidWarehouse",
    invalidImage: "list.err.invalidReference",
    invalidDrugLookup: "list.err.invalidReference",
  },
};

export const ItemsPage = listPage(items);
