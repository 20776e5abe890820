#pragma once
// Upkeep of the reservation book, run by the requests that show it: guests
// who did not come within the branch's grace turn a reservation "NoShow",
// and each user gets one reminder per reservation that starts soon. Both
// compare with the database's clock and work statement by statement on the
// handle, outside any transaction of the caller.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "ledger/branch_settings.hpp"

namespace qorvan::restaurant {

inline constexpr std::string_view kReservationGraceKey = "restaurant.reservation.graceMinutes";
inline constexpr std::string_view kReservationRemindKey = "restaurant.reservation.remindMinutes";

// A minutes setting: the trimmed value when it is a whole number from 0 to
// 1440, else the fallback.
int64_t reservationMinutesSetting(const ledger::BranchSettings& settings, std::string_view key, int64_t fallback);

// The reservations marked; 0 for a branch below 1. A settings read that
// fails is thrown; a sweep that meets another request's lock counts 0.
int64_t sweepReservationNoShows(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID);

// The reminders written for the user. Runs of one database, branch and user
// go one at a time: a run that finds another under way writes none. A
// failed insert ends the run and is thrown.
int64_t notifyUpcomingReservations(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID,
                                   int64_t userID);

// Both, for the list and the board before they read: their failures are
// logged and let through.
void runReservationUpkeep(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID,
                          int64_t userID);

}  // namespace qorvan::restaurant
