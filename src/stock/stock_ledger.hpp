#pragma once
// The plain stock posting: a signed base quantity added to the on-hand row
// of one item in one warehouse, with one movement row in the stock ledger.
// Stock documents, purchase invoices and returns and the demo stock
// documents post through it; sales and the other consuming documents go
// through the consumption engine (line_consumption.hpp) instead.
//
// Before a posting transaction: ensureItemWarehouseQuantityDecimal
// (item_warehouse_quantity.hpp) and ensureInventoryMovementSchema
// (inventory_movement.hpp). Postings run in a transaction of
// db::TxOptions::with_lock_timeout, so that postings of one pair queue.
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <span>
#include <unordered_map>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::stock {

// Adds delta (base units; negative takes stock out) to the pair's on-hand
// row, creating the row with an empty place when the pair has none, and
// writes one movement: the absolute quantity, "Out" for a negative delta
// else "In", the source type and id as given, the notes trimmed and cut to
// 222 characters, the user when above 0 else NULL. A zero delta, or an item
// or warehouse of 0 or less, writes nothing. It checks no stock, no item and
// no document state: that is the caller's. Database failures are thrown;
// a lock not had in time is "recordLocked".
void applyStockQtyDeltaTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID, core::Decimal delta,
                          std::string_view sourceType, int64_t sourceID, int64_t userID, std::string_view notes);

// The on-hand half of applyStockQtyDeltaTx without its movement row, for
// taking a posting back: delta added to the pair's first row (locked, found
// whatever its deleted flag; NULL as 0), or a new row holding delta with an
// empty place. A zero delta, or an item or warehouse of 0 or less, changes
// nothing; no stock is checked. A lock not had in time is "recordLocked".
void applyStockQtyDeltaOnlyTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                              core::Decimal delta);

// One line of stock a document moves: a signed base quantity of an item in
// a warehouse.
struct StockMove {
  int64_t itemID = 0;
  int64_t warehouseID = 0;
  core::Decimal delta;
  std::string_view notes;
};

// The items' rule for taking stock out, the one the sales post follows:
// whether the item accepts negative stock. Every item must be live, else
// "invalidItem" (also while the item table does not exist).
std::unordered_map<int64_t, bool> liveItemsAcceptNegativeTx(const core::Context& ctx, db::Tx& tx,
                                                            std::span<const int64_t> itemIDs);
// Every warehouse must be live, else "invalidWarehouse".
void checkLiveWarehousesTx(const core::Context& ctx, db::Tx& tx, std::span<const int64_t> warehouseIDs);

// Many moves of one document, each as applyStockQtyDeltaTx writes it, in
// one call of the on-hand writer (on_hand.hpp: the rows are taken by item,
// then warehouse, whatever the order of the moves); the movements follow in
// the moves' order. afterEach(i) runs right after move i changed its row.
void applyStockMovesTx(const core::Context& ctx, db::Tx& tx, std::span<const StockMove> moves,
                       std::string_view sourceType, int64_t sourceID, int64_t userID,
                       const std::function<void(size_t)>& afterEach = nullptr);

// Posts the moves of one document in its transaction: first every item and
// warehouse they name must be live ("invalidItem", "invalidWarehouse", before
// anything is written); then the moves go to the stock ledger like
// applyStockMovesTx, a move out of an item that does not accept negative
// stock taking only what the pair's on-hand row holds under its lock
// ("insufficientStock"). A stock count (outsFollowItemRule false) records
// what it found and takes out whatever it must.
void postStockMovesTx(const core::Context& ctx, db::Tx& tx, std::span<const StockMove> moves,
                      std::string_view sourceType, int64_t sourceID, int64_t userID, bool outsFollowItemRule = true);

// The early answer of a stock-out before its posting: "insufficientStock"
// when the item does not accept negative stock and the pair holds less than
// qty (read without a lock; the posting's check is the guard).
void checkStockOutTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID, core::Decimal qty);

// A document line's base quantity: its stored base when above 0, else its
// quantity times the rate (a rate of 0 or less counts as 1).
core::Decimal stockLineQtyBase(core::Decimal qty, core::Decimal rate, core::Decimal storedBase);
// The signed twin for adjustment and stock-take lines: a stored base of
// either sign wins, else delta times the rate.
core::Decimal stockLineDeltaBase(core::Decimal delta, core::Decimal rate, core::Decimal storedBase);

// The document number behind a movement's source (type trimmed, compared
// exactly; deleted documents found too), trimmed; "" for an unknown type,
// an id of 0 or less, or any failure.
std::string resolveInventorySourceDocumentNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             std::string_view sourceType, int64_t sourceID);
// The same for many sources at once in the caller's transaction, one
// statement per kind: (type as given, id) to its number, for the sources
// that have one.
std::map<std::pair<std::string, int64_t>, std::string> resolveInventorySourceDocumentNosTx(
    const core::Context& ctx, db::Tx& tx, std::span<const std::pair<std::string, int64_t>> sources);

}  // namespace qorvan::stock
