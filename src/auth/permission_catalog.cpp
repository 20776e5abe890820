/*
 * Keeps the stored permission profiles and the role links in step with the token list and
 * templates built into the program. The light half seeds missing profiles, brings known older
 * texts up to date and links roles by their names; the heavy half rewrites the stored text of all
 * profiles in two passes. Each half is remembered per database identity for the life of the
 * process, and only after it has succeeded. Because a new process starts with nothing remembered,
 * the steps must bear being repeated on a database that already has them.
 */
#include "auth/permission_catalog.hpp"

#include <string>

#include "auth/activity_kits.hpp"
#include "auth/effective_permissions.hpp"
#include "auth/permission_profiles.hpp"
#include "auth/role_links.hpp"
#include "auth/token_lists.hpp"
#include "auth/txt_master_access.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "masters/txt_master.hpp"
#include "installation/bootstrap_rows.hpp"

namespace qorvan::auth {

using core::text::trimmed;

namespace {

// Kept only to recognise profiles that still hold this text; it is matched against and never
// written.
constexpr std::string_view kLegacyCashierTxt =
    "ops.fire,ops.service,restaurant.floor,restaurant.settle,delivery.view,delivery.assign,delivery.transition";
constexpr std::string_view kLegacyReceptionTxt =
    "maintenance.request.create,maintenance.request.print,maintenance.ticket.view,maintenance.quote.confirm,"
    "maintenance.request.cancel";

// The database identities whose half has succeeded in this process.
using DoneSet = detail::ReadySet;
// One set per half, so that success of the light half does not mark the heavy one as done. As a
// function-local static it is built on first use, whatever the order of static initialisation.
DoneSet& opsPermissionCatalogLightDone() {
  static DoneSet s;
  return s;
}
DoneSet& opsPermissionCatalogHeavyDone() {
  static DoneSet s;
  return s;
}

// Runs the half unless the database already had it; marks it on success.
template <typename F>
void runOnce(const core::Context& ctx, const DbPtr& db, DoneSet& done, F&& half) {
  // An empty identity cannot be remembered, so the half then runs on each call that gets here. An
  // exception from the half skips the add, and the next call tries again.
  const std::string id = detail::identityOf(ctx, db);
  if (!id.empty() && done.has(id)) return;
  half();
  if (!id.empty()) done.add(id);
}

// A token text compared whatever its order and letter case: lower-cased
// before the catalog form, so that upper-case tokens sort like the rest.
std::string catalogKey(std::string_view txt) {
  // A key for comparing only. Texts to be stored come straight from CanonicalPermissionCatalogTxt,
  // since lower-casing would spoil tokens with capitals such as
  // maintenance.request.changeWarranty.
  return core::text::to_lower(trimmed(CanonicalPermissionCatalogTxt(core::text::to_lower(txt))));
}

// Every profile whose effective token text has the key.
std::vector<int64_t> profilesWithCatalogKey(const core::Context& ctx, const DbPtr& db, const std::string& key) {
  std::vector<int64_t> out;
  // The IDs are gathered in full before the caller changes a profile, so its writes cannot disturb
  // this walk over the maps.
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  for (const auto& [id, csv] : maps.EffectiveCSV) {
    if (catalogKey(csv) == key) out.push_back(id);
  }
  return out;
}

// Called by each function here that needs both the role table and the token tables, since those
// functions can also be called on their own.
void ensureMasters(const core::Context& ctx, const DbPtr& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("user-roles"));
  ensureUserPermissionTokenSchema(ctx, db);
}

}  // namespace

// Each token is also seeded as a profile of its own, so adding one here creates a row at the next
// seeding. Removing one leaves its stored profile in place, as the seeding only inserts.
const std::vector<std::string_view>& opsPermissionCatalogTokens() {
  static const std::vector<std::string_view> tokens = {
      "ops.fire",
      "ops.kds",
      "ops.print",
      "ops.service",
      "ops.settings",
      "delivery.view",
      "delivery.assign",
      "delivery.transition",
      "pharmacy.dispense",
      "reception.pay",
      "reception.delete",
      "reception.cancel",
      "reception.exam.open",
      "hospital.admit",
      "hospital.discharge",
      "hospital.or",
      "hospital.lab.approve",
      "pharmacy.clinical",
      "clinic.doctor",
      "clinic.doctor.bypass",
      "database.backup",
      "database.restore",
      "users.manage",
      "users.view",
      "maintenance.request.create",
      "maintenance.request.print",
      "maintenance.request.cancel",
      "maintenance.request.changeWarranty",
      "maintenance.quote.confirm",
      "maintenance.dispatch.assign",
      "maintenance.ticket.view",
      "maintenance.ticket.work",
      "maintenance.ticket.submit",
      "maintenance.ticket.returnUnrepaired",
      "maintenance.invoice.approve",
      "maintenance.invoice.reject",
      "maintenance.invoice.reopen",
      "maintenance.invoice.adjust",
      "maintenance.evaluate",
      "maintenance.reports.read",
      "maintenance.cost.view",
      "maintenance.deposit.refund",
      "maintenance.materialRequest.create",
      "maintenance.materialRequest.approve",
      "maintenance.materialRequest.approveAny",
      "maintenance.warehouse.techIssues.read",
      "maintenance.damage.create",
      "maintenance.damage.read",
      "maintenance.price.edit",
      "maintenance.warranty.decide",
      "maintenance.request.deliver",
  };
  return tokens;
}

void ensureOpsPermissionCatalog(const core::Context& ctx, const DbPtr& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ensureOpsPermissionCatalogLight(ctx, db);
  ensureOpsPermissionCatalogHeavy(ctx, db);
}

// The seeds come first because the later steps look profiles up. The role links come last: a role
// whose template has no profile yet would be passed over.
void ensureOpsPermissionCatalogLight(const core::Context& ctx, const DbPtr& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  runOnce(ctx, db, opsPermissionCatalogLightDone(), [&] {
    ensureOpsPermissionCatalogSeeds(ctx, db);
    upgradeLegacyCashierTemplate(ctx, db);
    upgradeMaintenanceWorkshopRoleTemplates(ctx, db);
    ensureRolePermissionLinksFromRoleNames(ctx, db);
  });
}

// Two full passes over the stored texts, in this order: the strip reads what the expansion has
// already written back.
void ensureOpsPermissionCatalogHeavy(const core::Context& ctx, const DbPtr& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  runOnce(ctx, db, opsPermissionCatalogHeavyDone(), [&] {
    ensureUserPermissionTokenSchema(ctx, db);
    migrateAllPermissionStoredTxt(ctx, db, ExpandPermissionTokensDualWrite);
    migrateAllPermissionStoredTxt(ctx, db, StripRestaurantOperationalAliases);
  });
}

// Type 0 marks a profile of a single catalog token, type 1 a template of several.
void ensureOpsPermissionCatalogSeeds(const core::Context& ctx, const DbPtr& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ensureMasters(ctx, db);
  struct SeedRow {
    std::string txt;
    int typ;
  };
  std::vector<SeedRow> rows;
  for (std::string_view t : opsPermissionCatalogTokens()) rows.push_back({std::string(t), 0});
  for (const auto& t : opsPermissionTemplates()) rows.push_back({std::string(t.tokens), 1});
  const db::Querier q(db);
  for (const auto& row : rows) {
    // A profile that is found is left exactly as it is; bringing older ones up to date is the work
    // of the upgrade functions.
    if (lookupUserPermissionIDByTxt(ctx, q, row.txt)) continue;
    const std::string catalog = CanonicalPermissionCatalogTxt(row.txt);
    // Profile text and token rows are written from the same canonical text, so a new profile
    // starts with the two in agreement. When the insert gives no ID there is nothing to attach
    // rows to.
    if (auto id = InsertPermissionProfile(ctx, q, q, catalog, row.typ, "")) {
      syncPermissionTokenRowsFromTxt(ctx, q, *id, catalog, std::nullopt);
    }
  }
}

// The scan over all profiles is only the fallback for when the direct lookup finds nothing. The
// clean-up of expanded rows follows in both cases.
void upgradeLegacyCashierTemplate(const core::Context& ctx, const DbPtr& db) {
  const std::string legacyKey = catalogKey(kLegacyCashierTxt);
  const std::string current = CanonicalPermissionCatalogTxt(templateTokens("cashier"));
  if (auto id = lookupUserPermissionIDByTxt(ctx, db::Querier(db), kLegacyCashierTxt)) {
    applyPermissionCatalogTxt(ctx, db, *id, current);
  } else {
    for (int64_t pid : profilesWithCatalogKey(ctx, db, legacyKey)) applyPermissionCatalogTxt(ctx, db, pid, current);
  }
  normalizeExpandedCashierTemplateRows(ctx, db, current);
}

void normalizeExpandedCashierTemplateRows(const core::Context& ctx, const DbPtr& db, std::string_view canonical) {
  const std::string expanded = trimmed(ExpandPermissionTokensDualWrite(templateTokens("cashier")));
  // When the expansion adds nothing to the template, there is no separate expanded form to look
  // for.
  if (core::text::equal_fold(expanded, canonical)) return;
  // Finds the profile coded "cashier", else the one holding the cashier
  // catalog text: what an administrator did to it is undone here.
  if (auto id = lookupUserPermissionIDByTxt(ctx, db::Querier(db), expanded)) {
    applyPermissionCatalogTxt(ctx, db, *id, canonical);
  }
}

void upgradeMaintenanceWorkshopRoleTemplates(const core::Context& ctx, const DbPtr& db) {
  upgradeMaintenanceReceptionPermissionTokens(ctx, db);
  upgradeMaintenanceCoordinatorPermissionTokens(ctx, db);
  upgradeMaintenanceCallCenterKitLabels(ctx, db);
}

// Two routes lead to the current tokens: profiles recognised by the older text, then the one
// carrying the template's code. The latter is set whatever it holds, so tokens edited on it return
// to the template's at the next run.
void upgradeMaintenanceReceptionPermissionTokens(const core::Context& ctx, const DbPtr& db) {
  const std::string seed = templateTokens("maintenance-reception");
  upgradePermissionCatalogByTemplateTxt(ctx, db, kLegacyReceptionTxt, seed);
  if (auto id = lookupPermissionProfileIDByCode(ctx, db::Querier(db), "maintenance-reception")) {
    applyPermissionCatalogTxt(ctx, db, *id, CanonicalPermissionCatalogTxt(seed));
  }
}

void upgradeMaintenanceCoordinatorPermissionTokens(const core::Context& ctx, const DbPtr& db) {
  constexpr std::string_view kCode = "maintenance-coordinator";
  const std::string twelve = CanonicalPermissionCatalogTxt(workshopCoordinatorTokens());
  const std::string eight = CanonicalPermissionCatalogTxt(templateTokens(kCode));
  const db::Querier q(db);
  // Read before the writes below, so the loop judges each profile by the text, rows and code it
  // had before its rows were replaced.
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  // The template's own profile (by code, else by its catalog text), then
  // every profile holding the eight tokens.
  std::vector<int64_t> ids;
  const std::optional<int64_t> own = lookupUserPermissionIDByTxt(ctx, q, eight);
  if (own) ids.push_back(*own);
  const std::string key = catalogKey(eight);
  for (const auto& [pid, csv] : maps.EffectiveCSV) {
    // Keeps the template's own profile from being listed twice. When none was found, own is empty,
    // the comparison is true for each ID, and the key alone decides.
    if (pid != own && catalogKey(csv) == key) ids.push_back(pid);
  }
  static const std::vector<std::string> none;
  for (int64_t id : ids) {
    // Done for each listed profile, including those whose text is left alone by the check below.
    syncPermissionTokenRowsFromTxt(ctx, q, id, twelve, std::nullopt);
    // A token-list text left naming eight tokens would win over the twelve
    // rows at the next reconcile, and the twelve do not fit the text column:
    // the text becomes the kit name, as the reconcile names a coded
    // template. The code comes first, so that the seed lookup still finds
    // the profile. A user's label stays.
    const auto txt = maps.TxtByID.find(id);
    const auto rows = maps.TokensByPerm.find(id);
    // The text is left alone when the legacy bridge is off, when the profile was not in the loaded
    // maps, or when its text is a label and not a token list. A profile without rows is checked
    // against an empty list.
    if (!PermissionTxtLegacyBridgeEnabled() || txt == maps.TxtByID.end() ||
        !permissionTxtLooksLikeStoredTokenCsv(txt->second, rows == maps.TokensByPerm.end() ? none : rows->second)) {
      continue;
    }
    const auto code = maps.CodeByID.find(id);
    // Only a missing or blank code is filled in; a code already set is kept.
    if (code == maps.CodeByID.end() || trimmed(code->second).empty()) persistUserPermissionCode(ctx, q, id, eight);
    ensureKitPermissionProfileDisplayTxt(ctx, db, id, kitPermissionDisplayNameForTemplateCode(kCode));
  }
}

void upgradePermissionCatalogByTemplateTxt(const core::Context& ctx, const DbPtr& db, std::string_view legacyTxt,
                                           std::string_view currentCSV) {
  const std::string legacyKey = catalogKey(legacyTxt);
  const std::string current = CanonicalPermissionCatalogTxt(currentCSV);
  // Nothing to upgrade when both texts come to the same tokens. The current text is lower-cased
  // here because the legacy key already is.
  if (legacyKey == core::text::to_lower(trimmed(current))) return;
  if (auto id = lookupUserPermissionIDByTxt(ctx, db::Querier(db), legacyTxt)) {
    applyPermissionCatalogTxt(ctx, db, *id, current);
  }
  // Unlike the cashier upgrade, the scan runs even after a hit above, since further profiles may
  // hold the same older tokens. It loads the maps again and so sees the change just made.
  for (int64_t pid : profilesWithCatalogKey(ctx, db, legacyKey)) applyPermissionCatalogTxt(ctx, db, pid, current);
}

void upgradeMaintenanceCallCenterKitLabels(const core::Context& ctx, const DbPtr& db) {
  ensureMasters(ctx, db);
  // The row's time is left as it was: a rename by the upkeep is no edit.
  const db::Querier q(db);
  // Only a role with exactly the older name, apart from outer spaces, is renamed, so a name chosen
  // by a user stays and a second run finds nothing. IS DISTINCT FROM TRUE also takes in rows whose
  // deleted flag is null.
  q.exec(ctx,
         "UPDATE \"userRole\" SET \"userRoleTxt\" = ? WHERE \"userRoleIsDeleted\" IS DISTINCT FROM TRUE "
         "AND TRIM(\"userRoleTxt\") = CAST(? AS VARCHAR(222))",
         {std::string("كول سنتر"), std::string("استقبال صيانة")});
  // The same rename for the profile's label, with its own wording; token rows are not touched.
  q.exec(ctx,
         "UPDATE \"userPermission\" SET \"userPermissionTxt\" = ? WHERE \"userPermissionIsDeleted\" IS DISTINCT FROM "
         "TRUE AND TRIM(\"userPermissionTxt\") = CAST(? AS VARCHAR(222))",
         {std::string("صلاحية كول سنتر"), std::string("صلاحية استقبال صيانة")});
}

void ensureRolePermissionLinksFromRoleNames(const core::Context& ctx, const DbPtr& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("user-roles"));
  ensureRolePermissionLinkSchema(ctx, db);
  struct RoleRow {
    int64_t id;
    std::string txt;
  };
  std::vector<RoleRow> roles;
  {
    // The roles are read in full inside this block so that the result set is closed before the
    // loop sends further queries and opens transactions.
    db::Rows rows = db::Querier(db).query(
        ctx,
        "SELECT \"userRoleId\", \"userRoleTxt\" FROM \"userRole\" WHERE \"userRoleIsDeleted\" IS DISTINCT FROM TRUE");
    while (rows.next()) roles.push_back({rows.get_int64(0), rows.opt_string(1).value_or("")});
  }
  for (const auto& role : roles) {
    auto linked =
        db::Querier(db).query_row(ctx,
                                  "SELECT COUNT(*) FROM \"rolePermissionLink\" WHERE \"rolePermissionLinkRoleId\" "
                                  "= ? AND \"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE",
                                  {role.id});
    // One live link is enough to pass the role over, so a link set by hand is not replaced.
    // Deleted links do not count: a role whose only link was deleted is linked again if its name
    // still points to a template.
    if (linked && linked->get_int64(0) > 0) continue;
    const std::string tokens = InferOpsTemplateTokensFromRoleName(role.txt);
    // A role name that suggests no template gives no tokens, and the role stays unlinked; a null
    // name was read as empty text.
    if (trimmed(tokens).empty()) continue;
    const auto permissionID = lookupUserPermissionIDForTemplate(ctx, db, tokens);
    if (!permissionID) continue;
    // One transaction per role: if a later role fails, the links already committed stay, and the
    // next run passes those roles over.
    db::Tx tx = db->begin(ctx);
    setup::ensureRolePermissionLink(ctx, tx, role.id, *permissionID);
    tx.commit();
  }
}

namespace testing {
// Lets both halves run again in the same process for databases already marked; stored rows are not
// changed.
void resetOpsPermissionCatalogMarks() {
  opsPermissionCatalogLightDone().clear();
  opsPermissionCatalogHeavyDone().clear();
}
}  // namespace testing

}  // namespace qorvan::auth
