// Manual journals and the four stock documents back to "Draft".
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/log.hpp"
#include "documents/server/module.hpp"
#include "handler/work.hpp"
#include "ledger/journals_http.hpp"
#include "ledger/manual_journals.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_adjustments.hpp"
#include "stock/stock_doc_lock.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_documents.hpp"
#include "stock/stock_issue_receipts.hpp"
#include "stock/stock_takes.hpp"
#include "stock/stock_transfers.hpp"
#include "stock/stock_unposting.hpp"

namespace qorvan::documents {
namespace {

using Loader = nlohmann::ordered_json (*)(const core::Context&, db::Tx&, int64_t);

// One stock document's unposting: its tables made before the transaction,
// the locked status test, reversal and status change in one transaction
// with the documents' lock time-out (rerun when a lock is handed over), then
// the document as its read route answers it.
template <typename F>
void unpostStockDocument(http::Ctx& c, std::string_view header, const handler::EnsureFn& tables, Loader load,
                         F&& unpost) {
  // The id and the user are fixed before the transaction, because the callback passed to the
  // locked write can run more than once. It should therefore change nothing outside its
  // transaction.
  const int64_t id = stock::stockPathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  // An empty function means the document has no tables of its own to ensure here. The two stock
  // ensures below run for all four documents.
  if (tables) w.ensure(tables);
  w.ensure(stock::ensureItemWarehouseQuantityDecimal);
  w.ensure(stock::ensureInventoryMovementSchema);
  const int64_t userID = w.user().ID;
  stock::writeStockDocLocked(w, [&](db::Tx& tx) { unpost(w.ctx(), tx, id, userID); });
  // The unposting is done by now, so a failed read is logged instead of answered as an error,
  // which the client would take for an unposting that did not happen. A failure of the write
  // itself is outside this try and reaches the caller.
  try {
    return stock::replyStockItem(c, w.read([&](db::Tx& tx) { return load(w.ctx(), tx, id); }));
  } catch (const std::exception& e) {
    core::log_warn("{} {}: unposted, but not read back: {}", header, id, e.what());
  }
  // The fallback carries only what is known without reading: for document 42 the item is {"id":
  // 42, "status": "Draft"}.
  stock::replyStockItem(c, {{"id", id}, {"status", "Draft"}});
}

// Adapts the reversal shared by adjustments, issue receipts and takes to the callback's four
// arguments. The header does double duty: it tells that reversal which document to take back and
// also labels the log line.
void unpostPlainStockDocument(http::Ctx& c, std::string_view header, const handler::EnsureFn& tables, Loader load) {
  unpostStockDocument(c, header, tables, load, [&](const core::Context& ctx, db::Tx& tx, int64_t id, int64_t user) {
    stock::unpostPostedStockDocTx(ctx, tx, header, id, user);
  });
}

// Journals skip the stock path above, with its ensures and fallback reply; the ledger's own route
// wrapper runs the reversal it is given.
void UnpostJournal(http::Ctx& c) { ledger::writeManualJournalRoute(c, ledger::unpostManualJournalTx); }

void UnpostStockAdjustment(http::Ctx& c) {
  unpostPlainStockDocument(c, "stockAdjustment", stock::ensureStockDocumentSchemas, stock::loadStockAdjustment);
}

void UnpostStockIssueReceipt(http::Ctx& c) {
  unpostPlainStockDocument(c, "stockIssueReceipt", {}, stock::loadStockIssueReceipt);
}

void UnpostStockTake(http::Ctx& c) { unpostPlainStockDocument(c, "stockTake", {}, stock::loadStockTake); }

void UnpostStockTransfer(http::Ctx& c) {
  // A transfer has its own reversal, which already takes the context, transaction, id and user, so
  // it is passed without the adapter.
  unpostStockDocument(c, "stockTransfer", stock::ensureStockTransferLinkColumns, stock::loadStockTransfer,
                      stock::unpostPostedStockTransferTx);
}

}  // namespace

// Each path is written twice, once in its route and once after "POST " in its rights key; change
// both together.
void addJournalStockUnpostRoutes(handler::Module& m) {
  using handler::Layer;
  using handler::Menus;
  // Each row stands in its document's area, after the post.
  auto row = [](const char* path, http::Handler h, const char* before) {
    handler::Route r{Layer::Protected, "POST", path, std::move(h)};
    // The value is another row's method and path, so it has to follow that row if it is renamed.
    r.before = before;
    return r;
  };
  m.routes.push_back(row("/journals/:id/unpost", UnpostJournal, "DELETE /journals/:id"));
  m.routes.push_back(row("/stock-adjustments/:id/unpost", UnpostStockAdjustment, "DELETE /stock-adjustments/:id"));
  m.routes.push_back(row("/stock-transfers/:id/unpost", UnpostStockTransfer, "DELETE /stock-transfers/:id"));
  m.routes.push_back(
      row("/stock-issue-receipts/:id/unpost", UnpostStockIssueReceipt, "DELETE /stock-issue-receipts/:id"));
  m.routes.push_back(row("/stock-takes/:id/unpost", UnpostStockTake, "DELETE /stock-takes/:id"));

  // The rights of the documents' own rows: their screens, within the
  // branches of the journal or of the stock document's warehouses.
  const auto inWarehouses = [](std::vector<std::string> menus, const std::string& table,
                               std::vector<std::string> columns) {
    return handler::InBranchVia(Menus(std::move(menus)), table, "warehouse", std::move(columns));
  };
  m.rights.push_back({"POST /journals/:id/unpost", handler::InBranch(Menus({"journal-list"}), "journalEntry")});
  m.rights.push_back({"POST /stock-adjustments/:id/unpost",
                      inWarehouses({"stock-adjustment"}, "stockAdjustment", {"stockAdjustmentWarehouseId"})});
  // A transfer has two ends, so both warehouse columns are named; the other stock documents have
  // one.
  m.rights.push_back({"POST /stock-transfers/:id/unpost",
                      inWarehouses({"warehouse-transfer", "warehouse-transfer-requests"}, "stockTransfer",
                                   {"stockTransferFromWarehouseId", "stockTransferToWarehouseId"})});
  m.rights.push_back({"POST /stock-issue-receipts/:id/unpost",
                      inWarehouses({"stock-issue-receipt"}, "stockIssueReceipt", {"stockIssueReceiptWarehouseId"})});
  m.rights.push_back(
      {"POST /stock-takes/:id/unpost", inWarehouses({"stock-take"}, "stockTake", {"stockTakeWarehouseId"})});
}

}  // namespace qorvan::documents
