import { ListScreenConfig, Row, listPage } from "./ListScreen";

// The edited item is left out of its own uniqueness checks.
const own = (row: Row | null, key: string) => (row?.id ? `?${key}=${encodeURIComponent(String(row.id))}` : "");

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
    { key: "unitSalePrice1", label: "field.salePrice" },
  ],
  fields: [
    { key: "code", label: "field.code", suggest: { path: (r) => `/v1/items/suggest-code${own(r, "excludeId")}`, reply: "code", label: "list.suggest" } },
    { key: "txt", label: "field.txt" },
    { key: "unitUnitName", label: "field.unit" },
    { key: "barcodeTxt", label: "field.barcode", suggest: { path: (r) => `/v1/items/suggest-barcode${own(r, "excludeItemId")}`, reply: "barcode", label: "list.suggest" } },
    { key: "unitBuyPrice", label: "field.buyPrice", kind: "number" },
    { key: "unitSalePrice1", label: "field.salePrice", kind: "number" },
    { key: "notes", label: "field.notes" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
  ],
  // The unit is the one named in the form, found or created by the server.
  extraBody: { unitUnitId: null },
  blank: { isActive: true },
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
