#pragma once
// Night accrual: one room charge per night for each admitted patient on a
// daily rate, as an accrual row with its approved "RoomCharge" charge line
// in the admission's visit episode. Batch, single route and background task
// share one guard: an admission's accrual and charge line are one
// transaction under the admission's process lock, and a unique index over
// live accruals (admission and night) holds them once per night however the
// runs meet.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// The nights accrued by this run (the night of the clock's local day);
// userID 0 for the background task. With a branch, only the admissions whose
// episode is of that branch. Ensure and selection failures are thrown.
int64_t RunNightAccrualBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t userID,
                             const core::Clock& clock = core::systemClock(),
                             std::optional<int64_t> branchID = std::nullopt);

// One run of the background task, logging as it does.
void runNightAccrual(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const core::Clock& clock);

// POST /admissions/accrue-nights-batch
void AccrueAllAdmissionNights(http::Ctx& c);
// POST /admissions/:id/accrue-night
void AccrueAdmissionNight(http::Ctx& c);

namespace testing {
// Called with the accrual's id before its charge line is written; a throw
// fails that admission's accrual. Unset by nullptr.
void setChargeLineFault(std::function<void(int64_t accrualID)> fn);
}  // namespace testing

}  // namespace qorvan::hospital
