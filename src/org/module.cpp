/*
 * Assembles one handler::Module value that describes this subsystem to the rest of the server: its
 * routes, schema ensures, start-up steps, access rights and install steps. The route table is
 * written out first, and the rows of the text masters and typed trees are then spliced in at
 * places found by path. The warm-up and read-ahead steps are only stored here as functions taking
 * a context and a database; building the module runs none of them. A new master usually needs an
 * entry in several of these lists, since routes, ensures and rights are kept apart and joined only
 * by path or table name.
 */
#include "org/module.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/log.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "masters/tree_page.hpp"
#include "handler/core_module.hpp"
#include "org/branches.hpp"
#include "org/countries.hpp"
#include "org/currencies.hpp"
#include "org/delivery_zones.hpp"
#include "org/departments.hpp"
#include "org/handlers.hpp"
#include "org/i18n.hpp"
#include "masters/txt_master_http.hpp"
#include "masters/typed_tree.hpp"
#include "org/taxes.hpp"
#include "org/work_shifts.hpp"
#include "org/codes.hpp"

namespace qorvan::org {

handler::Module module() {
  using handler::Layer;
  // A function rather than one shared vector, so each of the three i18n write routes gets a guard
  // list of its own. GET /i18n goes without it and relies on its row in the rights table.
  const auto settings = [] { return std::vector<handler::Guard>{handler::RequirePermission("ops.settings")}; };
  handler::Module m{.name = "org", .subsystem = 3};
  // Within each master the DELETE row comes last, and the insertions further down rely on that to
  // find where a block ends. Creates with unique names or codes are wrapped in withUnique with
  // their rules, while updates stay plain rows: for taxes, updateTax checks the name itself in its
  // write transaction.
  m.routes = {
      // Normal mode only: the diagnostic needs the installation's database.
      {Layer::Public, "GET", "/diag/currencies-health", GetDiagCurrenciesHealth, {handler::RateLimit(30)}, 4},
      {Layer::Protected, "GET", "/i18n", GetI18n},
      {Layer::Protected, "PUT", "/i18n", PutI18n, settings()},
      {Layer::Protected, "PATCH", "/i18n", PatchI18n, settings()},
      {Layer::Protected, "POST", "/i18n/import", PostI18nImport, settings()},
      {Layer::Protected, "GET", "/taxes", ListTaxes},
      {Layer::Protected, "GET", "/taxes/:id", GetTax},
      handler::withUnique({Layer::Protected, "POST", "/taxes", CreateTax}, {taxNameRule()}),
      {Layer::Protected, "PUT", "/taxes/:id", UpdateTax},
      {Layer::Protected, "DELETE", "/taxes/:id", DeleteTax},
      {Layer::Protected, "GET", "/countries", ListCountries},
      handler::withUnique({Layer::Protected, "POST", "/countries", CreateCountry},
                          {txtValueMasterNameRule(countryConfig())}),
      {Layer::Protected, "PUT", "/countries/:id", UpdateCountry},
      {Layer::Protected, "DELETE", "/countries/:id", DeleteCountry},
      {Layer::Protected, "GET", "/currencies", ListCurrencies},
      handler::withUnique({Layer::Protected, "POST", "/currencies", CreateCurrency}, {currencyNameRule()}),
      {Layer::Protected, "PUT", "/currencies/:id", UpdateCurrency},
      {Layer::Protected, "DELETE", "/currencies/:id", DeleteCurrency},
      {Layer::Protected, "GET", "/branches", ListBranches},
      {Layer::Protected, "GET", "/branches/:id", GetBranch},
      handler::withUnique({Layer::Protected, "POST", "/branches", CreateBranch}, {branchNameRule(), branchCodeRule()}),
      {Layer::Protected, "PUT", "/branches/:id", UpdateBranch},
      {Layer::Protected, "DELETE", "/branches/:id", DeleteBranch},
      {Layer::Protected, "GET", "/departments", ListDepartments},
      handler::withUnique({Layer::Protected, "POST", "/departments", CreateDepartment},
                          {departmentNameRule(), departmentCodeRule()}),
      {Layer::Protected, "PUT", "/departments/:id", UpdateDepartment},
      {Layer::Protected, "DELETE", "/departments/:id", DeleteDepartment},
      {Layer::Protected, "GET", "/work-shifts", ListWorkShifts},
      handler::withUnique({Layer::Protected, "POST", "/work-shifts", CreateWorkShift},
                          {workShiftNameRule(), workShiftCodeRule()}),
      {Layer::Protected, "PUT", "/work-shifts/:id", UpdateWorkShift},
      {Layer::Protected, "DELETE", "/work-shifts/:id", DeleteWorkShift},
      {Layer::Protected, "GET", "/delivery-zones", ListDeliveryZones},
      {Layer::Protected, "GET", "/delivery-zones/:id", GetDeliveryZone},
      handler::withUnique({Layer::Protected, "POST", "/delivery-zones", CreateDeliveryZone}, {deliveryZoneCodeRule()}),
      {Layer::Protected, "PUT", "/delivery-zones/:id", UpdateDeliveryZone},
      {Layer::Protected, "DELETE", "/delivery-zones/:id", DeleteDeliveryZone},
      {Layer::Protected, "POST", "/images", UploadImage},
      {Layer::Protected, "GET", "/images/:id", GetImage},
      {Layer::Protected, "DELETE", "/images/:id", DeleteImage},
      {Layer::Protected, "POST", "/files", UploadFile},
      {Layer::Protected, "GET", "/files/:id/meta", GetFileMeta},
      {Layer::Protected, "GET", "/files/:id", GetFile},
      {Layer::Protected, "DELETE", "/files/:id", DeleteFile},
  };
  // The text masters follow the taxes; the typed trees follow the currencies.
  const auto after = [&](std::string_view path) {
    // Looks for the DELETE row with exactly this path, parameter included: "/currencies/:id"
    // matches, "/currencies" does not. The position returned is the one behind it, so for the
    // currencies the new rows land before GET /branches.
    auto it = std::find_if(m.routes.begin(), m.routes.end(),
                           [&](const handler::Route& r) { return r.method == "DELETE" && r.path == path; });
    // An unknown path gives the end itself, not one past it, so its rows are appended to the table
    // instead of the iterator running out of range. A renamed path therefore shows up only as a
    // changed order.
    return it == m.routes.end() ? it : it + 1;
  };
  // The position is searched anew on every call, because an insert into the vector invalidates
  // iterators taken before it. The rows come by value and are moved out, so the caller's list is
  // used up.
  const auto insertAfter = [&](std::string_view path, std::vector<handler::Route> rows) {
    m.routes.insert(after(path), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  };
  // Either order of these two calls works, as each looks up its own path after the other's rows
  // are in. The table then runs taxes, text masters, countries, currencies, typed trees, branches
  // and onwards.
  insertAfter("/currencies/:id", typedTreeRoutes());
  insertAfter("/taxes/:id", txtMasterRoutes());
  // The table names come from the code specs, not from literals, so that a table renamed in its
  // spec stays paired with its ensure here. The reference list below uses plain names and has to
  // be changed by hand.
  m.codeEnsures = {{workShiftCodeSpec().Table, ensureWorkShiftSchema},
                   {deliveryZoneCodeSpec().Table, ensureDeliveryZoneSchema},
                   {departmentCodeSpec().Table, ensureDepartmentSchema},
                   {branchCodeSpec().Table, ensureBranchSchema}};
  // For the shared checks that read this subsystem's tables.
  m.referenceEnsures = {{"tax", ensureTaxSchema},
                        {"currency", ensureCurrencySchema},
                        {"department", ensureDepartmentSchema},
                        {"branch", ensureBranchSchema}};
  // Each entry gives a place, a name and the function to run. The currency schema has an entry of
  // its own, while text masters, departments, typed trees and branches share the second one and
  // run in that order, so an error that escapes one group keeps the later groups from being
  // warmed.
  m.warmup = {{handler::kCurrencySchemaPlace, "ensureCurrencySchema", ensureCurrencySchema},
              // The text masters' lists: their counts and indexes at start, not in a request.
              {handler::kSearchIndexesPlace, "warmTxtMasterLists",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 // Holds pointers to the entries of txtMasters(), not copies, so those entries
                 // must outlive the warmTxtMasterLists call.
                 std::vector<const TxtMaster*> masters;
                 for (const auto& [slug, master] : txtMasters()) masters.push_back(&master);
                 warmTxtMasterLists(ctx, db, masters);
                 // Without the table the whole block is skipped, so warm-up does not call the
                 // ensure for a database that has no departments yet. When it is there, the schema
                 // is ensured first, because the search set-up after it works on that table.
                 if (db::tableExists(ctx, db, "department")) {
                   ensureDepartmentSchema(ctx, db);
                   ensureListedSearch(ctx, db, departmentListed());
                   // Only the text index may fail without ending the warm-up, and only with a
                   // core::Error. An error from the two calls above, or an exception of another
                   // type, still leaves the lambda.
                   try {
                     // Dereferenced without a test, so departmentListed() must keep naming a
                     // search index.
                     db::ensureTextSearchIndex(ctx, db, *departmentListed().searchIndex);
                   } catch (const core::Error& e) {
                     // A table made without a searched column: the list reads every row.
                     core::log_warn("departments: no search index, the list reads every row: {}", e.what());
                   }
                 }
                 // Each tree is tested by itself: one whose table is missing is passed over and
                 // the next is still ensured.
                 for (const TypedTreeSlug& t : typedTrees()) {
                   if (db::tableExists(ctx, db, t.config.Table)) ensureTypedTreeSchema(ctx, db, t.config);
                 }
                 // This return ends the whole step, not just the branch part. A warm-up added
                 // below it would be skipped wherever the branch table is missing, so put
                 // unrelated work above.
                 if (!db::tableExists(ctx, db, "branch")) return;
                 // Schema first, then the list indexes and the tree search, which both need the
                 // table in its current form.
                 ensureBranchSchema(ctx, db);
                 ensureBranchListIndexes(ctx, db);
                 warmTreeSearch(ctx, db, "branch");
               }}};
  // The organisation masters are written from their own screens and read by
  // every screen's pickers; the message overrides are a settings write.
  // Files and images belong to the screens that attach them (a file is
  // deleted by its uploader, full access or "ops.settings").
  using handler::Menus;
  // Stands as the last value of nearly every row below, after the menus of the master's own
  // screens. The "/files" row leaves it out, so files are not opened to everyone signed in as
  // images are.
  const auto open = handler::OpenToSignedIn();
  // One list for images and files alike; a screen that starts attaching either has to be added
  // here, or its users lack the right.
  const auto attaching = [] {
    return Menus({"customer-list", "vendor-list", "employee-list", "delivery-driver-list", "patient-list",
                  "contract-entities", "payment-voucher", "receipt-voucher", "stock-adjustment", "warehouse-transfer",
                  "stock-issue-receipt", "stock-take", "item-list", "branch-list", "purchase-invoice-list",
                  "purchase-returns", "sales-invoice-list", "room-list", "building-list"});
  };
  // Starts from the attaching rights and sets the tokens on top, so a screen added to that list
  // gains deletion as well.
  const auto deleting = [&] {
    handler::Rights r = attaching();
    r.tokens = {"ops.settings"};
    return r;
  };
  // A key is a path, or a method and a path where one request needs rights of its own: "GET /i18n"
  // is open while "/i18n" asks for "ops.settings", and "DELETE /files/:id" stands apart from
  // "/files". Menu names often differ from the path, as with "/pay-types" and "payment-methods",
  // so neither can be derived from the other.
  m.rights = {
      {"GET /i18n", open},
      {"/i18n", handler::Tokens({"ops.settings"})},
      {"/a-classifications",
       Menus({"customer-classifications", "vendor-classifications", "employee-classifications",
              "patient-classifications"}),
       open},
      {"/bill-types", Menus({"bill-types"}), open},
      {"/body-parts", Menus({"body-parts"}), open},
      {"/box-types", Menus({"item-list", "item-units"}), open},
      {"/building-categories", Menus({"building-categories"}), open},
      {"/building-filters", Menus({"building-filters"}), open},
      {"/building-models", Menus({"building-models"}), open},
      {"/building-objectives", Menus({"building-objectives"}), open},
      {"/building-permit-types", Menus({"building-permit-types"}), open},
      {"/building-stages", Menus({"building-stages"}), open},
      {"/building-statuses", Menus({"building-statuses"}), open},
      {"/building-stop-reasons", Menus({"building-stop-reasons"}), open},
      {"/building-types", Menus({"building-types"}), open},
      {"/device-accessories", Menus({"device-accessories"}), open},
      {"/device-models", Menus({"device-models"}), open},
      {"/device-types", Menus({"device-types"}), open},
      {"/diagnoses", Menus({"diagnoses"}), open},
      {"/dining-table-floors", Menus({"dining-floor-list", "kitchen-setup"}), open},
      {"/dining-table-zones", Menus({"dining-table-zones", "kitchen-setup"}), open},
      {"/doc-categories", Menus({"doc-categories"}), open},
      {"/doc-sources", Menus({"doc-sources"}), open},
      {"/doc-types", Menus({"doc-types", "purchase-doc-types"}), open},
      {"/drug-admin-routes", Menus({"drug-admin-routes"}), open},
      {"/drug-dosage-forms", Menus({"drug-dosage-forms"}), open},
      {"/drug-doses", Menus({"drug-doses"}), open},
      {"/drug-ingredients", Menus({"drug-ingredients"}), open},
      {"/exam-note-templates", Menus({"exam-note-templates"}), open},
      {"/expense-types", Menus({"expense-types"}), open},
      {"/job-employers", Menus({"employers"}), open},
      {"/job-types", Menus({"job-types"}), open},
      {"/jobs", Menus({"jobs"}), open},
      {"/money-in-types", Menus({"money-in-types"}), open},
      {"/pay-types", Menus({"payment-methods"}), open},
      {"/pos-cart-notes", Menus({"pos-cart-notes"}), open},
      {"/reception-notes", Menus({"reception-notes"}), open},
      {"/room-categories", Menus({"room-categories"}), open},
      {"/service-client-types", Menus({"service-client-types"}), open},
      {"/service-notes", Menus({"service-notes"}), open},
      {"/countries", Menus({"countries"}), open},
      {"/currencies", Menus({"currency-list"}), open},
      {"/a-group-vendors", Menus({"vendor-groups"}), open},
      {"/a-group-customers", Menus({"customer-groups"}), open},
      {"/a-group-employees", Menus({"employee-groups"}), open},
      {"/a-group-patients", Menus({"patient-groups"}), open},
      {"/addresses", Menus({"addresses"}), open},
      {"/department-types", Menus({"service-department-list"}), open},
      {"/taxes", Menus({"tax-definitions", "tax-types"}), open},
      {"/branches", Menus({"branch-list", "branch-tax-settings"}), open},
      {"/departments", Menus({"service-department-list"}), open},
      {"/work-shifts", Menus({"work-shift-list"}), open},
      {"/delivery-zones", Menus({"delivery-zones"}), open},
      {"/images", attaching(), open},
      {"/files", attaching()},
      {"DELETE /files/:id", deleting()},
  };
  // The searches' logs an import filled while the server was stopped.
  m.readAhead = {{0, "dropUnreadSearchTouches", [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // Covers the text masters, the typed trees, departments, currencies and the
                    // branch tree. A master that gets a kept search of its own needs a line here
                    // too, or its log is not looked at in this step.
                    for (const auto& [slug, master] : txtMasters())
                      handler::dropUnreadSearchTouches(ctx, db, txtMasterSearch(master).touches);
                    for (const TypedTreeSlug& t : typedTrees())
                      handler::dropUnreadSearchTouches(ctx, db, typedTreeSearch(t.config).touches);
                    // This line and the next dereference keptSearch and its touches unchecked, so
                    // both lists must be declared with a kept search.
                    handler::dropUnreadSearchTouches(ctx, db, *departmentListed().keptSearch->touches);
                    handler::dropUnreadSearchTouches(ctx, db, *currencyListed().keptSearch->touches);
                    handler::dropUnreadSearchTouches(ctx, db, treeSearch("branch").touches);
                  }}};
  // These two ensures are absent from the warm-up list above.
  m.installSteps = {
      handler::installStep("ensureDeliveryZoneSchema", ensureDeliveryZoneSchema),
      handler::installStep("ensureI18nSchema", ensureI18nSchema),
  };
  // The stored warm-up and read-ahead lambdas capture nothing and so stay valid after the return.
  // The insertion helpers refer to the local m and must not be stored in the module.
  return m;
}

}  // namespace qorvan::org
