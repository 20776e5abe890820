#pragma once
// A visit episode's charge lines as the routes show and write them: the
// money of a hand-made line, the lines of an episode, and a booking's room
// stay billed through its episode once checked out.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::clinic {

struct ChargeLineMoney {
  core::Decimal amount, discountAmount, discountPercent;
};
// Gross = (qty above 0, else 1) x price; a percent gives the amount and an
// amount the percent; the discount is held within 0 and the gross; the
// amount and discount to 2 places, the percent unrounded.
ChargeLineMoney computeVisitChargeLineMoney(core::Decimal qty, core::Decimal unitPrice, core::Decimal discountPercent,
                                            core::Decimal discountAmount);

// The live lines in ascending id, as the replies show them.
nlohmann::json listVisitChargeLines(const core::Context& ctx, const db::Querier& q, int64_t episodeID);

// The booking's episode (made when missing) in one transaction under the
// booking's row lock, tried again on an update conflict; 0 for no live
// booking.
int64_t ensureVisitEpisodeForBooking(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     int64_t bookingID, int64_t userID, int64_t branchID);
// The booking's room charge on its episode after a write: the earlier
// approved or pending one cancelled, and one approved line for a
// checked-out open stay the booking's own invoice does not bill; all in one
// transaction under the booking's row lock.
void upsertReceptionVisitCharges(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t bookingID,
                                 int64_t userID, int64_t branchID);

}  // namespace qorvan::clinic
