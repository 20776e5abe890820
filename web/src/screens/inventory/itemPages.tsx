import { ListScreenConfig, listPage } from "../ListScreen";

function lookup(testId: string, path: string): ListScreenConfig {
  return {
    testId,
    path,
    defaultSort: "txt",
    columns: [
      { key: "id", label: "field.id" },
      { key: "txt", label: "field.txt", sort: "txt" },
    ],
    fields: [{ key: "txt", label: "field.txt" }],
  };
}

const units = lookup("item-units", "/v1/i-units");
const groups = lookup("item-groups", "/v1/i-groups");
const categories = lookup("item-categories", "/v1/i-categories");
const companies = lookup("item-companies", "/v1/i-companies");
const departments: ListScreenConfig = {
  ...lookup("item-departments", "/v1/i-departments"),
  columns: [
    { key: "id", label: "field.id" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "value", label: "field.value", sort: "value" },
  ],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "value", label: "field.value", kind: "number" },
  ],
};

export const ItemUnitsPage = listPage(units);
export const ItemGroupsPage = listPage(groups);
export const ItemDepartmentsPage = listPage(departments);
export const ItemCategoriesPage = listPage(categories);
export const ItemCompaniesPage = listPage(companies);
