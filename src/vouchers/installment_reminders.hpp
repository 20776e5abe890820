#pragma once
// The reminder of installments falling due today: one in-app notification
// per part and day, and a queued text when the customer has a phone; run
// by a route and by an hourly background task.
#include <cstdint>
#include <memory>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::vouchers {

// The number of parts reminded. Runs of one database queue on one lock, so
// each part is reminded once a day however many run together. A schema
// failure is thrown; a failed selection counts 0.
int64_t RunSalesInstallmentDueNotifyBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          const core::Clock& clock = core::systemClock());

// POST /sales-installments/notify-due
void NotifySalesInstallmentsDue(http::Ctx& c);

// One run of the background task: at start at any hour, on a tick only when
// the local hour is 7 to 10. Logs its failure or a count above 0; true when
// it ran.
bool runInstallmentDueNotify(const core::Context& stop, const std::shared_ptr<db::Database>& db,
                             const core::Clock& clock, bool atStart);

}  // namespace qorvan::vouchers
