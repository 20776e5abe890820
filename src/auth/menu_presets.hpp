#pragma once
// Role menus and role tokens kept in step through the capability manifest:
// a linked role without menus gets a preset derived from its tokens, and a
// role with menus gets the tokens its menus need (parity; it only adds).
// Without a usable manifest both runs answer 0 and write nothing. Neither
// raises the permissions epoch nor audits: their callers do.
//
// The runs take the manifest text for tests; by default the embedded one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/capability_manifest.hpp"
#include "auth/effective_permissions.hpp"
#include "auth/permission_profiles.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {

// The session user a member of the role without a profile of his own gets:
// role text and id, the link's profile id and text, full access by the
// role's flag or a full-access profile text, and the role's token rows or,
// without any, the linked profile's tokens.
session::UserInfo auditSessionUserForRole(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                          std::string_view roleTxt, const PermissionProfileMaps& maps);

// "home", "system-settings", "translations", then every leaf the profile
// may see (all of them with full access), sorted.
std::vector<std::string> deriveMenuIDsForRoleTokens(const std::vector<CapabilityManifestLeaf>& leaves,
                                                    const session::UserInfo& user);

// The tokens the menus need, each once (letter case ignored, the first form
// kept), in the order met.
std::vector<std::string> menuParityTokensForMenus(const std::vector<std::string>& menuIDs,
                                                  const std::map<std::string, CapabilityManifestLeaf>& leavesByID);

int64_t countActiveRoleTokens(const core::Context& ctx, const db::Querier& q, int64_t roleID);

// Roles given a preset.
int64_t applyRoleMenuPresetFromTokens(const core::Context& ctx, const DbPtr& db, std::optional<int64_t> actorUserID,
                                      std::optional<std::string_view> manifestText = std::nullopt);
// The same for the given roles only (those with a live link and no menus);
// the workshop's roles too unless skipWorkshopRoles (their own presets
// replace these at the warm-up).
int64_t applyRoleMenuPresetFromTokensTo(const core::Context& ctx, const DbPtr& db, const std::vector<int64_t>& roleIDs,
                                        std::optional<int64_t> actorUserID,
                                        std::optional<std::string_view> manifestText = std::nullopt,
                                        bool skipWorkshopRoles = true);
// Roles that gained at least one token.
int64_t backfillRoleTokensFromMenuMatrix(const core::Context& ctx, const DbPtr& db, std::optional<int64_t> actorUserID,
                                         std::optional<std::string_view> manifestText = std::nullopt);

// Menus hand their tokens to the role through parity, so writing menus is a
// grant: the tokens the menus need that the role's token rows lack must pass
// the grant check (throws "forbiddenOperation"). Runs on the handle, before
// the write's transaction; nothing to check without a usable manifest.
void enforceActorCanGrantRoleMenus(const core::Context& ctx, const DbPtr& db, const session::UserInfo* actor,
                                   int64_t roleID, const std::vector<std::string>& menuIDs,
                                   std::optional<std::string_view> manifestText = std::nullopt);

// The repair workshop's role presets own a role when its first live link to
// a live profile infers to one of the three workshop template codes, or its
// text is one of the workshop role labels. A lookup failure gives false.
struct RoleLinkedPermissionCatalog {
  std::string TemplateCode;
  std::string PermTxt;
  bool HasLink = false;
};
RoleLinkedPermissionCatalog lookupRoleLinkedPermissionCatalog(const core::Context& ctx, const DbPtr& db, int64_t roleID);
std::string maintenanceWorkshopPresetKeyFromRoleTxt(std::string_view roleTxt);
std::string resolveMaintenanceWorkshopPresetKey(std::string_view roleTxt, std::string_view linkTemplateCode);
bool roleUsesMaintenanceWorkshopPreset(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                       std::string_view roleTxt);

}  // namespace qorvan::auth

namespace qorvan::auth {

// The workshop presets: the menu ids of a preset key ("maintenance-
// technician", "-reception", "-coordinator"; trimmed), a fresh list, empty
// for any other key; and the token text of the profile each links to.
std::vector<std::string> MaintenanceWorkshopRoleMenuIDs(std::string_view presetKey);
std::string maintenanceWorkshopPresetTokenTxt(std::string_view presetKey);
// The preset key a role text gets from the role labels, else from the
// labels whose menus are forced at start; empty for none.
std::string maintenanceWorkshopForcedPresetKey(std::string_view roleTxt);
// The 24 workshop report slugs (exact, case-sensitive membership).
const std::vector<std::string>& maintenanceReportSlugs();
bool isMaintenanceReportSlug(std::string_view slug);

// Trimmed copies sorted by bytes; equal as multisets of trimmed ids.
std::vector<std::string> sortedMenuIDCopy(const std::vector<std::string>& ids);
bool menuIDsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Moves a reception role's links from the nurse profile to the reception
// profile; true when it did.
bool repairMaintenanceWorkshopRolePermissionLink(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                                 std::string_view roleTxt, std::string_view presetKey,
                                                 std::string_view currentTemplateCode);
struct WorkshopPresetCounts {
  int64_t rolesUpdated = 0, linksCreated = 0, linksRepaired = 0;
};
// Links every workshop role to its profile and sets its menus to the
// preset; work done before a failure stays, and the failure is thrown.
WorkshopPresetCounts ensureMaintenanceWorkshopRoleMenuPresets(const core::Context& ctx, const DbPtr& db,
                                                              std::optional<int64_t> actorUserID);
void forceWorkshopRoleMenuPresetByRoleTxt(const core::Context& ctx, const DbPtr& db, std::string_view roleTxt,
                                          std::string_view presetKey);
void forceMaintenanceWorkshopRoleMenusByKnownLabels(const core::Context& ctx, const DbPtr& db);
// At start: the role-menu table, the permission templates, their workshop
// upgrades, the preset pass and the forced labels.
void ensureMaintenanceWorkshopRoleMenuPresetsWarmup(const core::Context& ctx, const DbPtr& db);

}  // namespace qorvan::auth
