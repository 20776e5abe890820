#pragma once
// The permission audit report: how far a database's permission data is
// ready for strict token checks and for enforcement by the route policy,
// with a cutover checklist and the suggested next phase of the roll-out.
// Built afresh on each call; before reading it runs the light catalog
// upkeep, the schema ensures of the tables it reads and the full-access
// token migration, which may write. Database errors are thrown.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/policy_audit.hpp"

namespace qorvan::auth {

class UserIdentity;

struct OpsPermissionAuditRow {
  int64_t id = 0;
  std::string txt;
  int64_t type = 0;
  int64_t restaurantOnlyGaps = 0;
  bool hasOpsFire = false;
  bool hasRestaurantFire = false;
};
struct OpsPermissionAuditUser {
  int64_t userId = 0;
  std::string username;
  std::string roleTxt;
  int64_t permissionId = 0;
  std::string permissionTxt;
  int64_t restaurantOnlyGaps = 0;
};
struct OpsPermissionAuditGapSample {
  int64_t permissionId = 0;
  std::string txt;
  int64_t restaurantOnlyGaps = 0;
};
struct OpsPermissionAuditRoleGap {
  int64_t roleId = 0;
  std::string roleTxt;
};
struct OpsPermissionAuditUserRoleDefault {
  int64_t userId = 0;
  std::string username;
  std::string roleTxt;
  int64_t permissionId = 0;
  std::string permissionTxt;
  int64_t restaurantGaps = 0;
};
struct OpsPermissionAuditMatrixRole {
  int64_t roleId = 0;
  std::string roleTxt;
  bool unrestricted = true;
  int64_t menuCount = 0;
};
struct OpsPermissionTokenRowStats {
  int64_t permissionsWithRowTokens = 0;
  int64_t permissionsWithoutRows = 0;
  int64_t totalActiveRowTokens = 0;
  int64_t dualReadMismatchCount = 0;
};
struct OpsPermissionTokenDualReadSample {
  int64_t permissionId = 0;
  std::string permissionCode;  // left out of the JSON when empty
  std::string txt;             // as stored
};
struct OpsRoleTokenStorageStats {
  int64_t rolesWithTokenRows = 0;
  int64_t totalRoleTokenRows = 0;
  int64_t rolePermissionDriftCount = 0;
};
struct OpsRolePermissionDriftSample {
  int64_t roleId = 0;
  std::string roleTxt;
  int64_t permissionId = 0;
  int64_t linkTokenCount = 0;
  int64_t roleTokenRowCount = 0;
};
struct OpsLegacyFullAccessStats {
  int64_t legacyFullAccessProfileCount = 0;
  int64_t legacyFullAccessRoleCount = 0;
  int64_t fullAccessProfilesMissingStarTokenCount = 0;
};
struct OpsMenuMatrixTokenStats {
  bool manifestLoaded = false;
  int64_t manifestMenuLeafCount = 0;
  int64_t menuLeavesWithTokens = 0;
  int64_t menuAllowedWithoutTokenCount = 0;
  int64_t unrestrictedLinkedRoleCount = 0;
};
struct OpsMenuMatrixTokenGapSample {
  int64_t roleId = 0;
  std::string roleTxt;
  std::string menuId;
  std::string missingToken;
};
// The fixed route counts of the server.
struct OpsRouteInventoryBaseline {
  int64_t totalRoutes = 1371;
  int64_t publicUnauth = 42;
  int64_t protectedTotal = 1329;
  int64_t protectedAuthOnly = 1033;
  int64_t explicitPermission = 268;
  int64_t explicitOther = 28;
};
struct OpsCutoverChecklist {
  bool permissionTxtDualRead = false;
  bool strictTokenMatch = false;
  bool allowRoleNameBypass = false;
  std::string routePolicyMode;
  bool catalogComplete = false;
  bool tokenRowsComplete = false;
  bool dualReadAligned = false;
  bool rolePermissionDriftClear = false;
  bool linkedRolesMenuRestricted = false;
  bool restaurantAliasesClear = false;
  bool manifestLoaded = false;
  bool allRolesPermissionLinked = false;
  bool menuMatrixTokenGapsClear = false;
  bool cutoverReady = false;
  std::string suggestedLanPhase;  // left out of the JSON when empty
};

struct OpsPermissionAuditReport {
  std::string generatedAt;
  int64_t permissionRows = 0;
  int64_t expandedReadyRows = 0;
  int64_t restaurantOnlyGaps = 0;
  std::vector<OpsPermissionAuditRow> templates;
  std::vector<OpsPermissionAuditRow> tokens;
  std::vector<OpsPermissionAuditUser> usersAffected;
  std::vector<OpsPermissionAuditGapSample> gapSamples;
  std::vector<OpsPermissionAuditRoleGap> rolesWithoutLink;
  std::vector<OpsPermissionAuditUserRoleDefault> usersRoleDefault;
  std::vector<OpsPermissionAuditMatrixRole> matrixRoles;
  int64_t matrixOpenRolesCount = 0;
  int64_t matrixRestrictedRolesCount = 0;
  std::vector<std::string> missingCatalogTokens;
  std::vector<std::string> nonCanonicalTokens;
  EnforcementSnapshot permissionEnforcement;
  OpsPermissionTokenRowStats tokenRowStats;
  std::vector<OpsPermissionTokenDualReadSample> dualReadMismatchSamples;
  OpsRoleTokenStorageStats roleTokenStorageStats;
  std::vector<OpsRolePermissionDriftSample> rolePermissionDriftSamples;
  OpsLegacyFullAccessStats legacyFullAccessStats;
  OpsMenuMatrixTokenStats menuMatrixTokenStats;
  std::vector<OpsMenuMatrixTokenGapSample> menuMatrixTokenGapSamples;
  OpsRouteInventoryBaseline routeInventoryBaseline;
  OpsCutoverChecklist cutoverChecklist;
};
// Keys in the report's order; the counts of the lists are written from
// them; empty lists as [], empty sample lists as null.
void to_json(nlohmann::ordered_json& j, const OpsPermissionAuditReport& r);

// What an audit reads besides the database: the user-name identity (null:
// names shown as stored), the route-policy counters and the capability
// manifest text (the embedded one when none).
struct OpsPermissionAuditInputs {
  const UserIdentity* identity = nullptr;
  const PolicyAuditCounters* counters = nullptr;  // null: the process's
  std::optional<std::string_view> manifestText;
};

OpsPermissionAuditReport RunOpsPermissionAudit(const core::Context& ctx, const DbPtr& db,
                                               const OpsPermissionAuditInputs& in = {});

// The sections, each filling its part of the report.
void populatePermissionTokenRowStats(const core::Context& ctx, const DbPtr& db, OpsPermissionAuditReport& r);
void populateDualReadParity(const PermissionProfileMaps& maps, OpsPermissionAuditReport& r);
void populateRoleTokenStorageAudit(const core::Context& ctx, const DbPtr& db, OpsPermissionAuditReport& r);
void populateLegacyFullAccessAudit(const core::Context& ctx, const DbPtr& db, OpsPermissionAuditReport& r);
void populateMenuMatrixTokenAudit(const core::Context& ctx, const DbPtr& db, OpsPermissionAuditReport& r,
                                  std::optional<std::string_view> manifestText = std::nullopt);
void populateCutoverChecklist(OpsPermissionAuditReport& r, const AuditSnapshot& snapshot);
// The storage part of readiness: no restaurant gaps, at least one profile,
// every profile with rows, no role drift, dual read aligned, no
// unrestricted linked role.
bool opsPermissionCutoverReady(const OpsPermissionAuditReport& r);
// "fixStorage", "fixMenu", "enableAudit", "reviewWouldDeny",
// "armEnforceWaves", "permissionFlagsCutover" or "steady".
std::string inferLanRoutePolicyPhase(const OpsPermissionAuditReport& r, const AuditSnapshot& snapshot);

// rolePermissionDriftCount alone (the role section on an empty report).
int64_t countRolePermissionDrift(const core::Context& ctx, const DbPtr& db);

// A stored user name for display: deciphered with the identity when it is
// enciphered and gives a non-blank name; else the trimmed stored text, or
// the fallback when that is empty.
std::string resolveAuditUsername(const UserIdentity* identity, std::string_view stored, std::string_view fallback);

}  // namespace qorvan::auth
