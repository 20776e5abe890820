/*
 * Builds the descriptor that hands the item catalogue to the server: routes, menu rights, warm-up,
 * read-ahead and install steps. Handlers and schema functions are only stored here, as pointers or
 * lambdas, and run later by whoever holds the module. Order matters in two places: in the route
 * table, where fixed paths precede parameter paths, and in the warm-up, where schemas precede the
 * indexes and triggers built on them. The three lookup masters and the group tree turn up in
 * several of these parts, so a change to one of them usually touches more than one list.
 */
#include "catalog/module.hpp"

#include "catalog/item_departments.hpp"
#include "catalog/item_groups.hpp"
#include "catalog/item_write.hpp"
#include "catalog/item_list.hpp"
#include "catalog/item_schema.hpp"
#include "catalog/lookup_masters.hpp"
#include "db/schema.hpp"
#include "handler/core_module.hpp"
#include "masters/txt_master.hpp"
#include "masters/typed_tree.hpp"

namespace qorvan::catalog {

handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "catalog", .subsystem = 6};
  // Each entry gives layer, method, path and handler. The creates of the masters, of departments,
  // of groups and of items are wrapped in withUnique with the rules their insert has to satisfy;
  // items pass two, one for the name and one for the code. In the paths below an item, ":itemId"
  // is the item and ":id" the child row, whereas in "/items/:id" the item itself is ":id".
  m.routes = {
      {Layer::Protected, "GET", "/i-units", ListIUnits},
      handler::withUnique({Layer::Protected, "POST", "/i-units", CreateIUnit}, {org::txtMasterNameRule(iUnitMaster())}),
      {Layer::Protected, "PUT", "/i-units/:id", UpdateIUnit},
      {Layer::Protected, "DELETE", "/i-units/:id", DeleteIUnit},
      {Layer::Protected, "GET", "/i-companies", ListICompanies},
      handler::withUnique({Layer::Protected, "POST", "/i-companies", CreateICompany},
                          {org::txtMasterNameRule(iCompanyMaster())}),
      {Layer::Protected, "PUT", "/i-companies/:id", UpdateICompany},
      {Layer::Protected, "DELETE", "/i-companies/:id", DeleteICompany},
      {Layer::Protected, "GET", "/i-categories", ListICategories},
      handler::withUnique({Layer::Protected, "POST", "/i-categories", CreateICategory},
                          {org::txtMasterNameRule(iCategoryMaster())}),
      {Layer::Protected, "PUT", "/i-categories/:id", UpdateICategory},
      {Layer::Protected, "DELETE", "/i-categories/:id", DeleteICategory},
      {Layer::Protected, "GET", "/i-departments", ListIDepartments},
      handler::withUnique({Layer::Protected, "POST", "/i-departments", CreateIDepartment}, {iDepartmentNameRule()}),
      {Layer::Protected, "PUT", "/i-departments/:id", UpdateIDepartment},
      {Layer::Protected, "DELETE", "/i-departments/:id", DeleteIDepartment},
      {Layer::Protected, "GET", "/i-groups", ListIGroups},
      handler::withUnique({Layer::Protected, "POST", "/i-groups", CreateIGroup}, {org::typedTreeNameRule(iGroupTree())}),
      {Layer::Protected, "PUT", "/i-groups/:id", UpdateIGroup},
      {Layer::Protected, "DELETE", "/i-groups/:id", DeleteIGroup},
      // The fixed paths come before /items/:id, which would take them as ids.
      {Layer::Protected, "GET", "/items", ListItems},
      handler::withUnique({Layer::Protected, "POST", "/items", CreateItem}, {itemNameRule(), itemCodeRule()}),
      {Layer::Protected, "GET", "/items/suggest-code", SuggestItemCode},
      {Layer::Protected, "GET", "/items/suggest-barcode", SuggestItemBarcode},
      {Layer::Protected, "GET", "/items/check-barcode", CheckItemBarcode},
      {Layer::Protected, "GET", "/items/resolve-barcode", ResolveItemBarcode},
      {Layer::Protected, "GET", "/items/:id", GetItem},
      {Layer::Protected, "PUT", "/items/:id", UpdateItem},
      {Layer::Protected, "PATCH", "/items/:id/favorite", PatchItemFavorite},
      {Layer::Protected, "DELETE", "/items/:id", DeleteItem},
      {Layer::Protected, "GET", "/items/:itemId/units", ListItemUnits},
      {Layer::Protected, "POST", "/items/:itemId/units", CreateItemUnit},
      {Layer::Protected, "PUT", "/items/:itemId/units/:id", UpdateItemUnit},
      {Layer::Protected, "DELETE", "/items/:itemId/units/:id", DeleteItemUnit},
      {Layer::Protected, "GET", "/items/:itemId/barcodes", ListItemBarcodes},
      {Layer::Protected, "POST", "/items/:itemId/barcodes", CreateItemBarcode},
      {Layer::Protected, "PUT", "/items/:itemId/barcodes/:id", UpdateItemBarcode},
      {Layer::Protected, "DELETE", "/items/:itemId/barcodes/:id", DeleteItemBarcode},
      {Layer::Protected, "GET", "/items/:itemId/warehouses", ListItemWarehouses},
      {Layer::Protected, "POST", "/items/:itemId/warehouses", CreateItemWarehouse},
      {Layer::Protected, "PUT", "/items/:itemId/warehouses/:id", UpdateItemWarehouse},
      {Layer::Protected, "DELETE", "/items/:itemId/warehouses/:id", DeleteItemWarehouse},
      {Layer::Protected, "GET", "/items/:itemId/materials", ListItemMaterials},
      {Layer::Protected, "POST", "/items/:itemId/materials", CreateItemMaterial},
      {Layer::Protected, "PUT", "/items/:itemId/materials/:id", UpdateItemMaterial},
      {Layer::Protected, "DELETE", "/items/:itemId/materials/:id", DeleteItemMaterial},
      {Layer::Protected, "GET", "/items/:itemId/drug-ingredients", ListItemDrugIngredients},
      {Layer::Protected, "POST", "/items/:itemId/drug-ingredients", CreateItemDrugIngredient},
      {Layer::Protected, "PUT", "/items/:itemId/drug-ingredients/:id", UpdateItemDrugIngredient},
      {Layer::Protected, "DELETE", "/items/:itemId/drug-ingredients/:id", DeleteItemDrugIngredient},
  };
  // The reorder alerts of the stock module read the item master.
  m.referenceEnsures = {{"item", ensureItemSchema}};
  // The item masters are picker look-ups written from their own screens.
  using handler::Menus;
  // Shared by the six entries that cover whole paths; the favourite entry goes without it.
  const auto open = handler::OpenToSignedIn();
  // Each entry ties a path to the menus that grant it. The last one names its method as well,
  // because "sales-pos" is accepted for marking a favourite but is not listed for the rest of
  // "/items".
  m.rights = {
      {"/i-units", Menus({"item-units"}), open},
      {"/i-companies", Menus({"item-companies"}), open},
      {"/i-categories", Menus({"item-categories"}), open},
      // The kitchen set-up routes departments to their production centres.
      {"/i-departments", Menus({"item-departments", "kitchen-setup"}), open},
      {"/i-groups", Menus({"item-groups"}), open},
      {"/items", Menus({"item-list"}), open},
      {"PATCH /items/:id/favorite", Menus({"item-list", "sales-pos"})},
  };
  // A single entry holds the whole sequence, so its steps run in the order written here.
  m.warmup = {{handler::kSearchIndexesPlace, "ensureItemSearchIndex",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 // The item table has to stand before the search index, the counts and the list
                 // indexes that follow are made on it.
                 ensureItemSchema(ctx, db);
                 ensureItemSearchIndex(ctx, db);
                 // Before any writer: a trigger made under running writers
                 // can miss some of their writes.
                 ensureItemSearchCounts(ctx, db);
                 ensureItemListIndexes(ctx, db);
                 // The lookups' lists, as the text masters' (a search index
                 // where they hold many rows).
                 const org::TxtMaster* lookups[] = {&iUnitMaster(), &iCompanyMaster(), &iCategoryMaster()};
                 // The array is local, but it points at the masters' static descriptors, which
                 // live as long as the program.
                 org::warmTxtMasterLists(ctx, db, lookups);
                 // The group schema is ensured only where its table already exists, so the warm-up
                 // leaves a database without groups as it is; creating the table there is left to
                 // other callers, such as the install step below.
                 if (db::tableExists(ctx, db, iGroupTree().Table)) {
                   ensureIGroupSchema(ctx, db);
                   // Comes after the schema call, so the search is built on a table already
                   // brought up to date.
                   org::ensureTypedTreeSearch(ctx, db, iGroupTree());
                 }
               }}};
  // The searches' logs an import filled while the server was stopped.
  m.readAhead = {{0, "dropUnreadSearchTouches", [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // Each table has a touches log of its own, named by its search descriptor, so
                    // the three text masters are taken one by one and the group tree separately,
                    // through the typed-tree descriptor.
                    for (const org::TxtMaster* m : {&iUnitMaster(), &iCompanyMaster(), &iCategoryMaster()})
                      handler::dropUnreadSearchTouches(ctx, db, org::txtMasterSearch(*m).touches);
                    handler::dropUnreadSearchTouches(ctx, db, org::typedTreeSearch(iGroupTree()).touches);
                  }}};
  // Each step pairs a function with its own name as text; the two are matched by hand, so renaming
  // a function means changing both.
  m.installSteps = {
      handler::installStep("ensureICategorySchema", ensureICategorySchema),
      handler::installStep("ensureICompanySchema", ensureICompanySchema),
      handler::installStep("ensureIGroupSchema", ensureIGroupSchema),
  };
  return m;
}

}  // namespace qorvan::catalog
