#pragma once
// The permission audit and its repairs: GET /ops/permission-audit, GET
// /ops/permission-audit/enforcement-preview, and POST .../reconcile,
// .../repair-dual-read and .../menu-align. Each repair raises the
// permissions epoch, records the change in the user-administration trail
// and answers a fresh audit report.
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "auth/permission_store.hpp"
#include "http/request.hpp"

namespace qorvan::auth {

// What the token-storage repair did; counts are never negative.
struct OpsTokenStorageRepairStats {
  int64_t backfilledMissingRows = 0;
  int64_t dualReadResynced = 0;
  int64_t roleDriftResynced = 0;
  int64_t menuParityRoleTokens = 0;
};
// The repair itself, without the epoch and the trail.
OpsTokenStorageRepairStats repairPermissionTokenStorage(const core::Context& ctx, const DbPtr& db,
                                                        std::optional<int64_t> actorUserID);

void GetOpsPermissionAudit(http::Ctx& c);
void GetOpsPermissionEnforcementPreview(http::Ctx& c);
void PostOpsPermissionReconcile(http::Ctx& c);
void PostOpsPermissionRepairDualRead(http::Ctx& c);
void PostOpsPermissionMenuAlign(http::Ctx& c);

}  // namespace qorvan::auth
