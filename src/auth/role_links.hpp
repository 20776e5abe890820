#pragma once
// Role-to-profile links (`rolePermissionLink`): a role takes the tokens of
// its linked profile. A role can hold more than one live link (writers that
// add a link do not retire the others); every reader takes the live link of
// lowest id.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auth/effective_permissions.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"

namespace qorvan::auth {

struct RolePermissionLinkRow {
  int64_t RoleID = 0;
  int64_t PermissionID = 0;    // 0 without a link
  std::string RoleTxt;         // empty when the role is not live
  std::string PermissionTxt;   // how the profile is shown
  std::string PermissionCode;  // trimmed
  std::vector<std::string> PermissionTokens;
  bool FullAccess = false;
};

// Creates the table when it is missing.
void ensureRolePermissionLinkSchema(const core::Context& ctx, const DbPtr& db);

// The role's live link of lowest id, or nothing. maps may be null; with maps the
// row is also shaped by hydrateRolePermissionLinkRow.
std::optional<RolePermissionLinkRow> loadRolePermissionLinkWithMaps(const core::Context& ctx, const DbPtr& db,
                                                                    int64_t roleID, const PermissionProfileMaps* maps);

// The profile's text of a link row whose ids have been read, shaped as
// loadRolePermissionLinkWithMaps shapes it.
void completeRolePermissionLinkRow(const core::Context& ctx, const DbPtr& db, RolePermissionLinkRow& row,
                                   const PermissionProfileMaps* maps);

// Code, token rows, shown text and full-access bit from the snapshot; does
// nothing for a profile id below 1.
void hydrateRolePermissionLinkRow(RolePermissionLinkRow& row, const PermissionProfileMaps& maps);

// The link as replies show it: roleId, permissionId, roleTxt and
// permissionTxt always; permissionCode when not empty, permissionTokens when
// the profile has rows, fullAccess only when true.
void rolePermissionLinkJSON(nlohmann::ordered_json& j, const RolePermissionLinkRow& row);

// One page of live roles with their live links (a role with two links is
// listed twice) and the list query as applied. sortBy "role", "permission"
// and "code" (any case, echoed as sent), else by role id ("id"); a search
// is contained in the role text, the profile code or its stored text.
// Throws "allTooLarge" for `all` over 10000 rows.
struct RolePermissionLinkPage {
  std::vector<RolePermissionLinkRow> Items;
  int64_t TotalCount = 0;
  http::ListQuery Query;
};
RolePermissionLinkPage listRolePermissionLinks(const core::Context& ctx, db::Tx& tx, const PermissionProfileMaps& maps,
                                               const http::ListQuery& query);

// The link write in the caller's transaction: the role's live links
// retired, the new one inserted (permissionID above 0), the role's token
// rows replaced by tokens (the token tables ensured before) and, with
// applyToUsers and a profile, the profile given to the role's live users
// whose profile id is NULL.
void writeRolePermissionLink(const core::Context& ctx, db::Tx& tx, int64_t roleID, int64_t permissionID,
                             const std::vector<std::string>& tokens, bool applyToUsers,
                             std::optional<int64_t> actorUserID);

// GET /role-permission-links, GET and PUT /role-permission-links/:roleId.
void ListRolePermissionLinks(http::Ctx& c);
void GetRolePermissionLink(http::Ctx& c);
void PutRolePermissionLink(http::Ctx& c);

}  // namespace qorvan::auth
