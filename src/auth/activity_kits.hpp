#pragma once
// Activity permission kits: the ready-made roles of each business activity,
// each linked to a ready-made permission profile, made sure to exist when
// the installation's operational defaults are seeded; the roles a kit no
// longer has are retired while no user holds them. The kit table also names
// the template profiles (their display names) and feeds the activity scope
// of profile lists.
//
// Activities are the canonical names of installsettings::NormalizeActivity;
// every other name has no kit. Database errors are thrown.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/permission_profiles.hpp"
#include "auth/permission_store.hpp"

namespace qorvan::auth {

struct KitPermissionSeed {
  std::string_view NameAr;        // the profile's display name
  std::string_view TemplateCode;  // may be empty
  std::string_view TokenCSV;
};
struct KitRoleSeed {
  std::string_view NameAr;
  KitPermissionSeed Permission;
};

// The kit of a canonical activity name in its order; empty for any other.
const std::vector<KitRoleSeed>& kitRolesForActivity(std::string_view activity);
// Template code (trimmed, lower-cased) -> profile display name, the first
// name met over salesMaintenance, restaurant, pharmacy, clinics, hospital,
// sales.
const std::map<std::string, std::string>& allKitPermissionSeedsByTemplateCode();
// The kit display name of a template code (trimmed, any case), or "".
std::string kitPermissionDisplayNameForTemplateCode(std::string_view code);

// First live row whose trimmed text equals the trimmed name; a blank name
// finds nothing.
std::optional<int64_t> lookupUserPermissionIDByDisplayName(const core::Context& ctx, const db::Querier& q,
                                                           std::string_view name);
std::optional<int64_t> lookupUserRoleIDByTxt(const core::Context& ctx, const db::Querier& q, std::string_view txt);

// Live users on the role / on the profile as their own; 0 while there is no
// user table.
int64_t countUsersOnRole(const core::Context& ctx, const DbPtr& db, int64_t roleID);
int64_t countUsersOnPermission(const core::Context& ctx, const DbPtr& db, int64_t permissionID);
// Live links to the profile (ensures the link table).
int64_t countActiveRoleLinksOnPermission(const core::Context& ctx, const DbPtr& db, int64_t permissionID);
// Retire a live row (flag and time); false when no live row had the id.
bool softDeleteUserRoleByID(const core::Context& ctx, const db::Querier& e, int64_t id);
bool softDeleteUserPermissionByID(const core::Context& ctx, const db::Querier& e, int64_t id);

// The kit profile: found by display name, else by template code (then
// given the kit name unless a user labelled it), else created with its
// tokens and code. The tables must exist.
int64_t ensureKitPermissionProfile(const core::Context& ctx, const DbPtr& db, const KitPermissionSeed& seed);
// Writes the display name over a stored text that is empty or only a token
// list; a user's label stays.
void ensureKitPermissionProfileDisplayTxt(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                                          std::string_view name);

// Profiles, roles and links of the activity's kit, then the prune; raises
// the permissions epoch. An activity without a kit changes nothing.
void EnsureActivityPermissionKit(const core::Context& ctx, const DbPtr& db, std::string_view activity);

struct KitPruneResult {
  std::vector<std::string> RolesPruned;
  std::vector<std::string> RolesSkippedInUse;
  std::vector<std::string> PermissionsPruned;
  std::vector<std::string> PermissionsSkipped;
};
// Retires the activity's obsolete kit roles that no user has, their links,
// then their profiles that nobody uses.
KitPruneResult PruneObsoleteActivityKitRoles(const core::Context& ctx, const DbPtr& db, std::string_view activity);
// The same, raising the epoch when something was retired.
void pruneObsoleteActivityKitRoles(const core::Context& ctx, const DbPtr& db, std::string_view activity);

}  // namespace qorvan::auth
