#pragma once
// The approved live charge lines' amounts per day, episode and surgical team
// member (-1 for a line of no member), kept as insert-only rows: a trigger
// on the lines adds one row per change of a line's part (a new approved
// line, a status, amount, day or member change, a deletion), so no row is
// updated by every write; a base written once holds what the lines summed
// to before the trigger less the rows it had written by then. A read sums
// the rows of its days in a snapshot; a background fold replaces settled
// rows by their sums per key, so a month's read does not grow with its lines.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::hospital {

// (episode, member) -> amount.
using RevenueSums = std::map<std::pair<int64_t, int64_t>, core::Decimal>;

// The day table, its trigger and its base. Once per database, after the
// visit episode schema.
void ensureDoctorRevenueDays(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The approved live lines of [from, to) summed from the lines themselves.
RevenueSums revenueSumsFromLinesTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                   const core::CivilTime& to);

// The same from the kept day rows (from and to at midnight); nullopt before
// the base is written. tx is a snapshot. due tells that a fold is due.
std::optional<RevenueSums> keptRevenueSumsTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                             const core::CivilTime& to, bool* due);

inline constexpr int64_t kRevenueDayRowsSurplus = 250;

// Writes a missing base and folds the settled rows when more than foldAbove
// would go; the number of bases and folds done.
int settleDoctorRevenueDays(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                            int64_t foldAbove = kRevenueDayRowsSurplus);
void settleDoctorRevenueDaysLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                  const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::hospital
