#pragma once
// The operational notifications shown to users: one message row, to one
// user or (user 0) to all.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

void ensureOpsNotificationSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::restaurant
