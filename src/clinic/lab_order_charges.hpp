#pragma once
// The visit charges of an approved lab order: one "Service" line per test
// at the service's direct price, written once per order.
#include <cstdint>
#include <memory>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::clinic {

// On the caller's transaction; nothing when a live charge of the order is
// there.
void ensureLabOrderVisitChargesTx(const core::Context& ctx, db::Tx& tx, int64_t orderID, int64_t episodeID,
                                  int64_t userID, const core::CivilTime& at);

}  // namespace qorvan::clinic
