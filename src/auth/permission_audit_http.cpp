/*
 * Answers the audit requests and holds the token-storage repair that one of them runs. The POST
 * handlers write first, then raise the epoch, then record the change, and build the reply last, so
 * the report in the answer shows the state after the change. An exception in a write step
 * therefore leaves the epoch and the trail as they were. The full report goes out through one
 * shared helper, to which a handler passes only its extra keys, while the enforcement preview
 * reads in-process figures alone.
 */
#include "auth/permission_audit_http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "auth/effective_permissions.hpp"
#include "auth/full_access.hpp"
#include "auth/menu_presets.hpp"
#include "auth/permission_audit.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/token_reconcile.hpp"
#include "auth/user_admin_audit.hpp"
#include "auth/user_identity.hpp"
#include "core/log.hpp"
#include "handler/work.hpp"
#include "session/session.hpp"

namespace qorvan::auth {

namespace {

using ojson = nlohmann::ordered_json;

// A failure to get the identity is logged and becomes null, which the audit accepts, so a missing
// identity costs readable names but not the report.
std::shared_ptr<const UserIdentity> processIdentity() {
  try {
    return GetUserIdentity();
  } catch (const std::exception& e) {
    core::log_warn("permission audit: no user-name identity, names shown as stored: {}", e.what());
    return nullptr;
  }
}

// An ID of zero or below counts as no actor, so the repairs get nullopt instead of a meaningless
// ID.
std::optional<int64_t> actorOf(const handler::Work& w) {
  return w.user().ID > 0 ? std::optional<int64_t>(w.user().ID) : std::nullopt;
}

// Both a request without the session local and one whose local holds an empty session count as
// having none.
bool hasSession(const http::Ctx& c) {
  const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
  return rs && rs->session;
}

// {"status":"ok","report":...} and the extra keys of the endpoint.
void replyWithAudit(handler::Work& w, ojson extra = ojson::object()) {
  // The audit gets only a raw pointer; this shared_ptr keeps the identity alive until the report
  // is built.
  const auto identity = processIdentity();
  const OpsPermissionAuditReport report = RunOpsPermissionAudit(w.ctx(), w.db(), {.identity = identity.get()});
  ojson body{{"status", "ok"}};
  body["report"] = report;
  // Written after status and report, which the ordered JSON keeps in that order; an extra key with
  // either name would overwrite it.
  for (auto& [k, v] : extra.items()) body[k] = v;
  // Stored names may hold bytes that are not valid UTF-8: replace puts U+FFFD in their place,
  // where the default handler would throw and lose the whole answer.
  w.http().json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Without a session the change stands but no trail entry is written.
void recordChange(handler::Work& w, std::string_view action, const std::string& detail) {
  if (hasSession(w.http())) logUserAdminChange(w.ctx(), w.db(), action, 0, detail, w.user());
}

// With profiles 1, 2 and 3 in TxtByID and token rows for 1 and 3 only, the result is 1.
int64_t profilesWithoutRows(const PermissionProfileMaps& maps) {
  return std::count_if(maps.TxtByID.begin(), maps.TxtByID.end(),
                       [&](const auto& e) { return !maps.TokensByPerm.count(e.first); });
}

}  // namespace

// Two of the counts are differences between a state loaded before the writes and one loaded after
// them, not sums of what the steps return.
OpsTokenStorageRepairStats repairPermissionTokenStorage(const core::Context& ctx, const DbPtr& db,
                                                        std::optional<int64_t> actorUserID) {
  ensureOpsPermissionCatalogLight(ctx, db);
  ensureUserPermissionTokenSchema(ctx, db);
  const PermissionProfileMaps before = loadPermissionProfileMaps(ctx, db);
  const int64_t withoutRowsBefore = profilesWithoutRows(before);
  const int64_t mismatchesBefore = countPermissionDualReadMismatches(before);
  const int64_t driftBefore = countRolePermissionDrift(ctx, db);

  // The backfill marks are dropped before the work and set again only after the last step, so an
  // exception on the way never reaches the two mark calls.
  invalidatePermissionTokenBackfillCaches(ctx, db);
  backfillAllPermissionTokenRows(ctx, db);
  repairPermissionTokenDualReadFromTxt(ctx, db, actorUserID);
  migrateFullAccessPermissionTokenRows(ctx, db);
  const int64_t repairedRoles = repairRoleTokenDriftFromLinkedPermission(ctx, db, actorUserID);
  const int64_t menuParity = backfillRoleTokensFromMenuMatrix(ctx, db, actorUserID);
  markUserPermissionTokenBackfillReady(ctx, db);
  markUserRoleTokenBackfillReady(ctx, db);

  // Loaded anew because the maps taken before are a copy in memory that the steps above do not
  // update.
  const PermissionProfileMaps after = loadPermissionProfileMaps(ctx, db);
  const int64_t driftAfter = countRolePermissionDrift(ctx, db);
  OpsTokenStorageRepairStats s;
  // Held at zero because other writers may add profiles meanwhile: 5 before and 2 after give 3, 2
  // before and 4 after give 0.
  s.backfilledMissingRows = std::max<int64_t>(0, withoutRowsBefore - profilesWithoutRows(after));
  s.dualReadResynced = std::max<int64_t>(0, mismatchesBefore - countPermissionDualReadMismatches(after));
  const int64_t repaired = std::max<int64_t>(0, repairedRoles);
  // The repair's own count wins when it is above zero. Only when it reports none and the drift
  // still fell is the fall used: drift 7 to 3 with 0 repaired gives 4, with 2 repaired gives 2.
  s.roleDriftResynced = driftAfter < driftBefore && repaired == 0 ? driftBefore - driftAfter : repaired;
  s.menuParityRoleTokens = menuParity;
  return s;
}

void GetOpsPermissionAudit(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  replyWithAudit(w);
}

void GetOpsPermissionEnforcementPreview(http::Ctx& c) {
  nlohmann::json body{{"status", "ok"}};
  body["snapshot"] = AuditSnapshotNow();
  body["permissionEnforcement"] = EnforcementSnapshotNow();
  c.json(200, body);
}

void PostOpsPermissionReconcile(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Long);
  ensureOpsPermissionCatalogLight(w.ctx(), w.db());
  // Runs before the presets, which are derived from the tokens and so see them reconciled.
  const int64_t menuParity = ReconcilePermissionTokens(w.ctx(), w.db());
  const int64_t menuPreset = applyRoleMenuPresetFromTokens(w.ctx(), w.db(), actorOf(w));
  permissionepoch::Bump();
  recordChange(w, "permissionReconcile", fmt::format("menuParityRoles={} menuPresetRoles={}", menuParity, menuPreset));
  replyWithAudit(w, {{"menuPresetRoles", menuPreset}, {"menuParityRoleTokens", menuParity}});
}

void PostOpsPermissionRepairDualRead(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Posting);
  const OpsTokenStorageRepairStats s = repairPermissionTokenStorage(w.ctx(), w.db(), actorOf(w));
  permissionepoch::Bump();
  recordChange(w, "permissionTokenStorageRepair",
               fmt::format("backfilled={} dualResynced={} roleDriftResynced={} menuParityRoles={}",
                           s.backfilledMissingRows, s.dualReadResynced, s.roleDriftResynced, s.menuParityRoleTokens));
  replyWithAudit(w, {{"repair",
                      {{"backfilledMissingRows", s.backfilledMissingRows},
                       {"dualReadResynced", s.dualReadResynced},
                       {"roleDriftResynced", s.roleDriftResynced},
                       {"menuParityRoleTokens", s.menuParityRoleTokens}}}});
}

void PostOpsPermissionMenuAlign(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Posting);
  ensureOpsPermissionCatalogLight(w.ctx(), w.db());
  const int64_t menuPreset = applyRoleMenuPresetFromTokens(w.ctx(), w.db(), actorOf(w));
  // Placed between the two steps so that the backfill does not rely on a ready mark set before the
  // presets changed; the mark returns once the backfill has finished.
  invalidateUserRoleTokenBackfillCache(w.ctx(), w.db());
  const int64_t menuParity = backfillRoleTokensFromMenuMatrix(w.ctx(), w.db(), actorOf(w));
  markUserRoleTokenBackfillReady(w.ctx(), w.db());
  permissionepoch::Bump();
  recordChange(w, "permissionMenuAlign", fmt::format("menuPresetRoles={} menuParityRoles={}", menuPreset, menuParity));
  replyWithAudit(w, {{"menuPresetRoles", menuPreset}, {"menuParityRoleTokens", menuParity}});
}

}  // namespace qorvan::auth
