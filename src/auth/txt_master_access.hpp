#pragma once
// Roles and permission profiles as text masters: the generic routes of
// "user-roles" and "user-permissions" with the rules of user
// administration (grant check, last full-access user, audit, epoch), and
// the profile writes and lookups by catalog text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/effective_permissions.hpp"
#include "auth/permission_profiles.hpp"
#include "handler/module.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::auth {

struct ResolvedPermissionWrite {
  std::string Txt;
  std::vector<std::string> Tokens;
};
// The stored text and tokens of a profile write; expandedTxt is the trimmed
// request text passed through ExpandPermissionTokensDualWrite.
ResolvedPermissionWrite resolveUserPermissionWrite(const org::TxtMasterWriteRequest& req, std::string_view expandedTxt);
std::string permissionCatalogTxtForCode(const std::vector<std::string>& rowTokens);
// The template code of the catalog text, else its only token; nothing
// written when neither.
void persistUserPermissionCode(const core::Context& ctx, const db::Querier& exec, int64_t permissionID,
                               std::string_view catalogTxt);
void applyPermissionCatalogTxt(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                               std::string_view nextTxt);
using TxtTransform = std::function<std::string(std::string_view)>;
void migrateAllPermissionStoredTxt(const core::Context& ctx, const DbPtr& db, const TxtTransform& transform);
void migrateAllPermissionProfilesByTokens(const core::Context& ctx, const DbPtr& db, const TxtTransform& transform);
std::optional<int64_t> lookupUserPermissionIDForTemplate(const core::Context& ctx, const DbPtr& db,
                                                         std::string_view tokenTxt);

// Copies a profile's tokens to every role linked to it, then gives roles
// with menus the tokens their menus need.
void syncLinkedRoleTokensFromPermissionProfile(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                                               const std::vector<std::string>& tokens,
                                               std::optional<int64_t> actorUserID);

nlohmann::json enrichUserPermissionListItems(const std::vector<org::TxtMasterItem>& items,
                                             const PermissionProfileMaps& maps);

// " AND (col IN (...) OR col IN (...))": one statement, IN lists of at most
// db::kMaxInList ids each, one parameter per id.
std::string idListCondition(std::string_view column, const std::vector<int64_t>& ids, std::vector<db::Value>& params);

// The nine rows: the usage query, then the four of each master.
std::vector<handler::Route> roleAndProfileRoutes();

}  // namespace qorvan::auth
