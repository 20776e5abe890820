#pragma once
// Pickup numbers: a pickup order gets the next number of its branch's
// business day when it is first fired.
#include <cstdint>
#include <memory>

#include "core/context.hpp"

namespace qorvan::db {
class Database;
}

namespace qorvan::pos {

// Gives the live order of that id its pickup number when it reads as a
// "Pickup" order without one whose kitchen status is neither blank nor
// "Open": the next number of the branch and day, the day and a "Pending"
// handoff when it has none, in transactions of its own. Does nothing unless
// both ids are above 0; a missing order is the no-rows error.
void ensurePickupNoForFiredOrder(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 int64_t orderID, int64_t branchID, int64_t userID);

}  // namespace qorvan::pos
