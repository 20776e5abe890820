/*
 * Gives an installation the roles and permission profiles that suit its activity, and retires
 * those its kit has dropped. EnsureActivityPermissionKit takes the seeds from a fixed table, finds
 * or creates each profile, ensures the role and links the two, then presets the menus, prunes and
 * bumps the permission epoch. An existing profile is looked for by display name first and by
 * template code second. Deletion is by flag: lookups and counts pass over flagged rows, and a role
 * or profile still in use is kept.
 */
#include "auth/activity_kits.hpp"

#include <algorithm>

#include "auth/effective_permissions.hpp"
#include "auth/full_access.hpp"
#include "auth/menu_presets.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/role_links.hpp"
#include "auth/token_lists.hpp"
#include "auth/txt_master_access.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "masters/txt_master.hpp"
#include "installation/bootstrap_rows.hpp"
#include "installation/install_settings.hpp"

namespace qorvan::auth {

using core::text::trimmed;

namespace {

// Shared by the sales and salesMaintenance kits, so both lead to the same role and profile. The
// inner values are the profile's name, its template code (blank here) and its tokens, separated by
// commas.
constexpr KitRoleSeed kSalesCashier{"كاشير مبيعات", {"صلاحية كاشير مبيعات", "", "users.view"}};

// The keys must be spelled as NormalizeActivity returns them, since the kit functions look up its
// result. A seed with a blank template code can be found again by its name alone: after a rename
// here, the next run inserts a second profile unless a live one already bears the new name.
const std::map<std::string, std::vector<KitRoleSeed>, std::less<>>& kits() {
  static const std::map<std::string, std::vector<KitRoleSeed>, std::less<>> k = {
      {"sales", {kSalesCashier, {"مشرف مبيعات", {"صلاحية مشرف مبيعات", "", "users.manage,users.view"}}}},
      {"clinics",
       {{"استقبال عيادات", {"صلاحية استقبال عيادات", "", "reception.pay,reception.cancel,reception.exam.open"}},
        {"طبيب عيادات", {"صلاحية طبيب عيادات", "clinic-doctor", "clinic.doctor,reception.pay"}}}},
      {"hospital",
       {{"تمريض",
         {"صلاحية تمريض", "hospital-nurse",
          "hospital.admit,hospital.discharge,hospital.lab.approve,pharmacy.clinical,reception.pay"}},
        {"طبيب مستشفى",
         {"صلاحية طبيب مستشفى", "hospital-doctor",
          "clinic.doctor,hospital.admit,hospital.discharge,hospital.or,hospital.lab.approve"}}}},
      {"pharmacy",
       {{"صيدلي", {"صلاحية صيدلي", "", "pharmacy.dispense"}},
        {"كاشير صيدلية", {"صلاحية كاشير صيدلية", "", "reception.pay,users.view"}}}},
      {"restaurant",
       {{"نادل", {"صلاحية نادل", "waiter", "ops.fire,ops.service,restaurant.floor"}},
        {"مطبخ", {"صلاحية مطبخ", "kitchen", "ops.kds"}},
        {"كاشير مطعم",
         {"صلاحية كاشير مطعم", "cashier",
          "ops.fire,ops.service,restaurant.floor,restaurant.settle,delivery.view,delivery.assign,delivery.transition,"
          "pharmacy.dispense,reception.*"}},
        {"وكيل طباعة", {"صلاحية وكيل طباعة", "printer", "ops.print"}},
        // The manager reads the restaurant's reports.
        {"مشرف تشغيل",
         {"صلاحية مشرف تشغيل", "ops-manager",
          "ops.fire,ops.kds,ops.service,ops.print,ops.settings,restaurant.reports"}}}},
      {"salesMaintenance",
       {{"فني صيانة",
         {"صلاحية فني صيانة", "maintenance-technician",
          "maintenance.ticket.work,maintenance.ticket.submit,maintenance.materialRequest.create,"
          "maintenance.damage.create,maintenance.damage.read"}},
        {"كول سنتر",
         {"صلاحية كول سنتر", "maintenance-reception",
          "maintenance.request.create,maintenance.request.print,maintenance.request.cancel,maintenance.quote.confirm,"
          "maintenance.evaluate,maintenance.request.deliver"}},
        {"منسق صيانة",
         {"صلاحية منسق صيانة", "maintenance-coordinator",
          "maintenance.dispatch.assign,maintenance.ticket.view,maintenance.invoice.approve,"
          "maintenance.invoice.reject,maintenance.materialRequest.approveAny,maintenance.price.edit,"
          "maintenance.warranty.decide,maintenance.reports.read"}},
        {"أمين مخزن فني",
         {"صلاحية أمين مخزن فني", "maintenance-storekeeper",
          "maintenance.materialRequest.approve,maintenance.warehouse.techIssues.read,maintenance.damage.read"}},
        kSalesCashier}},
  };
  return k;
}

// A role to retire and the profile that goes with it, both given by their stored texts.
struct ObsoleteKitRole {
  std::string_view Role;
  std::string_view Permission;
};
std::vector<ObsoleteKitRole> obsoleteKitRolesForActivity(std::string_view activity) {
  // The sales kit seeds this same pair, so it is retired under salesMaintenance and nowhere else.
  if (activity == "salesMaintenance") return {{"مشرف مبيعات", "صلاحية مشرف مبيعات"}};
  return {};
}

std::string canonicalActivity(std::string_view activity) { return setup::installsettings::NormalizeActivity(activity); }

void ensureKitTables(const core::Context& ctx, const DbPtr& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("user-roles"));
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("user-permissions"));
  ensureRolePermissionLinkSchema(ctx, db);
}

// The statement must take the id as its one parameter and select the count as its first column.
// Leaving out deleted rows is up to the statement; no row counts as 0.
int64_t countLive(const core::Context& ctx, const DbPtr& db, std::string_view sql, int64_t id) {
  auto row = db::Querier(db).query_row(ctx, sql, {id});
  return row ? row->get_int64(0) : 0;
}

// The first live row of a text master whose trimmed text is the trimmed
// text, exactly; a blank text finds nothing.
std::optional<int64_t> firstLiveWithTxt(const core::Context& ctx, const db::Querier& q, const std::string& table,
                                        std::string_view txt) {
  const std::string t = trimmed(txt);
  // Without this, a blank text would match a live row whose own text is blank.
  if (t.empty() || !q) return std::nullopt;
  // IS DISTINCT FROM TRUE also keeps rows whose deleted flag is NULL, which a comparison with
  // FALSE would lose. The table name is also the prefix of its columns: "userRole" gives
  // userRoleId, userRoleIsDeleted and userRoleTxt.
  auto row = q.query_row(ctx,
                         "SELECT FIRST 1 " + db::quote_ident(table + "Id") + " FROM " + db::quote_ident(table) +
                             " WHERE " + db::quote_ident(table + "IsDeleted") + " IS DISTINCT FROM TRUE AND TRIM(" +
                             db::quote_ident(table + "Txt") + ") = CAST(? AS VARCHAR(222))",
                         {t});
  if (!row) return std::nullopt;
  return row->get_int64(0);
}

}  // namespace

// The activity is not normalised here, so the caller passes the canonical name; an unknown one
// gives the empty list. The reference stays valid, as both lists are static.
const std::vector<KitRoleSeed>& kitRolesForActivity(std::string_view activity) {
  static const std::vector<KitRoleSeed> none;
  auto it = kits().find(activity);
  return it == kits().end() ? none : it->second;
}

const std::map<std::string, std::string>& allKitPermissionSeedsByTemplateCode() {
  static const std::map<std::string, std::string> byCode = [] {
    std::map<std::string, std::string> m;
    // The order sets precedence: emplace keeps the first name stored for a code, so if two kits
    // shared a code, the activity listed earlier would win.
    for (const char* activity : {"salesMaintenance", "restaurant", "pharmacy", "clinics", "hospital", "sales"}) {
      for (const auto& role : kitRolesForActivity(activity)) {
        std::string code = core::text::ascii_lower(trimmed(role.Permission.TemplateCode));
        std::string name = trimmed(role.Permission.NameAr);
        // Seeds without a template code are left out, since nothing could look them up here.
        if (!code.empty() && !name.empty()) m.emplace(std::move(code), std::move(name));
      }
    }
    return m;
  }();
  return byCode;
}

std::string kitPermissionDisplayNameForTemplateCode(std::string_view code) {
  // Trimmed and lower-cased the way the map's keys are, so " Waiter " finds the name stored under
  // "waiter". A blank or unknown code gives an empty string.
  const std::string key = core::text::ascii_lower(trimmed(code));
  if (key.empty()) return {};
  const auto& m = allKitPermissionSeedsByTemplateCode();
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::optional<int64_t> lookupUserPermissionIDByDisplayName(const core::Context& ctx, const db::Querier& q,
                                                           std::string_view name) {
  return firstLiveWithTxt(ctx, q, "userPermission", name);
}

std::optional<int64_t> lookupUserRoleIDByTxt(const core::Context& ctx, const db::Querier& q, std::string_view txt) {
  return firstLiveWithTxt(ctx, q, "userRole", txt);
}

int64_t countUsersOnRole(const core::Context& ctx, const DbPtr& db, int64_t roleID) {
  // A database without the user table yet has nobody on the role, so the count is 0 rather than a
  // failed query.
  if (!db::tableExists(ctx, db, "user")) return 0;
  return countLive(ctx, db,
                   "SELECT COUNT(*) FROM \"user\" WHERE \"userRoleId\" = ? AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
                   roleID);
}

int64_t countUsersOnPermission(const core::Context& ctx, const DbPtr& db, int64_t permissionID) {
  if (!db::tableExists(ctx, db, "user")) return 0;
  return countLive(
      ctx, db,
      "SELECT COUNT(*) FROM \"user\" WHERE \"userPermissionId\" = ? AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
      permissionID);
}

int64_t countActiveRoleLinksOnPermission(const core::Context& ctx, const DbPtr& db, int64_t permissionID) {
  // The link table is created when it is missing, where the user counts above test for their table
  // and return 0.
  ensureRolePermissionLinkSchema(ctx, db);
  return countLive(ctx, db,
                   "SELECT COUNT(*) FROM \"rolePermissionLink\" WHERE \"rolePermissionLinkPermissionId\" = ? "
                   "AND \"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE",
                   permissionID);
}

// True when this call flagged the row. A row already deleted is not matched, so a second call
// returns false and leaves its time as it was.
bool softDeleteUserRoleByID(const core::Context& ctx, const db::Querier& e, int64_t id) {
  return e.exec(ctx,
                "UPDATE \"userRole\" SET \"userRoleIsDeleted\" = TRUE, \"userRoleDateTime\" = CURRENT_TIMESTAMP "
                "WHERE \"userRoleId\" = ? AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE",
                {id}) > 0;
}

bool softDeleteUserPermissionByID(const core::Context& ctx, const db::Querier& e, int64_t id) {
  return e.exec(ctx,
                "UPDATE \"userPermission\" SET \"userPermissionIsDeleted\" = TRUE, \"userPermissionDateTime\" = "
                "CURRENT_TIMESTAMP WHERE \"userPermissionId\" = ? AND \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE",
                {id}) > 0;
}

// Puts the kit's name on a profile whose text is empty or merely a stored token list, and leaves a
// label somebody chose alone.
void ensureKitPermissionProfileDisplayTxt(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                                          std::string_view name) {
  const std::string want = trimmed(name);
  if (permissionID <= 0 || want.empty() || !db) return;
  // Read from the row itself: with the text bridge off the snapshot holds
  // no texts, and a user's label must not pass for an empty text.
  auto row =
      db::Querier(db).query_row(ctx,
                                "SELECT \"userPermissionTxt\" FROM \"userPermission\" WHERE \"userPermissionId\" = ? "
                                "AND \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE",
                                {permissionID});
  if (!row) return;
  const std::string stored = trimmed(row->opt_string(0).value_or(""));
  // Already right: returning here keeps the row's time from moving on every run.
  if (stored == want) return;
  // The stored text is judged together with the profile's own token rows. A text such as "ops.kds"
  // on a profile holding that token is the kind to be replaced, while a real label ends the method
  // here.
  if (!stored.empty() && !permissionTxtLooksLikeStoredTokenCsv(stored, loadPermissionTokenRows(ctx, db, permissionID))) {
    return;
  }
  db::Querier(db).exec(
      ctx,
      "UPDATE \"userPermission\" SET \"userPermissionTxt\" = ?, \"userPermissionDateTime\" = "
      "CURRENT_TIMESTAMP WHERE \"userPermissionId\" = ? AND \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE",
      {want, permissionID});
}

int64_t ensureKitPermissionProfile(const core::Context& ctx, const DbPtr& db, const KitPermissionSeed& seed) {
  const db::Querier q(db);
  // A profile found by name is returned as it stands, so a later change to the seed's tokens does
  // not reach it.
  if (auto id = lookupUserPermissionIDByDisplayName(ctx, q, seed.NameAr)) return *id;
  const std::string code = trimmed(seed.TemplateCode);
  if (!code.empty()) {
    // Reached when no live profile bears the seed's name. One with the same code is reused rather
    // than doubled, and at most its text is changed, not its tokens.
    if (auto id = lookupPermissionProfileIDByCode(ctx, q, code)) {
      ensureKitPermissionProfileDisplayTxt(ctx, db, *id, seed.NameAr);
      return *id;
    }
  }
  std::string tokenTxt = trimmed(seed.TokenCSV);
  // The seeds above all list their tokens, so this serves a seed that has a template code but
  // leaves its tokens blank.
  if (tokenTxt.empty() && !code.empty()) tokenTxt = InferOpsTemplateTokensFromRoleName(code);
  // What follows works on the expanded list, not on the seed's text: the token rows, the catalog
  // text and the number passed to the insert all come from it.
  const std::vector<std::string> tokens = tokensFromPermissionTxt(ExpandPermissionTokensDualWrite(tokenTxt));
  // Checked before the insert, so a seed that yields no tokens leaves no profile behind.
  if (tokens.empty()) throw core::errorf("kit profile {} has no tokens", seed.NameAr);
  const std::string catalog = permissionCatalogTxtForCode(tokens);
  // A seed without a template code gets one inferred from the catalog text, which may itself come
  // out blank.
  const std::string storedCode = code.empty() ? trimmed(InferPermissionTemplateCodeFromTxt(catalog)) : code;
  auto id = InsertPermissionProfile(ctx, q, q, seed.NameAr, tokens.size() > 1 ? 1 : 0, storedCode);
  if (!id) throw core::errorf("kit profile {} not inserted", seed.NameAr);
  // The token rows need the new profile's id, so they can be written no earlier than this.
  syncPermissionTokenRowsFromTokens(ctx, q, *id, tokens, std::nullopt);
  persistUserPermissionCode(ctx, q, *id, catalog);
  return *id;
}

void EnsureActivityPermissionKit(const core::Context& ctx, const DbPtr& db, std::string_view activity) {
  const std::string name = canonicalActivity(activity);
  const auto& kit = kitRolesForActivity(name);
  // An activity without a kit changes nothing: no schema work, no pruning and no new epoch.
  if (kit.empty()) return;
  ensureKitTables(ctx, db);
  ensureUserPermissionTokenSchema(ctx, db);
  // Bootstrap roles named "admin" are flagged: the column must be there.
  ensureUserRoleFullAccessSchema(ctx, db);
  std::vector<int64_t> roleIDs;
  for (const auto& role : kit) {
    // The profile is settled before the transaction opens, because the link below needs its id.
    const int64_t permissionID = ensureKitPermissionProfile(ctx, db, role.Permission);
    // One transaction for each role, so a role and its link appear together. If a later role
    // fails, the earlier ones stay committed, and a new run finds their profiles by name.
    db::Tx tx = db->begin(ctx);
    const int64_t roleID = setup::ensureBootstrapRole(ctx, tx, role.NameAr);
    setup::ensureRolePermissionLink(ctx, tx, roleID, permissionID);
    tx.commit();
    roleIDs.push_back(roleID);
  }
  // A role without menus reaches only what its tokens open: the kit's
  // roles list the screens their tokens show.
  applyRoleMenuPresetFromTokensTo(ctx, db, roleIDs, std::nullopt, std::nullopt, false);
  // The result is not needed here, since the epoch is bumped below whether or not something was
  // pruned.
  PruneObsoleteActivityKitRoles(ctx, db, name);
  // Comes after the last write, so that permissions read under the new epoch include the roles,
  // their menus and the pruning.
  permissionepoch::Bump();
}

// Works in two passes, roles first and profiles after, and reports by name what was pruned and
// what was kept. It does not bump the permission epoch, which is left to the caller.
KitPruneResult PruneObsoleteActivityKitRoles(const core::Context& ctx, const DbPtr& db, std::string_view activity) {
  KitPruneResult out;
  const std::string name = canonicalActivity(activity);
  const auto obsolete = obsoleteKitRolesForActivity(name);
  if (obsolete.empty()) return out;
  ensureKitTables(ctx, db);
  const auto& kit = kitRolesForActivity(name);
  const db::Querier q(db);
  std::vector<std::pair<int64_t, std::string>> candidates;
  for (const auto& pair : obsolete) {
    const std::string roleName = trimmed(pair.Role);
    if (roleName.empty()) continue;
    // A role the current kit still seeds is kept even when it is listed as obsolete; otherwise the
    // kit and the pruning would undo each other on every run.
    if (std::any_of(kit.begin(), kit.end(), [&](const KitRoleSeed& r) { return r.NameAr == roleName; })) continue;
    const auto roleID = lookupUserRoleIDByTxt(ctx, q, roleName);
    if (!roleID) continue;
    // A role with live users stays, links included, and its profile is not considered for pruning
    // either.
    if (countUsersOnRole(ctx, db, *roleID) > 0) {
      out.RolesSkippedInUse.push_back(roleName);
      continue;
    }
    {
      // The links and the role are flagged in one transaction, so a failure cannot leave a live
      // role stripped of its permissions.
      db::Tx tx = db->begin(ctx);
      tx.exec(ctx,
              "UPDATE \"rolePermissionLink\" SET \"rolePermissionLinkIsDeleted\" = TRUE, "
              "\"rolePermissionLinkDateTime\" = CURRENT_TIMESTAMP WHERE \"rolePermissionLinkRoleId\" = ? "
              "AND \"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE",
              {*roleID});
      // Retired meanwhile by someone else: done all the same.
      softDeleteUserRoleByID(ctx, db::Querier(tx), *roleID);
      tx.commit();
    }
    out.RolesPruned.push_back(roleName);
    const std::string permissionName = trimmed(pair.Permission);
    if (permissionName.empty()) continue;
    if (auto pid = lookupUserPermissionIDByDisplayName(ctx, q, permissionName)) {
      candidates.emplace_back(*pid, permissionName);
    }
  }
  // Runs once all the roles are done, because a profile may be linked to several of them and is
  // free when the last link is gone. Users can also hold a profile directly, so both counts must
  // be zero.
  for (const auto& [pid, permissionName] : candidates) {
    if (countUsersOnPermission(ctx, db, pid) > 0 || countActiveRoleLinksOnPermission(ctx, db, pid) > 0) {
      out.PermissionsSkipped.push_back(permissionName);
      continue;
    }
    softDeleteUserPermissionByID(ctx, q, pid);
    out.PermissionsPruned.push_back(permissionName);
  }
  return out;
}

// For callers that do not need the result. The epoch moves when a role or profile was really
// retired, so a run that finds nothing to prune leaves it alone.
void pruneObsoleteActivityKitRoles(const core::Context& ctx, const DbPtr& db, std::string_view activity) {
  const KitPruneResult r = PruneObsoleteActivityKitRoles(ctx, db, activity);
  if (!r.RolesPruned.empty() || !r.PermissionsPruned.empty()) permissionepoch::Bump();
}

}  // namespace qorvan::auth
