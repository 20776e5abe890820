#pragma once
// One branch setting as the set-up seeds write it.
#include <cstdint>
#include <string_view>

#include "core/context.hpp"
#include "db/querier.hpp"

namespace qorvan::pos {

// The live row of the branch and key (exact) gets the value, user 1 and
// now; none: a new row. Nothing for a branch at or below 0 or a blank key.
void upsertSeedPosBranchSetting(const core::Context& ctx, const db::Querier& e, int64_t branchID,
                                std::string_view key, std::string_view value);

}  // namespace qorvan::pos
