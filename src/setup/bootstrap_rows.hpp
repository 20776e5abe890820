#pragma once
// Find-or-insert writers of the rows a new installation starts with, shared
// by onboarding, the first run and the features that repair their seed.
#include <cstdint>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::setup {

// The lowest live currency (of any kind) whose trimmed name equals the
// trimmed name ignoring letter case keeps its id, symbol and rate;
// otherwise a currency of kind 0 is inserted (user 1, now). Returns its id.
// The table must exist. Throws the database's error.
int64_t insertOnboardingCurrency(const core::Context& ctx, db::Tx& tx, std::string_view name,
                                 std::string_view symbol, core::Decimal rate);

}  // namespace qorvan::setup
