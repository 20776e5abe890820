import { ComponentType, useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { t } from "../../i18n/translate";
import { childRowsTab } from "../childRows";
import type { EditorTab, FieldControlProps, Row } from "../ListScreen";
import { pickers } from "../recordPickers";
import { barcodeField } from "./barcodeField";

const yesNo = (v: unknown) => (v === true ? t("common.yes") : t("common.no"));
const under = (parent: Row, rest: string) => `/v1/items/${parent.id}/${rest}`;

const ITEM_CHILD_CODES: Record<string, string> = {
  itemNotFound: "itemChild.err.itemNotFound",
  unitRequired: "itemChild.err.unitRequired",
  invalidConversionRate: "itemChild.err.invalidConversionRate",
  primaryUnitDeleteBlocked: "itemChild.err.primaryUnitDeleteBlocked",
  invalidUnit: "itemChild.err.invalidUnit",
  barcodeRequired: "itemChild.err.barcodeRequired",
  primaryBarcodeDeleteBlocked: "itemChild.err.primaryBarcodeDeleteBlocked",
  warehouseRequired: "itemChild.err.warehouseRequired",
  invalidWarehouse: "item.err.invalidWarehouse",
  primaryWarehouseDeleteBlocked: "itemChild.err.primaryWarehouseDeleteBlocked",
  materialItemRequired: "itemChild.err.materialItemRequired",
  materialSelfNotAllowed: "itemChild.err.materialSelfNotAllowed",
  invalidMaterialItem: "itemChild.err.invalidMaterialItem",
  materialUnitRequired: "itemChild.err.materialUnitRequired",
  invalidMaterialUnit: "itemChild.err.invalidMaterialUnit",
  invalidMaterialQuantity: "itemChild.err.invalidMaterialQuantity",
  drugIngredientRequired: "itemChild.err.drugIngredientRequired",
};

// One of the item's own unit rows, which a barcode row hangs on; none lets
// the server take the primary one.
function unitRowPicker(itemID: unknown): ComponentType<FieldControlProps> {
  return function UnitRowPicker({ name, value, onChange }: FieldControlProps) {
    const [units, setUnits] = useState<Row[]>([]);
    useEffect(() => {
      let live = true;
      apiRequest(`/v1/items/${itemID}/units`)
        .then(async (res) => {
          const items = res.ok ? (await readBody(res))?.items : null;
          if (live && Array.isArray(items)) setUnits(items as Row[]);
        })
        .catch(() => undefined);
      return () => {
        live = false;
      };
    }, []);
    return (
      <select name={name} value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">{t("itemChild.primaryUnit")}</option>
        {value !== "" && !units.some((u) => String(u.id) === value) && <option value={value}>{`#${value}`}</option>}
        {units.map((u) => (
          <option key={String(u.id)} value={String(u.id)}>
            {String(u.unitName ?? u.id)}
          </option>
        ))}
      </select>
    );
  };
}

const salePrices = [1, 2, 3].map((n) => ({ key: `salePrice${n}`, label: `itemChild.salePrice${n}`, kind: "number" as const }));

export const ItemUnitsTab = childRowsTab({
  testId: "item-units-rows",
  path: (p) => under(p, "units"),
  columns: [
    { key: "unitName", label: "field.unit" },
    { key: "conversionRate", label: "itemChild.conversionRate" },
    { key: "buyPrice", label: "field.buyPrice" },
    { key: "salePrice1", label: "field.salePrice" },
    { key: "isDefaultBuy", label: "itemChild.isDefaultBuy", show: (r) => yesNo(r.isDefaultBuy) },
    { key: "isDefaultSale", label: "itemChild.isDefaultSale", show: (r) => yesNo(r.isDefaultSale) },
  ],
  fields: [
    { key: "unitId", label: "field.unit", kind: "id", control: pickers.unit },
    // A unit not picked is found by this name or made.
    { key: "unitName", label: "itemChild.unitName" },
    { key: "conversionRate", label: "itemChild.conversionRate", kind: "number", optional: true },
    { key: "buyPrice", label: "field.buyPrice", kind: "number" },
    ...salePrices,
    { key: "isDefaultBuy", label: "itemChild.isDefaultBuy", kind: "bool" },
    { key: "isDefaultSale", label: "itemChild.isDefaultSale", kind: "bool" },
    { key: "requiresScale", label: "itemChild.requiresScale", kind: "bool" },
  ],
  blank: { conversionRate: 1 },
  codes: ITEM_CHILD_CODES,
});

// A barcode row's own text is not a repeat of itself.
const BarcodeRowField = barcodeField((row) => (row?.id ? `&excludeBarcodeId=${encodeURIComponent(String(row.id))}` : ""));

export const ItemBarcodesTab = childRowsTab({
  testId: "item-barcode-rows",
  path: (p) => under(p, "barcodes"),
  columns: [
    { key: "txt", label: "field.barcode" },
    { key: "d1", label: "itemChild.d1" },
    { key: "d2", label: "itemChild.d2" },
    { key: "d3", label: "itemChild.d3" },
  ],
  fields: (item) => [
    { key: "txt", label: "field.barcode", control: BarcodeRowField },
    { key: "unitId", label: "field.unit", kind: "id", control: unitRowPicker(item.id) },
    { key: "d1", label: "itemChild.d1" },
    { key: "d2", label: "itemChild.d2" },
    { key: "d3", label: "itemChild.d3" },
  ],
  codes: ITEM_CHILD_CODES,
});

export const ItemWarehousesTab = childRowsTab({
  testId: "item-warehouse-rows",
  path: (p) => under(p, "warehouses"),
  columns: [
    { key: "warehouseId", label: "itemChild.warehouseId" },
    { key: "warehouseTxt", label: "itemChild.warehouse" },
    { key: "quantity", label: "itemChild.quantity" },
    { key: "place", label: "itemChild.place" },
  ],
  fields: [
    { key: "warehouseId", label: "itemChild.warehouse", kind: "id", control: pickers.warehouse },
    { key: "quantity", label: "itemChild.quantity", kind: "number", optional: true },
    { key: "place", label: "itemChild.place" },
  ],
  codes: ITEM_CHILD_CODES,
});

export const ItemMaterialsTab = childRowsTab({
  testId: "item-material-rows",
  path: (p) => under(p, "materials"),
  columns: [
    { key: "subItemTxt", label: "itemChild.subItem" },
    { key: "subItemUnitTxt", label: "field.unit" },
    { key: "quantity", label: "itemChild.quantity" },
    { key: "price", label: "itemChild.price" },
    { key: "total", label: "itemChild.total" },
  ],
  fields: [
    { key: "subItemId", label: "itemChild.subItem", kind: "id", control: pickers.subItem },
    { key: "subItemUnitId", label: "field.unit", kind: "id", control: pickers.subItemUnit },
    // Left empty, the rate of the sub item's unit row and the products of
    // the quantity are the server's.
    { key: "subItemConversionRate", label: "itemChild.conversionRate", kind: "number", optional: true },
    { key: "quantity", label: "itemChild.quantity", kind: "number" },
    { key: "price", label: "itemChild.price", kind: "number" },
    { key: "total", label: "itemChild.total", kind: "number", optional: true },
    { key: "canRemoveInPOS", label: "itemChild.canRemoveInPOS", kind: "bool" },
  ],
  blank: { canRemoveInPOS: true },
  derived: ["quantityConversionRate"],
  codes: ITEM_CHILD_CODES,
});

export const ItemDrugIngredientsTab = childRowsTab({
  testId: "item-ingredient-rows",
  path: (p) => under(p, "drug-ingredients"),
  columns: [
    { key: "ingredientTxt", label: "itemChild.ingredient" },
    { key: "concentration", label: "itemChild.concentration" },
  ],
  fields: [
    { key: "ingredientId", label: "itemChild.ingredient", kind: "id", control: pickers.drugIngredient },
    { key: "concentration", label: "itemChild.concentration" },
  ],
  codes: ITEM_CHILD_CODES,
});

export const ITEM_TABS: EditorTab[] = [
  { key: "units", label: "item.tab.units", render: ItemUnitsTab },
  { key: "barcodes", label: "item.tab.barcodes", render: ItemBarcodesTab },
  { key: "warehouses", label: "item.tab.warehouses", render: ItemWarehousesTab },
  { key: "materials", label: "item.tab.materials", render: ItemMaterialsTab },
  { key: "drug-ingredients", label: "item.tab.drugIngredients", render: ItemDrugIngredientsTab },
];
