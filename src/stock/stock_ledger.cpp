/*
 * Turns signed base quantities into on-hand changes and movement rows inside the caller's
 * transaction, and finds the document numbers behind movements. Posting with checks and posting
 * without them build the same list of changes and meet in one writer, which changes the on-hand
 * rows first and records the movements after. That writer pairs changes with moves by position, so
 * both lists must keep the same length and order. Failed checks are thrown as coded errors,
 * whereas the number lookups mostly answer a failure with no number.
 */
#include "stock/stock_ledger.hpp"

#include <array>
#include <set>
#include <vector>

#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "core/error.hpp"
#include "db/error.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "handler/reference_checks.hpp"
#include "masters/records.hpp"
#include "stock/consumption_plan.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/on_hand.hpp"
#include "handler/codes.hpp"

namespace qorvan::stock {
namespace {

// Keeps a line without a usable rate from moving nothing: its quantity then counts as base units.
core::Decimal effectiveRate(core::Decimal rate) { return rate > core::Decimal() ? rate : core::Decimal::from_int(1); }

// The documents whose tables are named after their movement source type.
constexpr std::array<std::string_view, 8> kNumberedSources = {"stockTake",       "salesReturn",      "salesInvoice",
                                                              "stockTransfer",   "purchaseReturn",   "purchaseInvoice",
                                                              "stockAdjustment", "stockIssueReceipt"};

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// The callers compare the number of ids with what the query found, so duplicates must go first: 7,
// 3, 7 becomes 3, 7. An id that is not positive or does not fit the key column fails with code
// before a query runs.
std::vector<int64_t> distinctIDs(std::span<const int64_t> ids, std::string_view code) {
  std::set<int64_t> seen;
  for (int64_t id : ids) {
    if (id <= 0 || !org::fitsIntegerKey(id)) fail(code);
    seen.insert(id);
  }
  return {seen.begin(), seen.end()};
}

// The ids a live row of the table has, of those asked; a missing table
// answers code.
db::Rows liveRows(const core::Context& ctx, db::Tx& tx, std::string_view sql, std::span<const int64_t> ids,
                  std::string_view code) {
  try {
    return db::query_id_list(tx, ctx, sql, ids);
  } catch (const core::Error& e) {
    // Only a missing table becomes the caller's code; other errors, such as a lock time-out, pass
    // through unchanged.
    if (db::is_table_unknown(e)) fail(code);
    throw;
  }
}

}  // namespace

std::unordered_map<int64_t, bool> liveItemsAcceptNegativeTx(const core::Context& ctx, db::Tx& tx,
                                                            std::span<const int64_t> itemIDs) {
  const std::vector<int64_t> ids = distinctIDs(itemIDs, kInvalidItem);
  std::unordered_map<int64_t, bool> out;
  // A NULL deleted flag counts as live, and a NULL negative-selling flag reads as false, so such
  // an item may not go below zero.
  db::Rows rows = liveRows(ctx, tx,
                           "SELECT \"itemId\", \"itemIsAcceptNegativeSelling\" FROM \"item\" WHERE \"itemId\" IN "
                           "({ids}) AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                           ids, kInvalidItem);
  while (rows.next()) out[rows.get_int64(0)] = rows.opt_bool(1).value_or(false);
  // An unknown or deleted item returns no row, which leaves the map smaller than the list of ids.
  if (out.size() != ids.size()) fail(kInvalidItem);
  return out;
}

void checkLiveWarehousesTx(const core::Context& ctx, db::Tx& tx, std::span<const int64_t> warehouseIDs) {
  const std::vector<int64_t> ids = distinctIDs(warehouseIDs, handler::ErrInvalidWarehouse);
  size_t found = 0;
  db::Rows rows = liveRows(ctx, tx,
                           "SELECT \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseId\" IN ({ids}) AND "
                           "\"warehouseIsDeleted\" IS DISTINCT FROM TRUE",
                           ids, handler::ErrInvalidWarehouse);
  while (rows.next()) ++found;
  // Counting is enough because the ids are distinct: asking for 4, 4 and 9 expects two rows.
  if (found != ids.size()) fail(codes::kInvalidWarehouse);
}

namespace {

// The moves' on-hand changes in one call (the rows taken in the one order),
// then their movements in the moves' order.
void writeMovesTx(const core::Context& ctx, db::Tx& tx, std::span<const StockMove> moves,
                  std::span<const OnHandChange> changes, std::string_view sourceType, int64_t sourceID, int64_t userID,
                  const std::function<void(size_t)>& afterEach) {
  // Runs before any movement is collected, so a change refused here throws and leaves no movement
  // behind.
  changeOnHandTx(ctx, tx, changes, afterEach);
  MovementBatch movements;
  for (const OnHandChange& c : changes) {
    // These entries stay in the list only to keep the positions aligned; they get no movement row.
    if (c.delta.is_zero() || c.itemID <= 0 || c.warehouseID <= 0) continue;
    // The index comes from the element's address, so c must stay a reference into changes; a copy
    // would give a meaningless offset.
    const StockMove& m = moves[&c - changes.data()];
    // The direction lives in the type and not in the quantity: a delta of -5 is stored as 5 with
    // the "out" type.
    movements.add({m.itemID, m.warehouseID, m.delta.abs(),
                   std::string(m.delta < core::Decimal() ? kMovementOut : kMovementIn), std::string(sourceType),
                   sourceID, core::text::trimToVarchar222(m.notes), userID});
  }
  movements.write(ctx, tx);
}

}  // namespace

// Checks everything before it writes anything. Items come before warehouses, so a document with
// both wrong answers with the item's code.
void postStockMovesTx(const core::Context& ctx, db::Tx& tx, std::span<const StockMove> moves,
                      std::string_view sourceType, int64_t sourceID, int64_t userID, bool outsFollowItemRule) {
  std::vector<int64_t> items, warehouses;
  for (const StockMove& m : moves) {
    // A zero move is not checked, so its item or warehouse may be missing or deleted without
    // stopping the post.
    if (m.delta.is_zero()) continue;
    items.push_back(m.itemID);
    warehouses.push_back(m.warehouseID);
  }
  // With nothing but zero moves the post succeeds and writes nothing.
  if (items.empty()) return;
  const auto negative = liveItemsAcceptNegativeTx(ctx, tx, items);
  checkLiveWarehousesTx(ctx, tx, warehouses);
  std::vector<OnHandChange> changes;
  changes.reserve(moves.size());
  // Runs over all moves again, zero ones included, because the writer needs one change per move at
  // the same position.
  for (const StockMove& m : moves) {
    // The zero test must come first: the item of a zero move may be absent from the map, and at()
    // would then throw.
    const bool checked = !m.delta.is_zero() && outsFollowItemRule && !negative.at(m.itemID);
    changes.push_back({m.itemID, m.warehouseID, m.delta, checked});
  }
  writeMovesTx(ctx, tx, moves, changes, sourceType, sourceID, userID, nullptr);
}

// Takes the moves as they are, with no test of items, warehouses or stock; a caller that needs
// those tests goes through postStockMovesTx.
void applyStockMovesTx(const core::Context& ctx, db::Tx& tx, std::span<const StockMove> moves,
                       std::string_view sourceType, int64_t sourceID, int64_t userID,
                       const std::function<void(size_t)>& afterEach) {
  std::vector<OnHandChange> changes;
  changes.reserve(moves.size());
  for (const StockMove& m : moves) changes.push_back({m.itemID, m.warehouseID, m.delta});
  writeMovesTx(ctx, tx, moves, changes, sourceType, sourceID, userID, afterEach);
}

// The item lookup comes first, so a missing item fails as invalid before stock is read. Holding
// exactly the quantity passes: with 5 on hand, 5 is accepted and 5.5 is refused.
void checkStockOutTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID, core::Decimal qty) {
  const int64_t id[] = {itemID};
  if (liveItemsAcceptNegativeTx(ctx, tx, id).at(itemID)) return;
  if (readOnHandTx(ctx, tx, itemID, warehouseID) < qty) fail(kInsufficientStock);
}

// Goes straight to the on-hand writer and past writeMovesTx, which is why the ledger gets no row.
void applyStockQtyDeltaOnlyTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                              core::Decimal delta) {
  const OnHandChange change[] = {{itemID, warehouseID, delta}};
  changeOnHandTx(ctx, tx, change);
}

void applyStockQtyDeltaTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID, core::Decimal delta,
                          std::string_view sourceType, int64_t sourceID, int64_t userID, std::string_view notes) {
  const StockMove move[] = {{itemID, warehouseID, delta, notes}};
  applyStockMovesTx(ctx, tx, move, sourceType, sourceID, userID);
}

// Quantity 2 at rate 12 gives 24, but a stored base of 30 gives 30. A negative stored base is
// ignored and the product used.
core::Decimal stockLineQtyBase(core::Decimal qty, core::Decimal rate, core::Decimal storedBase) {
  if (storedBase > core::Decimal()) return storedBase;
  return qty * effectiveRate(rate);
}

// Tests for zero and not for above zero, so a stored base of -30 is kept, where stockLineQtyBase
// would fall back to the product.
core::Decimal stockLineDeltaBase(core::Decimal delta, core::Decimal rate, core::Decimal storedBase) {
  if (!storedBase.is_zero()) return storedBase;
  return delta * effectiveRate(rate);
}

std::string resolveInventorySourceDocumentNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             std::string_view sourceType, int64_t sourceID) {
  if (sourceID <= 0 || !org::fitsIntegerKey(sourceID)) return {};
  const std::string_view type = core::text::trim_space(sourceType);
  bool known = false;
  // The type becomes part of the table and column names below, so only a listed name may reach the
  // SQL; "stockTake" leads to the column "stockTakeDocumentNo".
  for (std::string_view t : kNumberedSources) known = known || t == type;
  if (!known) return {};
  const std::string table(type);
  try {
    auto row = db->query_row(ctx,
                             "SELECT " + db::quote_ident(table + "DocumentNo") + " FROM " + db::quote_ident(table) +
                                 " WHERE " + db::quote_ident(table + "Id") + " = ?",
                             {sourceID});
    if (!row || row->is_null(0)) return {};
    return std::string(core::text::trim_space(row->get_string(0)));
  } catch (const std::exception&) {
    return {};
  }
}

// Groups the ids by kind, runs one query for each kind, then maps the numbers back to the sources
// as they were given. Unknown types and unusable ids are skipped and simply have no entry in the
// result.
std::map<std::pair<std::string, int64_t>, std::string> resolveInventorySourceDocumentNosTx(
    const core::Context& ctx, db::Tx& tx, std::span<const std::pair<std::string, int64_t>> sources) {
  std::map<std::pair<std::string, int64_t>, std::string> out;
  std::map<std::string_view, std::set<int64_t>> byKind;
  for (const auto& [type, id] : sources) {
    if (id <= 0 || !org::fitsIntegerKey(id)) continue;
    const std::string_view t = core::text::trim_space(type);
    // The key is the view from the constant list and not the trimmed input, so differently padded
    // types share one group.
    for (std::string_view k : kNumberedSources)
      if (k == t) byKind[k].insert(id);
  }
  std::map<std::pair<std::string_view, int64_t>, std::string> found;
  for (const auto& [kind, idSet] : byKind) {
    const std::string table(kind);
    const std::vector<int64_t> ids(idSet.begin(), idSet.end());
    // A failing kind is passed over and the others are still read, unless the context itself
    // reports an error; then the exception goes on to the caller.
    try {
      db::Rows rows = db::query_id_list(tx, ctx,
                                        "SELECT " + db::quote_ident(table + "Id") + ", " +
                                            db::quote_ident(table + "DocumentNo") + " FROM " + db::quote_ident(table) +
                                            " WHERE " + db::quote_ident(table + "Id") + " IN ({ids})",
                                        ids);
      while (rows.next())
        if (!rows.is_null(1))
          found[{kind, rows.get_int64(0)}] = std::string(core::text::trim_space(rows.get_string(1)));
    } catch (const std::exception&) {
      // A kind whose table is missing has no numbers.
      if (!ctx.err().empty()) throw;
    }
  }
  // Looks up by the trimmed type but stores under the original one, so " stockTake " and
  // "stockTake" with the same id each get their own entry.
  for (const auto& [type, id] : sources)
    if (auto it = found.find({core::text::trim_space(type), id}); it != found.end()) out[{type, id}] = it->second;
  return out;
}

}  // namespace qorvan::stock
