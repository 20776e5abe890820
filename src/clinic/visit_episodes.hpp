#pragma once
// Visit episodes and their charge lines: opening an episode, a booking's
// episode, one charge line, and the approved total still to invoice.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::clinic {

// One reading of the server's local clock for everything a request writes.
core::CivilTime requestTime();

// A live "Open" episode of the patient; the branch and booking NULL when not
// above 0. Its id.
int64_t insertVisitEpisode(const core::Context& ctx, db::Tx& tx, int64_t patientID, int64_t branchID,
                           std::string_view origin, int64_t bookingID, int64_t userID, const core::CivilTime& at);

// The booking's episode, whatever its status or patient; made with origin
// "Reception" and linked when the booking has none. The booking's row is
// read WITH LOCK first, so two callers never make two.
int64_t ensureOrCreateVisitEpisodeForBooking(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t patientID,
                                             int64_t branchID, int64_t userID, const core::CivilTime& at);

struct ChargeLine {
  int64_t episodeID = 0;
  std::string sourceKind;
  int64_t sourceID = 0;
  std::string lineKind;
  std::optional<int64_t> refID;
  core::Decimal qty, unitPrice, amount;
  std::string status = "Approved";
  std::string notes;  // cut to 222 characters
  int64_t userID = 0;
  core::CivilTime at;
};
void insertVisitChargeLine(const core::Context& ctx, db::Tx& tx, const ChargeLine& line);

// The live lines whose status, trimmed, is "Approved" in any letter case,
// summed to 2 places; 0 without a query for an id below 1.
core::Decimal sumApprovedUninvoicedVisitCharges(const core::Context& ctx, const db::Querier& q, int64_t episodeID);

// The live episode's id, when there is one.
bool visitEpisodeExists(const core::Context& ctx, const db::Querier& q, int64_t episodeID);

}  // namespace qorvan::clinic
