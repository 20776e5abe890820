/*
 * Describes the stock subsystem to the server as one value: routes, start steps, read-ahead steps,
 * table ensures lent to others, rights by path and install steps. Building it touches no database,
 * because the functions and lambdas are only stored, and each gets its context and database when
 * it is called. The lists refer to each other by plain strings such as the path "/stock-takes" or
 * the table "warehouse", so a name changed in one list must be changed in the others too.
 */
#include "stock/module.hpp"

#include "db/schema.hpp"
#include "masters/tree_page.hpp"
#include "handler/core_module.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/reference_checks.hpp"
#include "stock/handlers.hpp"
#include "stock/inventory_movement.hpp"
#include "stock/movement_tallies.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "stock/stock_adjustments.hpp"
#include "stock/stock_attachments.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_issue_receipts.hpp"
#include "stock/stock_list_page.hpp"
#include "stock/stock_takes.hpp"
#include "stock/stock_transfers.hpp"

namespace qorvan::stock {

// Returns a new value on each call and keeps no state of its own. The lambdas stored in it capture
// nothing, so the value may outlive this function.
handler::Module module() {
  using handler::Layer;
  // Only the name and the subsystem number are given here; the lists are assigned one by one
  // below, and a field not assigned keeps its default.
  handler::Module m{.name = "stock", .subsystem = 7};
  // A fixed path stands before the ":id" path of the same method, because both patterns fit it:
  // GET /stock-takes/suggest-code also fits /stock-takes/:id with "suggest-code" as the id. Keep
  // new fixed paths above their ":id" line. The attachment routes name the document ":parentId"
  // and keep ":id" for the attachment itself. POST /warehouses is the one route wrapped in
  // withUnique, which gives it the rules for the warehouse's name and code.
  m.routes = {
      {Layer::Protected, "GET", "/inventory/reorder-alerts/count", CountReorderAlerts},
      {Layer::Protected, "GET", "/inventory/reorder-alerts", ListReorderAlerts},
      // stock documents and the stocktaking report
      {Layer::Protected, "GET", "/reports/stocktaking", ListStocktakeReport},
      {Layer::Protected, "GET", "/stock-adjustments/suggest-code", SuggestStockAdjustmentCode},
      {Layer::Protected, "GET", "/stock-adjustments", ListStockAdjustments},
      {Layer::Protected, "GET", "/stock-adjustments/:id", GetStockAdjustment},
      {Layer::Protected, "POST", "/stock-adjustments", CreateStockAdjustment},
      {Layer::Protected, "PUT", "/stock-adjustments/:id", UpdateStockAdjustment},
      {Layer::Protected, "POST", "/stock-adjustments/:id/post", PostStockAdjustment},
      {Layer::Protected, "DELETE", "/stock-adjustments/:id", DeleteStockAdjustment},
      {Layer::Protected, "GET", "/stock-adjustments/:parentId/documents", ListStockAdjustmentDocuments},
      {Layer::Protected, "POST", "/stock-adjustments/:parentId/documents", CreateStockAdjustmentDocument},
      {Layer::Protected, "PUT", "/stock-adjustments/:parentId/documents/:id", UpdateStockAdjustmentDocument},
      {Layer::Protected, "DELETE", "/stock-adjustments/:parentId/documents/:id", DeleteStockAdjustmentDocument},
      {Layer::Protected, "GET", "/stock-transfers/suggest-code", SuggestStockTransferCode},
      {Layer::Protected, "GET", "/stock-transfers", ListStockTransfers},
      {Layer::Protected, "GET", "/stock-transfers/:id", GetStockTransfer},
      {Layer::Protected, "POST", "/stock-transfers", CreateStockTransfer},
      {Layer::Protected, "PUT", "/stock-transfers/:id", UpdateStockTransfer},
      {Layer::Protected, "POST", "/stock-transfers/:id/post", PostStockTransfer},
      {Layer::Protected, "DELETE", "/stock-transfers/:id", DeleteStockTransfer},
      {Layer::Protected, "GET", "/stock-transfers/:parentId/documents", ListStockTransferDocuments},
      {Layer::Protected, "POST", "/stock-transfers/:parentId/documents", CreateStockTransferDocument},
      {Layer::Protected, "PUT", "/stock-transfers/:parentId/documents/:id", UpdateStockTransferDocument},
      {Layer::Protected, "DELETE", "/stock-transfers/:parentId/documents/:id", DeleteStockTransferDocument},
      {Layer::Protected, "GET", "/stock-issue-receipts/suggest-code", SuggestStockIssueReceiptCode},
      {Layer::Protected, "GET", "/stock-issue-receipts", ListStockIssueReceipts},
      {Layer::Protected, "GET", "/stock-issue-receipts/:id", GetStockIssueReceipt},
      {Layer::Protected, "POST", "/stock-issue-receipts", CreateStockIssueReceipt},
      {Layer::Protected, "PUT", "/stock-issue-receipts/:id", UpdateStockIssueReceipt},
      {Layer::Protected, "POST", "/stock-issue-receipts/:id/post", PostStockIssueReceipt},
      {Layer::Protected, "DELETE", "/stock-issue-receipts/:id", DeleteStockIssueReceipt},
      {Layer::Protected, "GET", "/stock-issue-receipts/:parentId/documents", ListStockIssueReceiptDocuments},
      {Layer::Protected, "POST", "/stock-issue-receipts/:parentId/documents", CreateStockIssueReceiptDocument},
      {Layer::Protected, "PUT", "/stock-issue-receipts/:parentId/documents/:id", UpdateStockIssueReceiptDocument},
      {Layer::Protected, "DELETE", "/stock-issue-receipts/:parentId/documents/:id", DeleteStockIssueReceiptDocument},
      {Layer::Protected, "GET", "/stock-takes/suggest-code", SuggestStockTakeCode},
      {Layer::Protected, "GET", "/stock-takes/preview-warehouse/:warehouseId", PreviewStockTakeWarehouseLines},
      {Layer::Protected, "GET", "/stock-takes", ListStockTakes},
      {Layer::Protected, "GET", "/stock-takes/:id", GetStockTake},
      {Layer::Protected, "POST", "/stock-takes", CreateStockTake},
      {Layer::Protected, "PUT", "/stock-takes/:id", UpdateStockTake},
      {Layer::Protected, "POST", "/stock-takes/:id/post", PostStockTake},
      {Layer::Protected, "DELETE", "/stock-takes/:id", DeleteStockTake},
      {Layer::Protected, "GET", "/stock-takes/:parentId/documents", ListStockTakeDocuments},
      {Layer::Protected, "POST", "/stock-takes/:parentId/documents", CreateStockTakeDocument},
      {Layer::Protected, "PUT", "/stock-takes/:parentId/documents/:id", UpdateStockTakeDocument},
      {Layer::Protected, "DELETE", "/stock-takes/:parentId/documents/:id", DeleteStockTakeDocument},
      {Layer::Protected, "GET", "/warehouses", ListWarehouses},
      handler::withUnique({Layer::Protected, "POST", "/warehouses", CreateWarehouse},
                          {warehouseNameRule(), warehouseCodeRule()}),
      {Layer::Protected, "PUT", "/warehouses/:id", UpdateWarehouse},
      {Layer::Protected, "DELETE", "/warehouses/:id", DeleteWarehouse},
  };
  // Each start step has a place, a name for it and the function to run. The index steps use the
  // search index place, apart from the step that makes the document schemas.
  m.warmup = {{handler::kStockDocumentSchemasPlace, "ensureStockDocumentSchemas", ensureStockDocumentSchemas},
              {handler::kSearchIndexesPlace, "ensureStockDocumentListIndexes", ensureStockDocumentListIndexes},
              {handler::kSearchIndexesPlace, "ensureStockDocumentSearchIndexes", ensureStockDocumentSearchIndexes},
              // Before any writer of this process: a statement prepared
              // before a trigger was made may go on without firing it.
              {handler::kSearchIndexesPlace, "ensureStocktakeReportIndexes",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 // The step ensures both schemas itself, so the index statements do not depend on
                 // which other step ran before. The order of the three calls matters: the indexes
                 // need their tables and columns.
                 ensureWarehouseSchema(ctx, db);
                 ensureStockTakeSchema(ctx, db);
                 ensureStocktakeReportIndexes(ctx, db);
               }},
              // The list's kept count and indexes at start, not in a request.
              {handler::kSearchIndexesPlace, "ensureWarehouseListIndexes",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 // Without a warehouse table the step ends quietly: there is nothing to count,
                 // index or warm, and the start goes on.
                 if (!db::tableExists(ctx, db, "warehouse")) return;
                 // Schema first, then the indexes, then the warming of the tree search, so that
                 // the warming reads a table that is already complete.
                 ensureWarehouseSchema(ctx, db);
                 ensureWarehouseListIndexes(ctx, db);
                 org::warmTreeSearch(ctx, db, "warehouse");
               }}};
  // Work that the first requests would otherwise pay for. The two folds move kept totals forward
  // over rows written while no server was running.
  m.readAhead = {{0, "foldStocktakeTotalsAhead", foldStocktakeTotalsAhead},
                 {0, "foldInventoryMovementTotalsAhead", foldInventoryMovementTotalsAhead},
                 // The warehouses' search log an import filled while the server was stopped.
                 {0, "dropUnreadSearchTouches", [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // The log's name is taken from treeSearch("warehouse"), the same key the
                    // warming step above uses, so both work on one search definition.
                    handler::dropUnreadSearchTouches(ctx, db, org::treeSearch("warehouse").touches);
                  }}};
  // The same ensure is lent twice under its table name. Other code can then prepare the table by
  // the word "warehouse" alone, in the way the last install step below asks for "item".
  m.codeEnsures = {{"warehouse", ensureWarehouseSchema}};
  m.referenceEnsures = {{"warehouse", ensureWarehouseSchema}};
  // Each stock document belongs to its screen; the movement list reads them
  // all. A document by id is of the branches of its warehouses.
  using handler::InBranch;
  // Ties a document's rights to the warehouses it names. The column is built from the table name:
  // "stockTake" gives "stockTakeWarehouseId". A new document table whose warehouse column does not
  // follow that pattern needs a case of its own here.
  const auto inWarehouses = [](handler::Rights r, const std::string& table) {
    std::vector<std::string> cols = {table + "WarehouseId"};
    // A transfer names two warehouses, the one it leaves and the one it reaches, so the single
    // derived column is replaced by both.
    if (table == "stockTransfer") cols = {"stockTransferFromWarehouseId", "stockTransferToWarehouseId"};
    return handler::InBranchVia(std::move(r), table, "warehouse", std::move(cols));
  };
  using handler::Menus;
  // The attachment, suggest-code and post routes have no entry of their own; they lie under their
  // document's path. Where an entry has two sets of rights, the second is the wider one. For the
  // documents it adds "stock-movement-list", so that screen can open them without gaining the
  // first set; for the warehouses it admits whoever is signed in, since many screens need to name
  // a warehouse.
  m.rights = {
      {"/inventory/reorder-alerts", Menus({"report-reorder", "item-list", "warehouse-list"})},
      {"/reports/stocktaking", InBranch(Menus({"report-stocktaking"}))},
      {"/stock-adjustments", inWarehouses(Menus({"stock-adjustment"}), "stockAdjustment"),
       inWarehouses(Menus({"stock-adjustment", "stock-movement-list"}), "stockAdjustment")},
      {"/stock-transfers", inWarehouses(Menus({"warehouse-transfer", "warehouse-transfer-requests"}), "stockTransfer"),
       inWarehouses(Menus({"warehouse-transfer", "warehouse-transfer-requests", "stock-movement-list"}),
                    "stockTransfer")},
      {"/stock-issue-receipts", inWarehouses(Menus({"stock-issue-receipt"}), "stockIssueReceipt"),
       inWarehouses(Menus({"stock-issue-receipt", "stock-movement-list"}), "stockIssueReceipt")},
      {"/stock-takes", inWarehouses(Menus({"stock-take"}), "stockTake"),
       inWarehouses(Menus({"stock-take", "stock-movement-list"}), "stockTake")},
      {"/warehouses", Menus({"warehouse-list"}), handler::OpenToSignedIn()},
  };
  // The tables a new database needs. The plain ensures take a context and a database, and
  // installStep wraps them; the last step is written out because it also needs the ensures lent by
  // other modules.
  m.installSteps = {
      handler::installStep("ensureInventoryMovementSchema", ensureInventoryMovementSchema),
      handler::installStep("ensureStockDocumentSchemas", ensureStockDocumentSchemas),
      handler::installStep("ensureStockIssueReceiptSchema", ensureStockIssueReceiptSchema),
      handler::installStep("ensureStockTakeSchema", ensureStockTakeSchema),
      // The item tables the alerts read are the catalogue's.
      {"ensureReorderAlertSchemas",
       [](const core::Context& ctx, const std::shared_ptr<db::Database>& db, const handler::ReferenceEnsures& refs) {
         // The item table is asked for by name through refs, so this module needs no include of
         // the code that makes it. It comes first, and the quantity column's step comes last,
         // after the items and warehouses are there.
         handler::ensureReferenceTables(refs, ctx, db, {"item"});
         ensureWarehouseSchema(ctx, db);
         ensureItemWarehouseQuantityDecimal(ctx, db);
       }},
  };
  return m;
}

}  // namespace qorvan::stock
