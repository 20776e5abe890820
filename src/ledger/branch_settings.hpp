#pragma once
// Readers the posting subsystems use to find the cards and limits of a
// posting: typed values of a branch's settings map, and the ledger card of a
// company bank account. None of them fails: a problem reads 0 or the
// default.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/querier.hpp"

namespace qorvan::ledger {

// A branch's settings, key to text value; callers pass null when they have
// none.
using BranchSettings = std::map<std::string, std::string, std::less<>>;

// The value as a decimal integer above 0, else 0.
int64_t posBranchSettingInt(const BranchSettings* settings, std::string_view key);
// The value as a number of at least 0, else the default.
double posBranchSettingFloat(const BranchSettings* settings, std::string_view key, double fallback);

// bankAccountAccountCardGLId of the live bank account; 0 when it has none,
// the account is missing or deleted, or the read fails.
int64_t loadBankAccountGLAccountCardID(const core::Context& ctx, const db::Querier& q, int64_t bankAccountID);

}  // namespace qorvan::ledger
