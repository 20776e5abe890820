#pragma once
// The number of live items with an on-hand row in one warehouse (and of
// those in stock there, or selling below zero), read without testing every
// item. Kept counts of the on-hand rows per warehouse (every row of an
// existing item, and those holding more than zero) count rows, while the
// list counts items: a pair of item and warehouse may hold more than one
// row (racing writers of two processes, older data). So every new pair row
// also leaves a mark of its pair ("itemWarehousePair", in the writer's
// transaction); a settle drops the marks of pairs left with one row and
// keeps one per pair with more. A read subtracts, for the marked pairs of
// its warehouse, the rows beyond the first, and the deleted items with a
// row there (found through the items deleted), and adds the items selling
// below zero with a row but no stock there (found through those items).
#include <cstdint>
#include <memory>
#include <optional>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/background_tasks.hpp"

namespace qorvan::catalog {

// The kept counts, the marks and their trigger, the indexes of the items
// deleted and of those selling below zero; once per database, before any
// transaction. After ensureItemSchema.
void ensureItemWarehouseCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The live items with a row in the warehouse (stockOnly: with a row holding
// more than zero, or accepting negative selling with any row), as the
// transaction sees them; nullopt until every base is written (the caller
// counts). due: a base or a settle is due.
std::optional<int64_t> itemsInWarehouseTx(const core::Context& ctx, db::Tx& tx, int64_t warehouseID, bool stockOnly,
                                          bool* due);

// Writes missing bases and folds or drops settled rows and marks, when
// there are more than foldAbove.
void settleItemWarehouseCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                               int64_t foldAbove = 64);
void settleItemWarehouseCountsLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                    const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::catalog
