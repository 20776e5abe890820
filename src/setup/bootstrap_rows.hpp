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

// The lowest live role whose trimmed name equals the trimmed text ignoring
// letter case; otherwise a role of type 0 is inserted (now, no user). A role
// so inserted and named "admin" or "administrator" (any case) gets the
// full-access flag. The `userRole` table with its `userRoleFullAccess`
// column must exist. A blank text is refused with "nameRequired".
int64_t ensureBootstrapRole(const core::Context& ctx, db::Tx& tx, std::string_view roleTxt);

// Inserts a live `rolePermissionLink` row joining the role to the profile
// (now, no user) unless one is there; the role's other links stay. The
// table must exist.
void ensureRolePermissionLink(const core::Context& ctx, db::Tx& tx, int64_t roleID, int64_t permissionID);

}  // namespace qorvan::setup
