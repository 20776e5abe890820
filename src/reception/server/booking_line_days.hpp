#pragma once
// The departments of the bookings' lines by their booking's appointment:
// one narrow row per line (its booking, department, the appointment while
// the booking is live, whether the line is), kept by triggers on the lines
// and the bookings in the writer's own transaction, so a day list narrowed
// to a department reads that department's lines of the day by an index
// instead of every line of every booking of the day.
#include <memory>
#include <string>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::reception {

// The table, its indexes and triggers, and the rows of the lines already
// there; once per database.
void ensureReceptionLineDays(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A derived table "u" of one column "id": the live bookings of the day
// whose header or a live line names the department. Its six values, in
// order: the department, the day's first instant and the next day's (both
// as "YYYY-MM-DD HH:MM:SS" text), and the same three again.
std::string receptionDepartmentDayIds();

}  // namespace qorvan::reception
