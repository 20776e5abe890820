#pragma once
// Preparation service levels: the expected and maximum minutes a fired
// task gets, from its item or else from the branch's defaults.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "ledger/branch_settings.hpp"

namespace qorvan::restaurant {

// The whole number a setting starts with after trimming ("40 min" is 40);
// 0 when it starts with no number.
int64_t leadingSettingInt(std::string_view value);

struct SlaDefaults {
  int64_t expected = 0, max = 0;  // 0: none; never negative
};

SlaDefaults loadSlaDefaults(const ledger::BranchSettings& settings);

struct PrepSla {
  std::optional<int64_t> expected, max;
};

// The item's own minutes above 0, each falling back on the branch's above
// 0; a maximum below the expected minutes is raised to them. A missing item
// has no minutes of its own; other read failures are thrown.
PrepSla resolveItemPrepSla(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> itemID,
                           const SlaDefaults& defaults);

}  // namespace qorvan::restaurant
