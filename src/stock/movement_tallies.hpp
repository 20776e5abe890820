#pragma once
// Counts and quantities of the live stock movements per warehouse and
// month, so that the movement ledger's totals do not read every movement
// on each request.
//
// inventoryMovementTally holds, per warehouse and month, the movements up to
// the movement id of the one row of inventoryMovementTallyFold, less those
// taken back up to its removal id. Posts never touch them: a background
// fold moves them forward, settling ids the way the card sums do
// (db/settled_ids.hpp). A live movement never changes; an unposting takes
// movements out and writes one inventoryMovementRemoval row for each, with
// its warehouse, date and quantity as they were. A read adds the movements
// after the fold and takes off the removals after it, in a snapshot
// transaction.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::stock {

// The removal table, made with the movement table.
void ensureInventoryMovementRemovalTable(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The fold's tables (and the movement tables). Safe to run again.
void ensureInventoryMovementTallySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct MovementTotals {
  int64_t rows = 0;
  core::Decimal qtyIn, qtyOut;  // "In" movements, and all others
  friend bool operator==(const MovementTotals&, const MovementTotals&) = default;
};

// The live movements whose time lies in [from, to], of one warehouse when
// warehouseID > 0, exact at the read; nullopt when nothing was folded yet
// (the caller counts the movements). tx is a snapshot transaction. due tells
// that a fold would shorten the next read.
std::optional<MovementTotals> inventoryMovementTotalsTx(const core::Context& ctx, db::Tx& tx,
                                                        const core::CivilTime& from, const core::CivilTime& to,
                                                        int64_t warehouseID, bool* due);

// The same from every movement, for comparison.
MovementTotals inventoryMovementTotalsFullTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                             const core::CivilTime& to, int64_t warehouseID);

// Inside the unposting's transaction, before the movements are marked
// deleted: one removal row per movement id.
void noteInventoryMovementRemovalsTx(const core::Context& ctx, db::Tx& tx, std::span<const int64_t> movementIDs);

// Folds what is settled now; false when the wait ran out or another fold
// held the fold row.
bool foldInventoryMovementTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  std::chrono::milliseconds wait);
void foldInventoryMovementTalliesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                       const std::shared_ptr<db::Database>& db);

// A server's start: queues the fold when the movements written while no
// server ran (a load, an import) would make the first reads add them one by
// one; the start's schema steps run before the application serves, so no
// ensure of theirs could.
void foldInventoryMovementTotalsAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

inline constexpr int64_t kMovementTailLimit = 2000;

}  // namespace qorvan::stock
