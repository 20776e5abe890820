#pragma once
// The operational notifications' table, which the installment and
// appointment reminders below the restaurant write into.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

// `opsNotification` when missing; a table made before is kept as it is.
void ensureOpsNotificationSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::restaurant
