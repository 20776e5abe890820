#pragma once
// Whether a prepared database holds what the first run needs.
#include <memory>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::setup {

// Throws the first missing piece ("onboardingIncomplete", "branchSeedMissing",
// "branchCountryMissing", "departmentMainMissing", "warehouseMainMissing",
// "bootstrapUserMissing") or the database error.
void validateFirstRunBootstrapConn(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::setup
