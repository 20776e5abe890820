#pragma once
// What the installation tool's default bootstrap of a template database
// gives the repair workshop: its first tables with the default device types
// and accessories, and the two account cards a damage entry posts to.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::workshop {

inline constexpr std::string_view kDamageExpenseCardSetting = "maintenance.damage.expenseAccountCardId";
inline constexpr std::string_view kDamageInventoryCardSetting = "maintenance.damage.inventoryAccountCardId";

void seedMaintenanceWave0Bootstrap(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A branch id of 0 or less does nothing. A setting counts as set when it
// holds a whole number above 0; one that is set is never changed. Both
// unset ones are written only when the chart has both detail cards "52"
// (expense) and "114" (inventory).
void ensureMaintenanceDamageGlBranchSettings(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             int64_t branchID);

}  // namespace qorvan::workshop
