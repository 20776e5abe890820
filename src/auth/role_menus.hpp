#pragma once
// Role menu permissions (`roleMenuPermission`): a role may be limited to a
// set of web-client menus, one live row per menu id; the stored state of a
// role without live rows reads "unrestricted", but only the role's
// full-access flag makes its users so: the rights check gives a role
// without rows what its tokens open. Every write retires the role's live
// rows and inserts the new set.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/permission_profiles.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::auth {

using DbPtr = std::shared_ptr<db::Database>;

// A role id from text: a whole number above 0 that an INTEGER holds.
std::optional<int64_t> positiveRoleID(std::string_view raw);
// The route's ":roleId"; throws "invalidId" (400) otherwise.
int64_t pathRoleID(const http::Ctx& c);

// Creates the table when it is missing.
void ensureRoleMenuPermissionSchema(const core::Context& ctx, const DbPtr& db);

struct RoleMenuState {
  bool Unrestricted = true;
  std::vector<std::string> MenuIDs;  // live ids, by menu id ascending
};
RoleMenuState loadRoleMenuPermissionState(const core::Context& ctx, const db::Querier& q, int64_t roleID);

// The menu ids a write stores: trimmed, empty ones and repeats (exact
// comparison) dropped, in the given order.
std::vector<std::string> normalizedMenuIDs(const std::vector<std::string>& menuIDs);

// Retires the role's live rows and inserts the new set, inside tx.
void writeRoleMenuPermissions(const core::Context& ctx, db::Tx& tx, int64_t roleID,
                              const std::vector<std::string>& menuIDs, std::optional<int64_t> actorUserID);
// The same in a transaction of its own (the table ensured by the caller).
// No epoch and no audit: callers do what they need.
void replaceRoleMenuPermissions(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                const std::vector<std::string>& menuIDs, std::optional<int64_t> actorUserID);

// The live user's role id when it is set and above 0.
std::optional<int64_t> sessionUserRoleID(const core::Context& ctx, const db::Querier& q, int64_t userID);

struct RoleMenuSummaryRow {
  int64_t RoleID = 0;
  std::string RoleTxt;
  bool RoleFullAccess = false;
  int64_t MenuCount = 0;
};
// Every live role with its number of live menu rows, by role id.
std::vector<RoleMenuSummaryRow> listRoleMenuPermissionSummary(const core::Context& ctx, db::Tx& tx);

// GET /role-menu-permissions?roleId=, GET /role-menu-permissions/summary,
// PUT /role-menu-permissions/:roleId, GET /me/allowed-menus.
void GetRoleMenuPermissions(http::Ctx& c);
void ListRoleMenuPermissionSummary(http::Ctx& c);
void PutRoleMenuPermissions(http::Ctx& c);
void GetMeAllowedMenus(http::Ctx& c);

}  // namespace qorvan::auth
