// The Draft stock transfer of a material request: its creation, its lines,
// the resync after an edit, the line maps the post compares, and the link.
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "stock/stock_ledger.hpp"
#include "stock/stock_transfer_links.hpp"
#include "workshop/server/material_requests.hpp"
#include "workshop/server/workbench.hpp"
#include "workshop/server/workshop_warehouses.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

// Being noreturn, it lets a function with a result end in a failure without a return statement
// after it, as snapshotOrInvalid does.
[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

const core::Decimal kOne = core::Decimal::from_int(1);

// The missing row is told from other errors by its text alone, so this test holds only for errors
// that carry exactly ErrNoRows.
bool isNoRows(const core::Error& e) { return e.text() == handler::ErrNoRows; }

// Loads the item's unit and rate for a line. Whatever goes wrong in the lookup reaches the client
// as the one code kInvalidItem.
MaintenanceItemSaleSnapshot snapshotOrInvalid(const core::Context& ctx, const db::Querier& q,
                                              const MaintenanceMRTransferLine& l) {
  try {
    return loadMaintenanceItemSaleSnapshot(ctx, q, l.itemID, l.itemUnitID);
  } catch (const std::exception&) {
    failCode(codes::kInvalidItem);
  }
}

}  // namespace

// Refuses only when both branches are known and differ: session 3 against request 5 fails, while a
// 0 on either side passes.
void assertMaintenanceMaterialRequestBranch(int64_t sessionBranchID, int64_t requestBranchID) {
  if (sessionBranchID > 0 && requestBranchID > 0 && sessionBranchID != requestBranchID)
    failCode(codes::kForbiddenOperation);
}

// Reads the lines that can move stock, in the order of their ids. Creation, resync, preview and
// comparison all start from this list, so a change to its filter changes what each of them counts
// as a line.
std::vector<MaintenanceMRTransferLine> loadMaintenanceMRTransferLines(const core::Context& ctx, const db::Querier& q,
                                                                      int64_t materialRequestID) {
  std::vector<MaintenanceMRTransferLine> out;
  if (!handler::fitsIntegerColumn(materialRequestID)) return out;
  db::Rows rs = q.query(ctx,
                        "SELECT COALESCE(l.\"maintenanceMaterialRequestLineItemId\", 0), "
                        "COALESCE(l.\"maintenanceMaterialRequestLineUnitId\", 0), "
                        "COALESCE(l.\"maintenanceMaterialRequestLineQty\", 0), COALESCE(i.\"itemCode\", '') FROM "
                        "\"maintenanceMaterialRequestLine\" l LEFT JOIN \"item\" i ON i.\"itemId\" = "
                        "l.\"maintenanceMaterialRequestLineItemId\" WHERE "
                        "l.\"maintenanceMaterialRequestLineMaintenanceMaterialRequestId\" = ? AND "
                        "l.\"maintenanceMaterialRequestLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                        "l.\"maintenanceMaterialRequestLineId\"",
                        {materialRequestID});
  while (rs.next()) {
    MaintenanceMRTransferLine l{rs.get_int64(0), rs.get_int64(1), rs.get_decimal(2), rs.get_string(3)};
    // Rows without an item or with a quantity of zero or less are dropped here. A request made up
    // of such rows gives an empty list, which callers treat as having no lines.
    if (l.itemID > 0 && l.qty.micros() > 0) out.push_back(std::move(l));
  }
  return out;
}

// Adds the lines up per item in base units and then checks each item once. Checked line by line,
// two lines of 6 against a stock of 10 would both pass, though together they need 12. The first
// item that fails throws and ends the check.
void validateAggregatedMRStockTx(const core::Context& ctx, const std::shared_ptr<db::Database>& /*db*/, db::Tx& tx,
                                 int64_t supplyWarehouseID, const std::vector<MaintenanceMRTransferLine>& lines) {
  MaintenanceItemQtyMap totals;
  for (const auto& l : lines)
    totals[l.itemID] = totals[l.itemID] + l.qty * snapshotOrInvalid(ctx, tx, l).conversionRate;
  for (const auto& [item, base] : totals) ensureMaintenanceMaterialStockTx(ctx, tx, item, supplyWarehouseID, base);
}

// Writes one transfer line for each request line, without merging equal items. The transfer's old
// lines are not touched, so a resync must delete them first.
void insertStockTransferLinesFromMRLines(const core::Context& ctx, const std::shared_ptr<db::Database>& /*db*/,
                                         db::Tx& tx, int64_t transferID,
                                         const std::vector<MaintenanceMRTransferLine>& lines, int64_t userID) {
  int sort = 0;
  for (const auto& l : lines) {
    const MaintenanceItemSaleSnapshot s = snapshotOrInvalid(ctx, tx, l);
    // A rate of zero or less counts as 1, so that the line's quantity is taken as base units. The
    // rate stored with the line is this corrected one.
    const core::Decimal rate = s.conversionRate.micros() > 0 ? s.conversionRate : kOne;
    const core::Decimal base = stock::stockLineQtyBase(l.qty, rate, core::Decimal());
    int64_t unit = 0;
    // The unit id is extra information on the line: when it cannot be read it stays 0 and is
    // stored as NULL, and the line is still written.
    try {
      auto u = tx.query_row(ctx, "SELECT COALESCE(\"itemUnitUnitId\", 0) FROM \"itemUnit\" WHERE \"itemUnitId\" = ?",
                            {s.unitID});
      unit = u ? u->get_int64(0) : 0;
    } catch (const std::exception&) {
      unit = 0;
    }
    // The item unit, its text and the rate all come from the snapshot, so they belong together
    // even where the request line names no unit. Sort orders start at 1, as the counter is raised
    // before use.
    tx.exec(ctx,
            "INSERT INTO \"stockTransferLine\" (\"stockTransferId\", \"stockTransferLineItemId\", "
            "\"stockTransferLineItemCode\", \"stockTransferLineItemUnitId\", \"stockTransferLineUnitId\", "
            "\"stockTransferLineUnitTxt\", \"stockTransferLineConversionRate\", \"stockTransferLineQty\", "
            "\"stockTransferLineQtyBase\", \"stockTransferLineNotes\", \"stockTransferLineSortOrder\", "
            "\"stockTransferLineIsDeleted\", \"stockTransferLineUserId\", \"stockTransferLineDateTime\") VALUES (?, ?, ?, "
            "?, ?, ?, ?, ?, ?, '', ?, FALSE, ?, CURRENT_TIMESTAMP)",
            {transferID, l.itemID, core::text::trimToVarchar222(l.itemCode), s.unitID,
             unit > 0 ? db::Value(unit) : db::Value(), core::text::trimToVarchar222(s.unitTxt), rate, l.qty, base,
             ++sort, handler::writerID(userID)});
  }
}

// Marks the live lines as deleted and keeps the rows. Lines deleted earlier are left out, so their
// user and time stay as they were.
void softDeleteStockTransferLinesTx(const core::Context& ctx, db::Tx& tx, int64_t transferID, int64_t userID) {
  tx.exec(ctx,
          "UPDATE \"stockTransferLine\" SET \"stockTransferLineIsDeleted\" = TRUE, \"stockTransferLineUserId\" = ?, "
          "\"stockTransferLineDateTime\" = CURRENT_TIMESTAMP WHERE \"stockTransferId\" = ? AND "
          "\"stockTransferLineIsDeleted\" IS DISTINCT FROM TRUE",
          {handler::writerID(userID), transferID});
}

// Makes the transfer follow an edited request: old lines out, new lines in, warehouses and
// revision brought up to date. It reads through the transaction and so sees an edit made in it.
// The transfer's status is not looked at here; the caller has to settle that first.
void resyncStockTransferLinesFromMaterialRequestTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                   db::Tx& tx, int64_t materialRequestID, int64_t transferID,
                                                   int64_t technicianWarehouseID, int64_t branchID, int64_t userID,
                                                   int64_t revision) {
  const auto lines = loadMaintenanceMRTransferLines(ctx, tx, materialRequestID);
  if (lines.empty()) failCode(codes::kMaterialLinesRequired);
  // The supply warehouse is worked out anew, since the edit may have changed the stored one.
  const int64_t supply = resolveMaintenanceMaterialRequestSupplyWarehouseID(
      ctx, tx, branchID, loadMaintenanceMaterialRequestStoredSupplyWarehouseID(ctx, tx, materialRequestID));
  if (supply < 1 || technicianWarehouseID < 1 || supply == technicianWarehouseID)
    failCode(codes::kWarehousesMustDiffer);
  // Lines, warehouses and stock are all checked before the first write, and the old lines are
  // deleted before the new ones go in. In the other order the delete would take the new lines too.
  validateAggregatedMRStockTx(ctx, db, tx, supply, lines);
  softDeleteStockTransferLinesTx(ctx, tx, transferID, userID);
  insertStockTransferLinesFromMRLines(ctx, db, tx, transferID, lines, userID);
  // Storing the revision records which state of the request these lines were made from.
  tx.exec(ctx,
          "UPDATE \"stockTransfer\" SET \"stockTransferFromWarehouseId\" = ?, \"stockTransferToWarehouseId\" = ?, "
          "\"stockTransferMaintenanceMaterialRequestRevision\" = ?, \"stockTransferUserId\" = ?, "
          "\"stockTransferDateTime\" = CURRENT_TIMESTAMP WHERE \"stockTransferId\" = ?",
          {supply, technicianWarehouseID, revision, handler::writerID(userID), transferID});
}

// For request 12, receipt R-5 and ticket 7 the note reads "MR#12 · R-5 · ticket#7"; with ticket 0
// the last part is left out. The receipt is trimmed first, and the whole is cut to the column's
// length at the end.
std::string stockTransferNotesForMR(int64_t materialRequestID, std::string_view receiptNo, int64_t ticketID) {
  const std::string receipt(core::text::trim_space(receiptNo));
  std::string s = ticketID > 0 ? fmt::format("MR#{} \u00b7 {} \u00b7 ticket#{}", materialRequestID, receipt, ticketID)
                               : fmt::format("MR#{} \u00b7 {}", materialRequestID, receipt);
  return core::text::trimToVarchar222(s);
}

// Totals per item in base units, with the rates as they are now. An item that cannot be loaded
// lets its own error through here, not kInvalidItem as in the writing paths.
MaintenanceItemQtyMap itemQtyBaseMapFromMR(const core::Context& ctx, const std::shared_ptr<db::Database>& /*db*/,
                                           const db::Querier& q, int64_t materialRequestID) {
  MaintenanceItemQtyMap m;
  for (const auto& l : loadMaintenanceMRTransferLines(ctx, q, materialRequestID)) {
    m[l.itemID] = m[l.itemID] + l.qty * loadMaintenanceItemSaleSnapshot(ctx, q, l.itemID, l.itemUnitID).conversionRate;
  }
  return m;
}

// The counterpart for the transfer. It uses the rate and base quantity saved on each line, so a
// rate changed on the item since then can make the two maps differ.
MaintenanceItemQtyMap itemQtyBaseMapFromStockTransfer(const core::Context& ctx, const db::Querier& q,
                                                      int64_t transferID) {
  MaintenanceItemQtyMap m;
  if (!handler::fitsIntegerColumn(transferID)) return m;
  db::Rows rs =
      q.query(ctx,
              "SELECT COALESCE(\"stockTransferLineItemId\", 0), COALESCE(\"stockTransferLineQty\", 0), "
              "COALESCE(\"stockTransferLineConversionRate\", 1), COALESCE(\"stockTransferLineQtyBase\", 0) FROM "
              "\"stockTransferLine\" WHERE \"stockTransferId\" = ? AND \"stockTransferLineIsDeleted\" IS "
              "DISTINCT FROM TRUE",
              {transferID});
  while (rs.next()) {
    const int64_t item = rs.get_int64(0);
    if (item < 1) continue;
    const core::Decimal rate = rs.get_decimal(2).micros() > 0 ? rs.get_decimal(2) : kOne;
    const core::Decimal base = stock::stockLineQtyBase(rs.get_decimal(1), rate, rs.get_decimal(3));
    // Items without a positive base quantity get no entry. The comparison counts entries, so an
    // empty one would make equal lists look different.
    if (base.micros() <= 0) continue;
    m[item] = m[item] + base;
  }
  return m;
}

// Compares what would move, not how it is written: 1 unit at rate 12 equals 12 at rate 1, and
// lines of 2 and 3 equal a single 5. Order, units and texts play no part.
bool mrLinesMatchStockTransferLines(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    const db::Querier& q, int64_t materialRequestID, int64_t transferID) {
  const MaintenanceItemQtyMap a = itemQtyBaseMapFromMR(ctx, db, q, materialRequestID);
  const MaintenanceItemQtyMap b = itemQtyBaseMapFromStockTransfer(ctx, q, transferID);
  // The loop looks only from the request's side; equal sizes are what rule out an extra item on
  // the transfer.
  if (a.size() != b.size()) return false;
  for (const auto& [item, base] : a) {
    auto it = b.find(item);
    if (it == b.end()) return false;
    // One micro of difference either way is allowed for rounding: 5000000 against 5000001 matches,
    // against 5000002 does not.
    const int64_t d = base.micros() - it->second.micros();
    if (d > 1 || d < -1) return false;
  }
  return true;
}

// Reads the status and the deleted flag without filtering on the flag, so a deleted transfer still
// comes back with its status. An id that is out of range or has no row gives the default state. No
// lock is taken, so a caller that goes on to write must lock the row first.
MaintenanceMRLinkedTransferState maintenanceMRLinkedTransferState(const core::Context& ctx, const db::Querier& q,
                                                                  int64_t transferID) {
  if (transferID < 1 || !handler::fitsIntegerColumn(transferID)) return {};
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(\"stockTransferStatus\", ''), COALESCE(\"stockTransferIsDeleted\", FALSE) FROM "
                       "\"stockTransfer\" WHERE \"stockTransferId\" = ?",
                       {transferID});
  if (!r) return {};
  return {r->get_string(0), r->get_bool(1)};
}

// Holds the transfer's row until the transaction ends, so that no other transaction changes it
// meanwhile. A deleted or missing transfer raises the no-rows error, which the release below tells
// apart from the rest.
void lockStockTransferRowTx(const core::Context& ctx, db::Tx& tx, int64_t transferID) {
  if (transferID < 1 || !handler::fitsIntegerColumn(transferID)) handler::failNoRows();
  auto r = tx.query_row(ctx,
                        "SELECT \"stockTransferId\" FROM \"stockTransfer\" WHERE \"stockTransferId\" = ? AND "
                        "\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                        {transferID});
  if (!r) handler::failNoRows();
}

// Deletes the draft linked to a pending request and clears the link. A posted transfer stops it
// with an error, because its stock has already moved. With no transfer id it does nothing at all,
// not even clear the link.
void releasePendingMRLinkedDraftStockTransferTx(const core::Context& ctx, db::Tx& tx, int64_t materialRequestID,
                                                int64_t transferID, int64_t userID) {
  if (transferID < 1) return;
  bool live = true;
  try {
    lockStockTransferRowTx(ctx, tx, transferID);
  } catch (const core::Error& e) {
    // Only a missing row means there is nothing left to delete. Other errors, such as a lock
    // conflict, must go up, or the link would be cleared while the transfer still stands.
    if (!isNoRows(e)) throw;
    live = false;
  }
  if (live) {
    // The status is read after the lock; read before it, another transaction could post the
    // transfer between the test and the delete.
    const auto st = maintenanceMRLinkedTransferState(ctx, tx, transferID);
    if (!st.gone && core::text::equal_fold(st.status, "Posted")) failCode(codes::kMaterialRequestAlreadyExecuted);
    if (!st.gone)
      tx.exec(ctx,
              "UPDATE \"stockTransfer\" SET \"stockTransferIsDeleted\" = TRUE, \"stockTransferUserId\" = ?, "
              "\"stockTransferDateTime\" = CURRENT_TIMESTAMP WHERE \"stockTransferId\" = ?",
              {handler::writerID(userID), transferID});
  }
  // Reached also when the transfer was already gone, so the request does not keep pointing at a
  // deleted row.
  stock::clearMRStockTransferLinkTx(ctx, tx, materialRequestID, userID);
}

// Creates the draft with its lines and links it to the request, all in the caller's transaction,
// so a failure at any step leaves nothing behind once that is rolled back. The checks come first
// and the document number last, so a refused request takes no number.
MaintenanceMRStockTransferCreated createMaintenanceMaterialRequestStockTransferTx(
    const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx, int64_t materialRequestID,
    int64_t toWarehouseID, int64_t userID, const MaintenanceMRWarehouseCheck& check) {
  if (!handler::fitsIntegerColumn(materialRequestID)) failCode(codes::kNotFound);
  // The lock on the request's row makes creations for one request take turns. Without it two of
  // them could both find no link and each write a transfer.
  auto m = tx.query_row(ctx,
                        "SELECT COALESCE(\"maintenanceMaterialRequestMaintenanceTicketId\", 0), "
                        "COALESCE(\"maintenanceMaterialRequestWarehouseId\", 0), "
                        "COALESCE(\"maintenanceMaterialRequestSupplyWarehouseId\", 0), "
                        "COALESCE(\"maintenanceMaterialRequestStatus\", ''), "
                        "COALESCE(\"maintenanceMaterialRequestStockTransferId\", 0), "
                        "COALESCE(\"maintenanceMaterialRequestRevision\", 0), "
                        "COALESCE(\"maintenanceMaterialRequestMaintenanceRequestId\", 0) FROM "
                        "\"maintenanceMaterialRequest\" WHERE \"maintenanceMaterialRequestId\" = ? AND "
                        "\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                        {materialRequestID});
  if (!m) failCode(codes::kNotFound);
  const int64_t ticket = m->get_int64(0), warehouse = m->get_int64(1), storedSupply = m->get_int64(2);
  const std::string status = m->get_string(3);
  const int64_t linked = m->get_int64(4), revision = m->get_int64(5), request = m->get_int64(6);
  // The repair request must be live as well; it supplies the receipt number for the notes and the
  // branch that decides the supply warehouse.
  auto r =
      tx.query_row(ctx,
                   "SELECT COALESCE(\"maintenanceRequestReceiptNo\", ''), COALESCE(\"maintenanceRequestBranchId\", 0) "
                   "FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" "
                   "IS DISTINCT FROM TRUE",
                   {request});
  if (!r) failCode(codes::kNotFound);
  const std::string receipt = r->get_string(0);
  const int64_t branch = r->get_int64(1);
  if (!core::text::equal_fold(status, "Pending")) failCode(codes::kMaterialRequestNotPending);
  // The caller may name the target warehouse or pass 0. A named one must equal the request's own:
  // with 4 stored, 0 and 4 pass and 5 is refused.
  if (toWarehouseID > 0 && toWarehouseID != warehouse) failCode(codes::kMaterialRequestWarehouseMismatch);
  if (warehouse < 1) failCode(codes::kWarehouseRequired);
  // The stored supply warehouse goes in together with the branch, and what comes back is used from
  // here on: for the guard, the stock check and the transfer.
  const int64_t supply = resolveMaintenanceMaterialRequestSupplyWarehouseID(ctx, tx, branch, storedSupply);
  if (supply < 1) failCode(codes::kWarehouseRequired);
  if (supply == warehouse) failCode(codes::kWarehousesMustDiffer);
  // The approver gives from the supply warehouse: that is the one guarded.
  if (check) check(supply, branch);
  // A link to a standing transfer refuses the creation, with a code that tells a posted one from a
  // draft. A link to a gone transfer is cleared, and a new transfer may follow.
  if (linked > 0) {
    const auto st = maintenanceMRLinkedTransferState(ctx, tx, linked);
    if (!st.gone) {
      failCode(core::text::equal_fold(st.status, "Posted") ? "materialRequestAlreadyExecuted"
                                                           : "materialRequestAlreadyLinked");
    }
    stock::clearMRStockTransferLinkTx(ctx, tx, materialRequestID, userID);
  }
  const auto lines = loadMaintenanceMRTransferLines(ctx, tx, materialRequestID);
  if (lines.empty()) failCode(codes::kMaterialLinesRequired);
  // Stock is checked in the same transaction that writes the draft, over the same list of lines
  // that is inserted below.
  validateAggregatedMRStockTx(ctx, db, tx, supply, lines);
  // The caller holds the turn of the transfers' numbers (db::NumberTurn).
  const std::string notes = stockTransferNotesForMR(materialRequestID, receipt, ticket);
  int64_t id = 0;
  const handler::StockDocNumbering numbering{"stockTransfer", "stockTransferDocumentNo", "stockTransferIsDeleted", "ST"};
  // The header is inserted inside the callback, under the number handed to it, and the new id is
  // carried out through the captured variable. The lines need that id, so they can only be written
  // afterwards.
  const std::string number = handler::writeUnderNextStockDocNo(ctx, tx, numbering, "", [&](const std::string& no) {
    auto h = tx.query_row(
        ctx,
        "INSERT INTO \"stockTransfer\" (\"stockTransferDocumentNo\", \"stockTransferDate\", "
        "\"stockTransferFromWarehouseId\", \"stockTransferToWarehouseId\", \"stockTransferStatus\", "
        "\"stockTransferNotes\", \"stockTransferMaintenanceTicketId\", \"stockTransferMaintenanceMaterialRequestId\", "
        "\"stockTransferMaintenanceMaterialRequestRevision\", \"stockTransferIsDeleted\", \"stockTransferUserId\", "
        "\"stockTransferDateTime\") VALUES (?, CURRENT_TIMESTAMP, ?, ?, 'Draft', ?, ?, ?, ?, FALSE, ?, "
        "CURRENT_TIMESTAMP) RETURNING \"stockTransferId\"",
        {no, supply, warehouse, notes, ticket > 0 ? db::Value(ticket) : db::Value(), materialRequestID, revision,
         handler::writerID(userID)});
    if (!h) handler::failNoRows();
    id = h->get_int64(0);
  });
  insertStockTransferLinesFromMRLines(ctx, db, tx, id, lines, userID);
  // The link is kept on both sides: the transfer already holds the request's id and revision, and
  // this gives the request the transfer's id. The revision stays as it is, so the two agree right
  // after creation.
  tx.exec(ctx,
          "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestStockTransferId\" = ?, "
          "\"maintenanceMaterialRequestUserId\" = ? WHERE \"maintenanceMaterialRequestId\" = ?",
          {id, handler::writerID(userID), materialRequestID});
  return {id, number};
}

// Adds the minutes from the request's time stamp until now to its ticket. The value is added to
// what is there, 30 stored and 45 waited making 75, so a second call for the same request would
// count its wait again.
void addMaintenanceMaterialRequestSupplyWaitMinutesTx(const core::Context& ctx, db::Tx& tx, int64_t materialRequestID,
                                                      int64_t userID) {
  if (!handler::fitsIntegerColumn(materialRequestID)) return;
  std::optional<db::Row> r;
  try {
    r = tx.query_row(ctx,
                     "SELECT COALESCE(\"maintenanceMaterialRequestMaintenanceTicketId\", 0), "
                     "\"maintenanceMaterialRequestDateTime\" FROM \"maintenanceMaterialRequest\" WHERE "
                     "\"maintenanceMaterialRequestId\" = ?",
                     {materialRequestID});
  } catch (const core::Error& e) {
    // An update conflict must reach the caller, as the transaction cannot simply go on past it.
    // Other read errors only cost the ticket this figure.
    if (db::is_update_conflict(e)) throw;
    return;
  }
  // Without a time stamp or a ticket there is nothing to measure or nowhere to add it.
  if (!r || r->is_null(1) || r->get_int64(0) < 1) return;
  // The cast gives the parameter a type inside DATEDIFF. Both COALESCE calls keep a NULL from
  // wiping out the sum: an unset counter starts from 0.
  tx.exec(ctx,
          "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketSupplyWaitMinutes\" = "
          "COALESCE(\"maintenanceTicketSupplyWaitMinutes\", 0) + COALESCE(DATEDIFF(MINUTE FROM CAST(? AS TIMESTAMP) TO "
          "CURRENT_TIMESTAMP), 0), \"maintenanceTicketUserId\" = ? WHERE \"maintenanceTicketId\" = ?",
          {r->get_time(1), handler::writerID(userID), r->get_int64(0)});
}

}  // namespace qorvan::workshop
