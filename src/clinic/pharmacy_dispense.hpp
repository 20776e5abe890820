#pragma once
// Pharmacy dispensing and returns: stock out of (or back into) the
// branch's default warehouse, the dispensed quantities of the order's
// lines, the visit episode's charges and the medication plans' link, all in
// one transaction per request.
#include <cstdint>
#include <map>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/work.hpp"

namespace qorvan::clinic {

// Quantities asked per line id.
using RequestedQty = std::map<int64_t, core::Decimal>;

// The dispensing of both dispensing routes; writes the reply. With
// namesLines only the requested lines dispense, else every line wants what
// remains on it.
void runPharmacyDispense(handler::Work& w, int64_t orderID, const RequestedQty& requested, bool namesLines);

// Takes a returned quantity back from the line's approved charges of the
// episode, newest first: a charge used up is cancelled, another keeps the
// rest at its price. The quantity no approved charge held (never below 0).
core::Decimal applyPharmacyReturnToVisitCharges(const core::Context& ctx, db::Tx& tx, int64_t episodeID, int64_t lineID,
                                                int64_t userID, const core::CivilTime& at, core::Decimal returned,
                                                core::Decimal unitPrice);

}  // namespace qorvan::clinic
