#pragma once
// The reminder batches: reception installments falling due today and
// bookings of the next 24 hours each give one staff notification and one
// queued text per case and day. Runs of one batch on one database take
// turns on one lock, so route and ticker never remind a case twice.
#include <cstdint>
#include <memory>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// Open installments due from today's midnight to the next; a failed
// selection (no reception tables yet) counts 0. Schema failures are thrown.
int64_t RunInstallmentDueNotifyBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     const core::Clock& clock = core::systemClock());
// Waiting, booked and outside bookings from now to 24 hours on whose
// patient has a phone; failures are thrown.
int64_t RunReceptionAppointmentRemindersBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                              const core::Clock& clock = core::systemClock());

// One run of each background task, logging as the tasks do. The
// installment run does the reception batch, then the sales one whatever
// the first gave.
void runInstallmentDueNotify(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                             const core::Clock& clock);
void runAppointmentReminders(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                             const core::Clock& clock);

// POST /reception-installments/notify-due
void RunInstallmentDueNotifyNow(http::Ctx& c);

}  // namespace qorvan::hospital
