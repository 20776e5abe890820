#pragma once
// Full access: a role's `userRoleFullAccess` flag, or an effective
// permission text that is a full-access label. The flag is migrated from
// role names ("admin", "administrator") and from links to full-access
// profiles; such profiles carry the token row "*".
//
// Rights that follow from a role's name are granted here as the migration
// says; who may name or rename a role so is for the role write path to check.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "auth/effective_permissions.hpp"
#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::session {
struct UserInfo;
}

namespace qorvan::auth {

// The `userRole` text master, its flag column and both migrations (every
// call; each migration only sets what is still unset).
void ensureUserRoleFullAccessSchema(const core::Context& ctx, const DbPtr& db);
void migrateUserRoleFullAccessFlags(const core::Context& ctx, const DbPtr& db);
void migrateFullAccessPermissionTokenRows(const core::Context& ctx, const DbPtr& db);
// Once per database (a row of `userRoleAccessMark` remembers it): every live
// role without menu rows at that moment gets the full-access flag, since
// such roles used to count as unrestricted. Roles made afterwards start
// restricted. Logged once when it flags any. Runs at the start-up warm-up
// (a database of before) and before the onboarding writes its roles.
void keepMenuLessRolesUnrestrictedOnce(const core::Context& ctx, const DbPtr& db);
// Code "full-access" when the profile has none, and the token set "*" when it
// lacks a "*" row.
void ensureFullAccessProfileTokenRow(const core::Context& ctx, const DbPtr& db, int64_t permID, std::string_view label);

// False without a query for an id that is not positive, and for a role that
// is not live.
bool loadUserRoleFullAccessFlagByID(const core::Context& ctx, const DbPtr& db, int64_t roleID);
// The same; false on any failure.
bool loadRoleFullAccessFlag(const core::Context& ctx, const DbPtr& db, std::optional<int64_t> roleID);
// Flags of the live roles among the ids, in one query; an empty list reads
// nothing.
std::map<int64_t, bool> loadUserRoleFullAccessFlags(const core::Context& ctx, const DbPtr& db,
                                                    const std::vector<int64_t>& roleIDs);
void persistUserRoleFullAccessFlag(const core::Context& ctx, const DbPtr& db, int64_t roleID, bool flag);

// Whether the user keeps full access when role roleID has the flag `flag`.
// profile null: false.
bool profileFullAccessWithRoleFlag(const core::Context& ctx, const DbPtr& db, const PermissionSubject* profile,
                                   int64_t roleID, bool flag);
bool profileFullAccessWithRoleFlag(const core::Context& ctx, const DbPtr& db, const PermissionSubject& profile,
                                   int64_t roleID, bool flag);

// The full-access bit of a signed-in user: the role's flag, else the
// permission text being a full-access label.
bool applyAuthProfileFullAccess(const core::Context& ctx, const DbPtr& db, const PermissionSubject& profile);
// Sets user.FullAccess from the rule above.
void applyAuthProfileFullAccess(const core::Context& ctx, const DbPtr& db, session::UserInfo& user);

}  // namespace qorvan::auth
