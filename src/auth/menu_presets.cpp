/*
 * Keeps each role's menu list and its permission tokens in step. One direction derives menus from
 * the tokens a role holds, the other adds the tokens that its listed menus require, and both match
 * menus to tokens through the leaves of the capability manifest. Maintenance workshop roles are
 * handled apart: their key, found from the linked template code or the role's label, selects a
 * fixed menu list and a permission profile. The warm-up function runs the workshop steps in the
 * order they depend on; the database holds the state they share.
 */
#include "auth/menu_presets.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "auth/permission_catalog.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/role_links.hpp"
#include "auth/role_menus.hpp"
#include "auth/token_lists.hpp"
#include "auth/user_admin_guard.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "installation/bootstrap_rows.hpp"

namespace qorvan::auth {

using core::text::trimmed;

namespace {

// Given to a role whatever its tokens. The size of this array is also the threshold in
// applyRoleMenuPresetFromTokensTo, so a derived list no longer than this means that the tokens
// opened nothing.
constexpr std::array<std::string_view, 3> kFixedMenuIDs = {"home", "system-settings", "translations"};

// These words serve both as preset keys and as template codes, which is why
// resolveMaintenanceWorkshopPresetKey can return a matching code unchanged.
constexpr std::array<std::string_view, 3> kWorkshopPresetKeys = {"maintenance-technician", "maintenance-reception",
                                                                 "maintenance-coordinator"};

// Labels are compared exactly after trimming the role's text, so "maintenance technician" in lower
// case matches nothing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWorkshopRoleLabels = {{
    {"Maintenance Technician", "maintenance-technician"},
    {"Maintenance Reception", "maintenance-reception"},
    {"استقبال صيانة", "maintenance-reception"},
    {"كول سنتر", "maintenance-reception"},
    {"Maintenance Coordinator", "maintenance-coordinator"},
    {"مدير صيانة", "maintenance-coordinator"},
    {"منسق صيانة", "maintenance-coordinator"},
}};

// The leaves, or nothing when the manifest cannot be used: the runs then
// change nothing.
std::optional<std::vector<CapabilityManifestLeaf>> usableLeaves(std::optional<std::string_view> text) {
  try {
    // An empty list would still be a usable result; only an exception yields nullopt.
    return loadCapabilityManifestLeaves(text);
  } catch (const std::exception& e) {
    core::log_warn("capability manifest not loaded, menu presets skipped: {}", e.what());
    return std::nullopt;
  }
}

// Reads the first column alone, so the statement passed in must select the id there.
std::vector<int64_t> roleIDs(const core::Context& ctx, const DbPtr& db, std::string_view sql) {
  std::vector<int64_t> out;
  db::Rows rows = db::Querier(db).query(ctx, sql);
  while (rows.next()) out.push_back(rows.get_int64(0));
  return out;
}

// A missing or deleted role reads as empty text, the same as a role without a label.
std::string liveRoleTxt(const core::Context& ctx, const DbPtr& db, int64_t roleID) {
  auto r = db::Querier(db).query_row(ctx,
                                     "SELECT COALESCE(\"userRoleTxt\", '') FROM \"userRole\" WHERE \"userRoleId\" = ? "
                                     "AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE",
                                     {roleID});
  return r ? r->get_string(0) : std::string();
}

}  // namespace

session::UserInfo auditSessionUserForRole(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                          std::string_view roleTxt, const PermissionProfileMaps& maps) {
  session::UserInfo u;
  u.Role = trimmed(roleTxt);
  u.RoleID = roleID;
  int64_t permID = 0;
  // A link with a zero or negative permission id counts as no link, and the user keeps an empty
  // permission.
  if (auto link = loadRolePermissionLinkWithMaps(ctx, db, roleID, &maps); link && link->PermissionID > 0) {
    permID = link->PermissionID;
    u.PermissionID = permID;
    u.Permission = trimmed(link->PermissionTxt);
  }
  bool roleFlag = false;
  if (roleID > 0) {
    auto r = db::Querier(db).query_row(ctx,
                                       "SELECT COALESCE(\"userRoleFullAccess\", FALSE) FROM \"userRole\" "
                                       "WHERE \"userRoleId\" = ? AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE",
                                       {roleID});
    roleFlag = r && r->get_bool(0);
  }
  // Either source is enough: the flag on the role's row or the label of the linked permission.
  u.FullAccess = roleFlag || IsFullAccessPermissionLabel(u.Permission);
  u.Tokens = loadRoleTokenRows(ctx, db, roleID);
  // The role's own tokens win outright and are not merged with the profile's. A role with two own
  // tokens linked to a profile of ten gets two; with none of its own it gets the ten.
  if (u.Tokens.empty() && permID > 0) u.Tokens = tokensForPermissionIDWithMaps(ctx, db, permID, &maps);
  return u;
}

// Starts from the fixed ids and adds the leaves that the user may open. If the tokens allow only
// "doctor-waiting", the result is that id, the three fixed ones and "reception-exam", five in all,
// sorted by name.
std::vector<std::string> deriveMenuIDsForRoleTokens(const std::vector<CapabilityManifestLeaf>& leaves,
                                                    const session::UserInfo& user) {
  std::vector<std::string> ids(kFixedMenuIDs.begin(), kFixedMenuIDs.end());
  std::set<std::string> seen(ids.begin(), ids.end());
  for (const auto& leaf : leaves) {
    std::string id = trimmed(leaf.MenuID);
    // An id enters the set only once it is allowed, so when two leaves share a menu id and the
    // first is refused, the second can still admit it.
    if (id.empty() || seen.count(id)) continue;
    // A leaf that requires no tokens is open to any role.
    if (user.FullAccess || requiredMenuTokens(leaf).empty() || menuLeafAllowedByTokens(leaf, user)) {
      seen.insert(id);
      ids.push_back(std::move(id));
    }
  }
  // The exam screen is no entry of its own in the manifest: it opens from
  // the doctor's waiting list and the completed exams, and comes with them.
  if (!seen.count("reception-exam") && (seen.count("doctor-waiting") || seen.count("reception-exam-completed")))
    ids.emplace_back("reception-exam");
  // Sorting makes the result independent of the manifest's order; the fixed ids therefore do not
  // stay in front.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Collects the tokens that the given menus require, in the order first met. Ids without a leaf are
// passed over, so the result may be empty for a list that is not.
std::vector<std::string> menuParityTokensForMenus(const std::vector<std::string>& menuIDs,
                                                  const std::map<std::string, CapabilityManifestLeaf>& leavesByID) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& raw : menuIDs) {
    auto it = leavesByID.find(trimmed(raw));
    if (it == leavesByID.end()) continue;
    for (const auto& t : requiredMenuTokens(it->second)) {
      std::string tok = trimmed(t);
      // Duplicates are found without regard to case, but the first spelling is kept: "A.Read"
      // followed by "a.read" gives "A.Read" alone.
      if (tok.empty() || !seen.insert(core::text::to_lower(tok)).second) continue;
      out.push_back(std::move(tok));
    }
  }
  return out;
}

// Takes a querier rather than the database, so that backfillRoleTokensFromMenuMatrix can count
// inside its open transaction.
int64_t countActiveRoleTokens(const core::Context& ctx, const db::Querier& q, int64_t roleID) {
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"userRoleToken\" WHERE \"userRoleTokenUserRoleId\" = ? "
                       "AND \"userRoleTokenIsDeleted\" IS DISTINCT FROM TRUE",
                       {roleID});
  return r ? r->get_int64(0) : 0;
}

int64_t applyRoleMenuPresetFromTokens(const core::Context& ctx, const DbPtr& db, std::optional<int64_t> actorUserID,
                                      std::optional<std::string_view> manifestText) {
  // Tested before anything is touched, so an unusable manifest leaves even the schema alone. The
  // leaves are loaded again by the function called at the end.
  if (!usableLeaves(manifestText)) return 0;
  ensureRolePermissionLinkSchema(ctx, db);
  // Candidates are roles with a live link to a real permission, each listed once even when it has
  // several links.
  const std::vector<int64_t> ids = roleIDs(ctx, db,
                                           "SELECT DISTINCT \"rolePermissionLinkRoleId\" FROM \"rolePermissionLink\" "
                                           "WHERE \"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE "
                                           "AND \"rolePermissionLinkPermissionId\" > 0 ORDER BY 1");
  return applyRoleMenuPresetFromTokensTo(ctx, db, ids, actorUserID, manifestText);
}

// Fills in menus for roles that have no restriction yet, and returns how many were written. The
// steps read links, profiles and role tokens, so the tables are ensured before the maps are
// loaded.
int64_t applyRoleMenuPresetFromTokensTo(const core::Context& ctx, const DbPtr& db, const std::vector<int64_t>& ids,
                                        std::optional<int64_t> actorUserID,
                                        std::optional<std::string_view> manifestText, bool skipWorkshopRoles) {
  const auto leaves = usableLeaves(manifestText);
  if (!leaves) return 0;
  ensureRoleMenuPermissionSchema(ctx, db);
  ensureRolePermissionLinkSchema(ctx, db);
  ensureUserPermissionTokenSchema(ctx, db);
  ensureUserRoleTokenSchema(ctx, db);
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  int64_t count = 0;
  for (int64_t roleID : ids) {
    // A role that already has a menu list of its own is left as it is, so a repeated run does not
    // overwrite choices made by hand.
    if (!loadRoleMenuPermissionState(ctx, db, roleID).Unrestricted) continue;
    std::string roleTxt;
    try {
      // One unreadable label does not stop the run. With empty text, a workshop role can still be
      // recognized by the template code of its link.
      roleTxt = liveRoleTxt(ctx, db, roleID);
    } catch (const std::exception& e) {
      core::log_warn("menu preset: role {} text not read, taken as empty: {}", roleID, e.what());
    }
    // Workshop roles have their own fixed lists, which a list derived from tokens would replace.
    if (skipWorkshopRoles && roleUsesMaintenanceWorkshopPreset(ctx, db, roleID, roleTxt)) continue;
    // This name hides the parameter inside the loop body only; the loop itself still runs over the
    // roles passed in.
    const auto ids = deriveMenuIDsForRoleTokens(*leaves, auditSessionUserForRole(ctx, db, roleID, roleTxt, maps));
    // Nothing beyond the fixed menus was derived, so no list is written and the role is not
    // counted.
    if (ids.size() <= kFixedMenuIDs.size()) continue;
    replaceRoleMenuPermissions(ctx, db, roleID, ids, actorUserID);
    ++count;
  }
  return count;
}

// The opposite of the preset run: starts from the menus a role lists and adds the tokens they
// require. Returns the number of roles that gained a token, not the number of tokens.
int64_t backfillRoleTokensFromMenuMatrix(const core::Context& ctx, const DbPtr& db, std::optional<int64_t> actorUserID,
                                         std::optional<std::string_view> manifestText) {
  const auto leaves = usableLeaves(manifestText);
  if (!leaves) return 0;
  ensureRoleMenuPermissionSchema(ctx, db);
  ensureUserRoleTokenSchema(ctx, db);
  const auto byID = capabilityLeavesByMenuID(*leaves);
  int64_t count = 0;
  for (int64_t roleID : roleIDs(ctx, db,
                                "SELECT DISTINCT \"roleMenuPermissionRoleId\" FROM \"roleMenuPermission\" "
                                "WHERE \"roleMenuPermissionIsDeleted\" IS DISTINCT FROM TRUE")) {
    const RoleMenuState state = loadRoleMenuPermissionState(ctx, db, roleID);
    // An unrestricted role has no menu list to derive tokens from.
    if (state.Unrestricted) continue;
    const auto tokens = menuParityTokensForMenus(state.MenuIDs, byID);
    if (tokens.empty()) continue;
    // Counting and adding in one transaction, so the count tells what this
    // run added.
    db::Tx tx = db->begin(ctx);
    const int64_t before = countActiveRoleTokens(ctx, tx, roleID);
    insertRoleTokens(ctx, tx, roleID, tokens, actorUserID);
    const int64_t after = countActiveRoleTokens(ctx, tx, roleID);
    tx.commit();
    // A role going from 4 to 6 active tokens counts once; one that stays at 4 had them already and
    // does not count, so a second run over unchanged data returns 0.
    if (after > before) ++count;
  }
  return count;
}

// Giving a role a menu amounts to giving it the tokens behind that menu, so the actor is checked
// against those tokens. The check itself is left to enforceActorCanGrant, which refuses by
// throwing.
void enforceActorCanGrantRoleMenus(const core::Context& ctx, const DbPtr& db, const session::UserInfo* actor,
                                   int64_t roleID, const std::vector<std::string>& menuIDs,
                                   std::optional<std::string_view> manifestText) {
  if (menuIDs.empty()) return;
  const auto leaves = usableLeaves(manifestText);
  if (!leaves) return;
  const auto needed = menuParityTokensForMenus(menuIDs, capabilityLeavesByMenuID(*leaves));
  if (needed.empty()) return;
  std::set<std::string> held;
  // Lowered on both sides, since stored tokens and manifest tokens may differ in case.
  for (const auto& t : loadRoleTokenRows(ctx, db, roleID)) held.insert(core::text::to_lower(trimmed(t)));
  ConferredRights rights;
  for (const auto& t : needed) {
    // Only what the change would add is checked. If the menus need A and B and the role already
    // holds A, the actor has to be able to grant B alone.
    if (!held.count(core::text::to_lower(t))) rights.Tokens.push_back(t);
  }
  if (!rights.Tokens.empty()) enforceActorCanGrant(actor, rights);
}

// Reads the permission text of the role's oldest live link, by link id, and infers the template
// code from it. A link to a deleted permission does not pass the join, so HasLink is then false
// just as for a role without a link.
RoleLinkedPermissionCatalog lookupRoleLinkedPermissionCatalog(const core::Context& ctx, const DbPtr& db,
                                                              int64_t roleID) {
  RoleLinkedPermissionCatalog out;
  auto r = db::Querier(db).query_row(
      ctx,
      "SELECT FIRST 1 COALESCE(p.\"userPermissionTxt\", '') FROM \"rolePermissionLink\" l "
      "JOIN \"userPermission\" p ON p.\"userPermissionId\" = l.\"rolePermissionLinkPermissionId\" "
      "AND p.\"userPermissionIsDeleted\" IS DISTINCT FROM TRUE "
      "WHERE l.\"rolePermissionLinkRoleId\" = ? AND l.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE "
      "ORDER BY l.\"rolePermissionLinkId\"",
      {roleID});
  if (!r) return out;
  out.PermTxt = r->get_string(0);
  out.TemplateCode = trimmed(InferPermissionTemplateCodeFromTxt(out.PermTxt));
  out.HasLink = true;
  return out;
}

// Returns an empty key for a role that is not one of the listed workshop labels; callers use that
// as the test for an ordinary role.
std::string maintenanceWorkshopPresetKeyFromRoleTxt(std::string_view roleTxt) {
  const std::string txt = trimmed(roleTxt);
  for (const auto& [label, key] : kWorkshopRoleLabels) {
    if (label == txt) return std::string(key);
  }
  return {};
}

// The linked template code takes precedence over the label. A role named "Maintenance Reception"
// whose link has the code "maintenance-technician" resolves to the technician preset; with any
// code outside the three keys, the label decides.
std::string resolveMaintenanceWorkshopPresetKey(std::string_view roleTxt, std::string_view linkTemplateCode) {
  const std::string code = trimmed(linkTemplateCode);
  for (auto key : kWorkshopPresetKeys) {
    if (key == code) return code;
  }
  return maintenanceWorkshopPresetKeyFromRoleTxt(roleTxt);
}

// Answers by the same rule as the workshop preset run, so a role skipped here is one that the
// other run looks after.
bool roleUsesMaintenanceWorkshopPreset(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                       std::string_view roleTxt) {
  try {
    const auto link = lookupRoleLinkedPermissionCatalog(ctx, db, roleID);
    return !resolveMaintenanceWorkshopPresetKey(roleTxt, link.TemplateCode).empty();
  } catch (const std::exception& e) {
    core::log_warn("workshop preset lookup of role {} failed, taken as not owned: {}", roleID, e.what());
    return false;
  }
}

}  // namespace qorvan::auth

namespace qorvan::auth {
namespace {

// Bare slugs without the "maintenance-report-" prefix that menu ids carry. The coordinator's list
// below holds the same 24 in another order, so a new report has to be added to both to be
// recognized and also appear in that preset.
const std::vector<std::string> kReportSlugs = {"executive-summary",
                                               "request-register",
                                               "ticket-register",
                                               "sla-overdue",
                                               "dispatch-backlog",
                                               "return-unrepaired",
                                               "diagnosis-register",
                                               "cycle-times",
                                               "material-lines",
                                               "charge-lines",
                                               "material-usage",
                                               "material-request-register",
                                               "ticket-stock-transfers",
                                               "technician-stock",
                                               "damages",
                                               "invoice-approval-queue",
                                               "repair-invoices",
                                               "deposits-refunds",
                                               "quote-pipeline",
                                               "evaluations",
                                               "warranty-devices",
                                               "technician-performance",
                                               "status-summary",
                                               "repair-cost-summary"};

// The coordinator's report menus, in the order of the reports screen.
constexpr std::array<std::string_view, 24> kCoordinatorReportOrder = {"executive-summary",
                                                                      "status-summary",
                                                                      "dispatch-backlog",
                                                                      "sla-overdue",
                                                                      "cycle-times",
                                                                      "technician-performance",
                                                                      "request-register",
                                                                      "ticket-register",
                                                                      "diagnosis-register",
                                                                      "return-unrepaired",
                                                                      "evaluations",
                                                                      "warranty-devices",
                                                                      "invoice-approval-queue",
                                                                      "repair-invoices",
                                                                      "deposits-refunds",
                                                                      "quote-pipeline",
                                                                      "charge-lines",
                                                                      "repair-cost-summary",
                                                                      "material-lines",
                                                                      "material-usage",
                                                                      "material-request-register",
                                                                      "ticket-stock-transfers",
                                                                      "technician-stock",
                                                                      "damages"};

// Holds the labels of the first table with the same keys, plus "فني صيانة", which that table
// lacks. A role with this label and no workshop template code is therefore reached through this
// table alone.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kForcedWorkshopLabels = {{
    {"Maintenance Technician", "maintenance-technician"},
    {"Maintenance Reception", "maintenance-reception"},
    {"Maintenance Coordinator", "maintenance-coordinator"},
    {"فني صيانة", "maintenance-technician"},
    {"كول سنتر", "maintenance-reception"},
    {"استقبال صيانة", "maintenance-reception"},
    {"منسق صيانة", "maintenance-coordinator"},
    {"مدير صيانة", "maintenance-coordinator"},
}};

}  // namespace

// Returns an empty list for an unknown key, which forceWorkshopRoleMenuPresetByRoleTxt takes as a
// reason to leave the role untouched.
std::vector<std::string> MaintenanceWorkshopRoleMenuIDs(std::string_view presetKey) {
  const std::string key = trimmed(presetKey);
  if (key == "maintenance-technician")
    return {"maintenance-ticket-list", "maintenance-material-request-list", "maintenance-damage-list"};
  if (key == "maintenance-reception")
    return {"maintenance-request-list", "customer-device-list",       "device-types", "device-models",
            "device-accessories",       "maintenance-evaluation-list"};
  if (key != "maintenance-coordinator") return {};
  // The coordinator prices the work on the ticket (its charge lines).
  std::vector<std::string> out = {"maintenance-dispatch-list",
                                  "maintenance-ticket-list",
                                  "customer-device-list",
                                  "device-types",
                                  "device-models",
                                  "device-accessories",
                                  "maintenance-evaluation-list",
                                  "maintenance-approval-list",
                                  "maintenance-material-approval-list",
                                  "warehouse-transfer-requests",
                                  "maintenance-technician-stock-list",
                                  "maintenance-damage-list",
                                  "maintenance-reports"};
  // Adds the 24 report menus to the 13 entries above, 37 in all. The order array has an explicit
  // size: a size larger than its entries would leave empty slugs and produce the bare id
  // "maintenance-report-".
  for (auto slug : kCoordinatorReportOrder) out.push_back("maintenance-report-" + std::string(slug));
  return out;
}

// The whole text is the search key for a stored permission profile in the repair and preset runs.
// If a change here no longer finds a profile, links are not repaired, and workshop roles without a
// link are passed over.
std::string maintenanceWorkshopPresetTokenTxt(std::string_view presetKey) {
  const std::string key = trimmed(presetKey);
  if (key == "maintenance-technician")
    return "maintenance.ticket.work,maintenance.ticket.submit,maintenance.materialRequest.create,"
           "maintenance.damage.create,maintenance.damage.read";
  if (key == "maintenance-reception")
    return "maintenance.request.create,maintenance.request.print,maintenance.request.cancel,"
           "maintenance.quote.confirm,maintenance.evaluate,maintenance.request.deliver";
  if (key == "maintenance-coordinator")
    return "maintenance.dispatch.assign,maintenance.ticket.view,maintenance.invoice.approve,"
           "maintenance.invoice.reject,maintenance.materialRequest.approveAny,maintenance.price.edit,"
           "maintenance.warranty.decide,maintenance.reports.read";
  return {};
}

// Asks the first label table, then the forced one. Because the shared labels agree, the second
// search matters for "فني صيانة", which gives "maintenance-technician".
std::string maintenanceWorkshopForcedPresetKey(std::string_view roleTxt) {
  std::string key = maintenanceWorkshopPresetKeyFromRoleTxt(roleTxt);
  if (!key.empty()) return key;
  const std::string txt = trimmed(roleTxt);
  for (const auto& [label, k] : kForcedWorkshopLabels) {
    if (label == txt) return std::string(k);
  }
  return {};
}

// Returns a reference to the file's constant list, which lives as long as the program, so callers
// need no copy.
const std::vector<std::string>& maintenanceReportSlugs() { return kReportSlugs; }

// Compares the bare slug exactly: "damages" is known, "maintenance-report-damages" is not.
bool isMaintenanceReportSlug(std::string_view slug) {
  return std::find(kReportSlugs.begin(), kReportSlugs.end(), slug) != kReportSlugs.end();
}

// Works on a trimmed copy, so the caller's list keeps its order.
std::vector<std::string> sortedMenuIDCopy(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(trimmed(id));
  std::sort(out.begin(), out.end());
  return out;
}

// Order and surrounding spaces do not matter, but repeats do: a list holding the same id twice
// differs from one holding it once. The preset runs use this to avoid rewriting a role whose menus
// already match.
bool menuIDsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return sortedMenuIDCopy(a) == sortedMenuIDCopy(b);
}

// Moves a reception role from the nurse template to the reception profile. All three conditions
// must hold: the resolved preset, the role's own label and the present template code. A role
// labelled "كول سنتر" linked to "hospital-nurse" is moved; one whose link has another code is kept
// as it is.
bool repairMaintenanceWorkshopRolePermissionLink(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                                 std::string_view roleTxt, std::string_view presetKey,
                                                 std::string_view currentTemplateCode) {
  if (trimmed(presetKey) != "maintenance-reception" ||
      maintenanceWorkshopPresetKeyFromRoleTxt(roleTxt) != "maintenance-reception" ||
      trimmed(currentTemplateCode) != "hospital-nurse")
    return false;
  const auto profile =
      lookupUserPermissionIDByTxt(ctx, db::Querier(db), maintenanceWorkshopPresetTokenTxt("maintenance-reception"));
  // Without a stored reception profile there is no id to point to, so the present link stays.
  if (!profile) return false;
  // Changes each live link of the role, not just the oldest one that the template code was read
  // from.
  db->exec(ctx,
           "UPDATE \"rolePermissionLink\" SET \"rolePermissionLinkPermissionId\" = ?, \"rolePermissionLinkDateTime\" = "
           "CURRENT_TIMESTAMP WHERE \"rolePermissionLinkRoleId\" = ? AND \"rolePermissionLinkIsDeleted\" IS DISTINCT "
           "FROM TRUE",
           {*profile, roleID});
  return true;
}

// Brings each live role that resolves to a workshop key to its preset: first the permission link,
// then the menus. Roles already in order are not written, so the counts report real changes and a
// repeated run normally returns zeros.
WorkshopPresetCounts ensureMaintenanceWorkshopRoleMenuPresets(const core::Context& ctx, const DbPtr& db,
                                                              std::optional<int64_t> actorUserID) {
  ensureRoleMenuPermissionSchema(ctx, db);
  ensureRolePermissionLinkSchema(ctx, db);
  struct Role {
    int64_t id;
    std::string txt;
  };
  std::vector<Role> roles;
  {
    db::Rows rows = db->query(ctx,
                              "SELECT \"userRoleId\", COALESCE(\"userRoleTxt\", '') FROM \"userRole\" WHERE "
                              "\"userRoleIsDeleted\" IS DISTINCT FROM TRUE");
    while (rows.next()) roles.push_back({rows.get_int64(0), rows.get_string(1)});
  }
  WorkshopPresetCounts n;
  for (const auto& role : roles) {
    // Looked up once per role, since the template code decides the key and HasLink decides between
    // repairing and creating.
    const auto link = lookupRoleLinkedPermissionCatalog(ctx, db, role.id);
    const std::string key = resolveMaintenanceWorkshopPresetKey(role.txt, link.TemplateCode);
    if (key.empty()) continue;
    if (link.HasLink) {
      if (repairMaintenanceWorkshopRolePermissionLink(ctx, db, role.id, role.txt, key, link.TemplateCode))
        ++n.linksRepaired;
    } else {
      const auto profile = lookupUserPermissionIDByTxt(ctx, db::Querier(db), maintenanceWorkshopPresetTokenTxt(key));
      // Skips the menus as well: a role that could not be linked to a profile is left entirely
      // unchanged.
      if (!profile) continue;
      // The link is committed before the menus are replaced, so a failure in the menu step leaves
      // the new link in place, and the next run finds it and goes on from there.
      db::Tx tx = db->begin(ctx);
      setup::ensureRolePermissionLink(ctx, tx, role.id, *profile);
      tx.commit();
      ++n.linksCreated;
    }
    const RoleMenuState state = loadRoleMenuPermissionState(ctx, db::Querier(db), role.id);
    const std::vector<std::string> preset = MaintenanceWorkshopRoleMenuIDs(key);
    // Any difference replaces the whole list, so menus added by hand to a workshop role are taken
    // out again on the next run.
    if (menuIDsEqual(state.MenuIDs, preset)) continue;
    replaceRoleMenuPermissions(ctx, db, role.id, preset, actorUserID);
    ++n.rolesUpdated;
  }
  return n;
}

// Finds the role by its label alone, without looking at its link or template code, and compares
// before writing, like the preset run.
void forceWorkshopRoleMenuPresetByRoleTxt(const core::Context& ctx, const DbPtr& db, std::string_view roleTxt,
                                          std::string_view presetKey) {
  const std::vector<std::string> preset = MaintenanceWorkshopRoleMenuIDs(presetKey);
  if (preset.empty()) return;
  const std::string label = trimmed(roleTxt);
  // Both sides are trimmed, so stray spaces in the stored label do not hide the role. If several
  // live roles share the label, the one with the lowest id is taken.
  auto r = db->query_row(ctx,
                         "SELECT FIRST 1 \"userRoleId\" FROM \"userRole\" WHERE TRIM(\"userRoleTxt\") = CAST(? AS "
                         "VARCHAR(222)) AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"userRoleId\"",
                         {label});
  if (!r) return;
  const int64_t roleID = r->get_int64(0);
  const RoleMenuState state = loadRoleMenuPermissionState(ctx, db::Querier(db), roleID);
  // No actor is passed, because this change is not made on behalf of a signed-in user.
  if (!menuIDsEqual(state.MenuIDs, preset)) replaceRoleMenuPermissions(ctx, db, roleID, preset, std::nullopt);
}

// Several labels share a key, for example "كول سنتر" and "استقبال صيانة", and each is looked up
// separately, so differently named roles of one kind are all reached. A label without a role is
// simply passed over.
void forceMaintenanceWorkshopRoleMenusByKnownLabels(const core::Context& ctx, const DbPtr& db) {
  for (const auto& [label, key] : kForcedWorkshopLabels) forceWorkshopRoleMenuPresetByRoleTxt(ctx, db, label, key);
}

// The order matters. The catalog and template steps come before the preset run, which looks up
// profiles by their token text and reads template codes from the links. The label pass comes last,
// to reach roles that the preset run does not recognize, or skipped for want of a profile.
void ensureMaintenanceWorkshopRoleMenuPresetsWarmup(const core::Context& ctx, const DbPtr& db) {
  ensureRoleMenuPermissionSchema(ctx, db);
  ensureOpsPermissionCatalogLight(ctx, db);
  upgradeMaintenanceWorkshopRoleTemplates(ctx, db);
  ensureMaintenanceWorkshopRoleMenuPresets(ctx, db, std::nullopt);
  forceMaintenanceWorkshopRoleMenusByKnownLabels(ctx, db);
}

}  // namespace qorvan::auth
