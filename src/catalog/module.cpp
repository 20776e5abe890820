#include "catalog/module.hpp"

namespace qorvan::catalog {

handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "catalog", .subsystem = 6};
  m.routes = {
      {Layer::Protected, "GET", "/i-units", ListIUnits},
      {Layer::Protected, "POST", "/i-units", CreateIUnit},
      {Layer::Protected, "PUT", "/i-units/:id", UpdateIUnit},
      {Layer::Protected, "DELETE", "/i-units/:id", DeleteIUnit},
      {Layer::Protected, "GET", "/i-companies", ListICompanies},
      {Layer::Protected, "POST", "/i-companies", CreateICompany},
      {Layer::Protected, "PUT", "/i-companies/:id", UpdateICompany},
      {Layer::Protected, "DELETE", "/i-companies/:id", DeleteICompany},
      {Layer::Protected, "GET", "/i-categories", ListICategories},
      {Layer::Protected, "POST", "/i-categories", CreateICategory},
      {Layer::Protected, "PUT", "/i-categories/:id", UpdateICategory},
      {Layer::Protected, "DELETE", "/i-categories/:id", DeleteICategory},
      {Layer::Protected, "GET", "/i-departments", ListIDepartments},
      {Layer::Protected, "POST", "/i-departments", CreateIDepartment},
      {Layer::Protected, "PUT", "/i-departments/:id", UpdateIDepartment},
      {Layer::Protected, "DELETE", "/i-departments/:id", DeleteIDepartment},
      {Layer::Protected, "GET", "/i-groups", ListIGroups},
      {Layer::Protected, "POST", "/i-groups", CreateIGroup},
      {Layer::Protected, "PUT", "/i-groups/:id", UpdateIGroup},
      {Layer::Protected, "DELETE", "/i-groups/:id", DeleteIGroup},
      // The fixed paths come before /items/:id, which would take them as ids.
      {Layer::Protected, "GET", "/items", ListItems},
      {Layer::Protected, "POST", "/items", CreateItem},
      {Layer::Protected, "GET", "/items/suggest-code", SuggestItemCode},
      {Layer::Protected, "GET", "/items/suggest-barcode", SuggestItemBarcode},
      {Layer::Protected, "GET", "/items/check-barcode", CheckItemBarcode},
      {Layer::Protected, "GET", "/items/resolve-barcode", ResolveItemBarcode},
      {Layer::Protected, "GET", "/items/:id", GetItem},
      {Layer::Protected, "PUT", "/items/:id", UpdateItem},
      {Layer::Protected, "PATCH", "/items/:id/favorite", PatchItemFavorite},
      {Layer::Protected, "DELETE", "/items/:id", DeleteItem},
  };
  return m;
}

}  // namespace qorvan::catalog
