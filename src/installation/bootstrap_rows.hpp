#pragma once
// Find-or-insert writers of the rows a new installation starts with, shared
// by onboarding, the first run and the features that repair their seed.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"

namespace qorvan::setup {

// The lowest live currency (of any kind) whose trimmed name equals the
// trimmed name ignoring letter case keeps its id, symbol and rate;
// otherwise a currency of kind 0 is inserted (user 1, now). Returns its id.
// The table must exist. Throws the database's error.
int64_t insertOnboardingCurrency(const core::Context& ctx, db::Tx& tx, std::string_view name, std::string_view symbol,
                                 core::Decimal rate);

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

// The lowest live branch whose trimmed name equals the trimmed branch name
// ignoring letter case keeps its names and code; only its default currency
// and country are set (each when above 0). Otherwise a branch coded "MAIN"
// is inserted (active, user 1, now; no country for 0 or less). Returns its
// id. The table must exist.
// The English name a seeded master's second-language column takes; a name
// the seed does not write comes back as given (trimmed).
std::string seedSecondName(std::string_view arabic);

int64_t insertOnboardingBranch(const core::Context& ctx, db::Tx& tx, std::string_view branchTxt,
                               std::string_view companyAr, std::string_view companyEn, int64_t currencyID,
                               int64_t countryID);

// The first administrator's row: what the writers below put into user 1.
struct BootstrapAdmin {
  std::string_view encryptedName;
  std::string_view lookup;
  int64_t roleID = 0;
  int64_t permissionID = 0;
  int64_t branchID = 0;
};

// Whether a user row with id 1 exists, deleted or not.
bool bootstrapAdminUserRowExists(const core::Context& ctx, db::Tx& tx);
// Writes user 1 with the password hash, active and not deleted: updates the
// row when there is one (its department, employee and technician
// warehouse stay), else inserts it with the explicit id (a primary-key
// conflict of a row written meanwhile turns into the update). The identity
// of the user id is not moved here: that is DDL, run after the commit with
// syncBootstrapUserIdentityGenerator.
void updateBootstrapAdmin(const core::Context& ctx, db::Tx& tx, const BootstrapAdmin& admin,
                          std::string_view passwordHash);
// The failure is a primary-key conflict on the user table.
bool isFirebirdUserPkConflict(const std::exception& e);
// Makes the next user id the larger of the highest id plus 1 and 2. DDL: on
// the handle, outside any business transaction.
void syncBootstrapUserIdentityGenerator(const core::Context& ctx, db::Database& db);

}  // namespace qorvan::setup
