/*
 * Turns posted stock documents back into drafts inside a transaction the caller owns. Both ways of
 * unposting read the header row through one locking reader, test its status under that lock,
 * reverse the inventory movements and only then write the new status. One path builds its SQL from
 * the header's name and so serves several kinds of document; transfers have their own, with checks
 * on linked records before the reversal.
 */
#include "stock/stock_unposting.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "handler/locked_writes.hpp"
#include "masters/records.hpp"
#include "stock/inventory_movement.hpp"
#include "stock/stock_documents.hpp"
#include "stock/stock_transfer_links.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::stock {
namespace {

[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Columns carry their table's name as a prefix: "stockTake" with "Status" gives the quoted
// stockTakeStatus.
std::string col(std::string_view header, std::string_view field) {
  return db::quote_ident(std::string(header) + std::string(field));
}

// The live row of the header read WITH LOCK, then once more under the lock:
// a lock that had to wait returns the row as it was before its holder
// committed. Nothing there is "notFound".
db::Row lockedRow(const core::Context& ctx, db::Tx& tx, std::string_view header, std::string_view columns, int64_t id) {
  if (id < 1 || !org::fitsIntegerKey(id)) failCode(codes::kNotFound);
  // IS DISTINCT FROM TRUE also keeps rows whose deletion flag is NULL, which a comparison with
  // FALSE would drop.
  const std::string sql = fmt::format("SELECT {} FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE", columns,
                                      db::quote_ident(header), col(header, "Id"), col(header, "IsDeleted"));
  std::optional<db::Row> row;
  try {
    row = handler::lockRowReadAgainTx(ctx, tx, sql, {id});
  } catch (const core::Error& e) {
    if (db::is_table_unknown(e)) failCode(codes::kNotFound);
    throw;
  }
  if (!row) failCode(codes::kNotFound);
  return std::move(*row);
}

db::Value userOrNull(int64_t userID) { return userID > 0 ? db::Value(userID) : db::Value(); }

}  // namespace

std::string lockStockDocStatusTx(const core::Context& ctx, db::Tx& tx, std::string_view header, int64_t id) {
  return lockedRow(ctx, tx, header, col(header, "Status"), id).opt_string(0).value_or("");
}

void unpostPostedStockDocTx(const core::Context& ctx, db::Tx& tx, std::string_view header, int64_t id, int64_t userID) {
  // The row stays locked until the transaction ends, so the status tested here still holds at the
  // update below, which therefore names the id alone. A second unpost that waited for the lock
  // reads "Draft" and is refused, so the movements are not reversed twice.
  if (!stockDocPosted(lockStockDocStatusTx(ctx, tx, header, id))) failCode(codes::kNotPosted);
  reverseInventoryMovementsBySourceTx(ctx, tx, header, id, userID);
  tx.exec(ctx,
          fmt::format("UPDATE {} SET {} = 'Draft', {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ?", db::quote_ident(header),
                      col(header, "Status"), col(header, "UserId"), col(header, "DateTime"), col(header, "Id")),
          {userOrNull(userID), id});
}

void unpostPostedStockTransferTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  // The order of these columns fixes the indexes 0, 1 and 2 read below.
  const db::Row t = lockedRow(ctx, tx, "stockTransfer",
                              "\"stockTransferStatus\", \"stockTransferFreightJournalEntryId\", "
                              "\"stockTransferMaintenanceMaterialRequestId\"",
                              id);
  if (!stockDocPosted(t.opt_string(0).value_or(""))) failCode(codes::kNotPosted);
  if (t.opt_int64(1).value_or(0) > 0) failCode(codes::kFreightJournalBlocksUnpost);
  // A NULL or 0 link counts as no request, and the workshop is not asked.
  if (const int64_t request = t.opt_int64(2).value_or(0); request > 0) {
    const StockTransferWorkshop shop = stockTransferWorkshopOf(ctx);
    // The workshop's own test decides where it is set; otherwise an approved request blocks.
    const bool blocks = shop.requestBlocksUnpost ? shop.requestBlocksUnpost(ctx, tx, request)
                                                 : materialRequestApprovedTx(ctx, tx, request);
    if (blocks) failCode(codes::kMaterialRequestBlocksUnpost);
  }
  reverseInventoryMovementsBySourceTx(ctx, tx, "stockTransfer", id, userID);
  const int64_t changed =
      tx.exec(ctx,
              "UPDATE \"stockTransfer\" SET \"stockTransferStatus\" = 'Draft', \"stockTransferUserId\" = ?, "
              "\"stockTransferDateTime\" = CURRENT_TIMESTAMP WHERE \"stockTransferId\" = ? AND "
              "\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE AND UPPER(TRIM(\"stockTransferStatus\")) = 'POSTED'",
              {userOrNull(userID), id});
  // The movements are already reversed at this point, so the throw relies on the caller's
  // rollback: a commit would leave the transfer's status unchanged with its stock effect gone.
  if (changed != 1) failCode(codes::kConcurrentModification);
}

}  // namespace qorvan::stock
