#pragma once
// The dining tables the restaurant stores its seating in: the tables with
// their text masters, floors, visits and reservations.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

// The zone and floor text masters, then `diningTable` with its later
// columns (floor link, plan position).
void ensureDiningTableSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// `diningFloor`, `diningTableVisit` and `diningTableReservation`.
void ensureDiningVisitTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Links every live table without a floor row to the first live floor of its
// branch (or of none) whose name is its floor text, trimmed, in any case.
void linkDiningTablesToFloors(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The seed once wrote the shape "square", which no write allows: such tables
// take the allowed word for it, so that their editor saves them as they are.
void repairSeededTableShapes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::restaurant
