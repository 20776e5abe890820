#pragma once
// The on-hand row of one item in one warehouse ("itemWarehouse"), as every
// posting changes it: read WITH LOCK before it changes, so that postings of
// one pair queue in transactions with a lock time-out
// (db::TxOptions::with_lock_timeout) and each sees the one before; changed by
// relative updates only. The pair has one row: nothing in the table enforces
// it, so a posting that finds none takes the pair's insert turn in this
// process (per database, item and warehouse) until its transaction ends,
// and a posting waiting for that turn reads again once it has it.
//
// A lock not had in time, or a deadlock, throws "recordLocked"; the caller
// rolls its transaction back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::stock {

struct OnHandRow {
  int64_t id = 0;
  core::Decimal quantity;  // NULL as 0
};

// The pair's first row, locked. Nothing when the pair has none: the caller
// then holds the pair's insert turn until the transaction ends and may
// insert (insertOnHandRowTx).
std::optional<OnHandRow> lockOnHandRowTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID);

// The pair's first row's quantity without a lock; 0 without a row.
core::Decimal readOnHandTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID);

// Stored quantity (NULL as 0) plus delta, computed by the database.
void addToOnHandRowTx(const core::Context& ctx, db::Tx& tx, int64_t rowID, core::Decimal delta);
// Stored quantity minus qty, only while that leaves it at 0 or above; false
// when the row holds less.
bool deductFromOnHandRowTx(const core::Context& ctx, db::Tx& tx, int64_t rowID, core::Decimal qty);
// The pair's row changed by delta in one statement, which takes its lock;
// with atLeast, only while its stored quantity (NULL as 0) is at least that.
// True when it changed, false when the pair has no row or too little, and
// nothing when another posting changed the row while this one waited for
// it (Firebird 3 refuses the update then, where the locked read above reads
// the new version): the caller then takes the locked read.
std::optional<bool> changeOnHandOfPairTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                                         core::Decimal delta, std::optional<core::Decimal> atLeast = std::nullopt);
// A new row of the pair with an empty place.
void insertOnHandRowTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                       core::Decimal quantity);

// The same turn for another kind of row the table does not keep unique (a
// custody row of branch, technician and item): read() (which locks what it
// finds) runs, and when it finds nothing the turn of (kind, key) in this
// database is taken and read() runs again; still nothing, the turn is held
// until tx ends and the caller may insert. True when read() found a row.
bool readOrTakeInsertTurnTx(const core::Context& ctx, db::Tx& tx, std::string_view kind, std::string_view key,
                            const std::function<bool()>& read);

// Runs fn, turning a lock conflict or deadlock of the database into
// "recordLocked".
void asRecordLocked(const std::function<void()>& fn);

}  // namespace qorvan::stock
