#pragma once
// The on-hand row of one item in one warehouse ("itemWarehouse"), as every
// posting changes it: changed by relative updates only, each taking the
// row's lock, so that postings of one pair queue in transactions with a lock
// time-out (db::TxOptions::with_lock_timeout) and each sees the one before.
// The pair has one row: nothing in the table enforces it, so a posting that
// finds none takes the pair's insert turn in this process (per database,
// item and warehouse) until its transaction ends, and a posting waiting for
// that turn reads again once it has it.
//
// A lock not had in time, or a deadlock, throws "recordLocked"; the caller
// rolls its transaction back.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::stock {

// One change of one pair's on-hand row: delta (base units, negative takes
// stock out) added to the pair's row, or a new row holding it with an empty
// place. withinStock refuses a take-out the row does not hold
// ("insufficientStock", also when the pair has no row).
struct OnHandChange {
  int64_t itemID = 0;
  int64_t warehouseID = 0;
  core::Decimal delta;
  bool withinStock = false;
};

// The one writer of on-hand rows for every posting. It takes the rows in
// one order, the same for every transaction: item id, then warehouse id
// (changes of one pair in the order given). Two postings over the same
// pairs therefore queue on the first pair they share, whatever the order
// of their lines, and never hold one row each while waiting for the
// other's. A transaction should pass all its changes in one call. Each
// change is one relative update that takes the row's lock; the locked read
// and the insert turn only when the pair has no row or another posting
// changed it meanwhile. afterEach(i) runs right after change i, in the same
// order (work that belongs with the pair, such as the item's opening
// quantity). A zero delta, or an item or warehouse of 0 or less, is
// skipped.
void changeOnHandTx(const core::Context& ctx, db::Tx& tx, std::span<const OnHandChange> changes,
                    const std::function<void(size_t)>& afterEach = nullptr);

// The pair's first row's quantity without a lock; 0 without a row.
core::Decimal readOnHandTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID);

// The pair's insert turn (above) for another kind of row its table does not
// keep unique (a custody row of branch, technician and item): read() (which
// locks what it finds) runs, and when it finds nothing the turn of (kind,
// key) in this database is taken and read() runs again; still nothing, the
// turn is held until tx ends and the caller may insert. True when read()
// found a row.
bool readOrTakeInsertTurnTx(const core::Context& ctx, db::Tx& tx, std::string_view kind, std::string_view key,
                            const std::function<bool()>& read);

// Runs fn, turning a lock conflict or deadlock of the database into
// "recordLocked".
void asRecordLocked(const std::function<void()>& fn);

}  // namespace qorvan::stock
