#pragma once
// The operational notifications' table, which the installment and
// appointment reminders below the restaurant write into.
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "core/civil_time.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

// `opsNotification` when missing; a table made before is kept as it is.
void ensureOpsNotificationSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A reminder told once a day: false, and nothing written, when a shared
// notification of the kind and body was written since dayStart; else that
// notification, and with queueText the body as an SMS to phone in the
// outbox (hospital_tables.hpp). Each write stands alone: a failure logs one
// line under label, an ended request throws.
bool notifyOncePerDay(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view kind,
                      std::string_view title, std::string_view body, bool queueText, std::string_view phone,
                      const core::CivilTime& dayStart, const core::CivilTime& now, std::string_view label);

}  // namespace qorvan::restaurant
