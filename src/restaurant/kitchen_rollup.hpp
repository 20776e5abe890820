#pragma once
// An active order's kitchen and commercial status follow its tasks: both
// are derived again from the task counts after every task change.
#include <cstdint>
#include <string>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

// Counts over the order's live tasks of every branch; a NULL status counts
// in total only.
struct KitchenTaskCounts {
  int64_t total = 0, served = 0, rejected = 0, cancelled = 0, ready = 0, pickedUp = 0, preparing = 0, open = 0;
};

struct KitchenRollup {
  std::string commercialStatus, kitchenStatus;
};

KitchenTaskCounts countTasksForKitchenRollup(const core::Context& ctx, db::Tx& tx, int64_t activeOrderID);

// The first rule that holds: nothing open "Completed"/"Served"; ready or
// picked up "Serving"/"Ready"; preparing "Serving"/"Preparing"; some served
// "Serving"/"Sent"; else "Fired"/"Sent".
KitchenRollup deriveKitchenRollup(const KitchenTaskCounts& counts);

// Writes the derived pair on the order unless it has no live task or its
// commercial status is "Archived" or "Cancelled". Counts without a lock: a
// caller whose change races another change of the order holds the order's
// row lock first.
void rebuildActiveOrderKitchenRollup(const core::Context& ctx, db::Tx& tx, int64_t activeOrderID);

}  // namespace qorvan::restaurant
