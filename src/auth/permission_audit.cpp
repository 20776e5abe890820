/*
 * Audits how permission profiles, roles, users and menus agree on tokens, and writes the result as
 * JSON. One report object passes through the sections in turn: profiles, users, roles, token rows,
 * role token storage, full access and menus each add their counters and samples. The cutover
 * checklist comes last because it only draws conclusions from what the others left in the report.
 * The run is not purely a reader: it brings schemas and the catalog up to date and migrates
 * full-access token rows on the way. Without a user table it stops early and returns what it has.
 */
#include "auth/permission_audit.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "auth/capability_manifest.hpp"
#include "auth/full_access.hpp"
#include "auth/menu_presets.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/role_links.hpp"
#include "auth/role_menus.hpp"
#include "auth/route_policy.hpp"
#include "auth/token_lists.hpp"
#include "auth/token_reconcile.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_store.hpp"
#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"

namespace qorvan::auth {

using core::text::trimmed;
using ojson = nlohmann::ordered_json;

namespace {

// Caps on the sample lists. Where a total goes with a list, it is raised before the cap is looked
// at and so stays exact: 50 profiles with one gap each give 40 samples and a total of 50.
constexpr std::size_t kGapSamples = 40;
// This list has no total beside it, so 60 entries mean 60 or more.
constexpr std::size_t kNonCanonicalTokens = 60;
constexpr std::size_t kDualReadSamples = 12;
constexpr std::size_t kDriftSamples = 25;
constexpr std::size_t kMenuGapSamples = 30;

// Shown in the reply for reference only. Profiles are judged against opsPermissionCatalogTokens,
// so a token added here changes no finding.
const std::vector<std::string>& canonicalOpsTokens() {
  static const std::vector<std::string> t = {"ops.fire",     "ops.kds",       "ops.print",       "ops.service",
                                             "ops.settings", "delivery.view", "delivery.assign", "delivery.transition"};
  return t;
}
const std::vector<std::string>& canonicalRestaurantTokens() {
  static const std::vector<std::string> t = {"restaurant.fire",    "restaurant.kds",   "restaurant.print",
                                             "restaurant.service", "restaurant.floor", "restaurant.settle",
                                             "restaurant.reports"};
  return t;
}

// A profile without an entry and one with blank text both give an empty string, so callers cannot
// tell the two apart.
std::string effectiveTxt(const PermissionProfileMaps& maps, int64_t id) {
  auto it = maps.EffectiveCSV.find(id);
  return it == maps.EffectiveCSV.end() ? std::string() : trimmed(it->second);
}

// Plain substring search that minds case, so the callers lower-case the haystack and pass a
// lower-case needle.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Reads the first column of the first row, so the statement has to select its count there. No row
// at all reads as 0.
int64_t countOf(const core::Context& ctx, const DbPtr& db, std::string_view sql) {
  auto row = db::Querier(db).query_row(ctx, sql);
  return row ? row->get_int64(0) : 0;
}

// The user table may be missing altogether on a database that never had a
// sign-in; Firebird 3 says "Table unknown".
bool missingTableError(const std::exception& e) {
  // Judged by the message text, in lower case, because the wording and its case differ between
  // database engines. An error with neither phrase is rethrown by usersSection.
  const std::string m = core::text::to_lower(e.what());
  return contains(m, "does not exist") || contains(m, "table unknown");
}

// Makes one pass over the live profiles, filling the counters and the set of held tokens together,
// then compares that set with the catalog both ways: catalog tokens no profile holds, and held
// tokens the catalog lacks. Both sides are lower-cased first, so "Ops.Fire" in a profile counts as
// holding "ops.fire".
void profilesSection(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps& maps,
                     OpsPermissionAuditReport& r) {
  std::set<std::string> catalog;
  for (std::string_view t : opsPermissionCatalogTokens()) catalog.insert(core::text::to_lower(t));
  std::set<std::string> held;
  // IS DISTINCT FROM TRUE keeps rows whose deleted flag is NULL; a plain "= FALSE" would drop
  // them. The other queries here treat the flag the same way.
  db::Rows rows = db::Querier(db).query(ctx,
                                        "SELECT \"userPermissionId\", COALESCE(\"userPermissionType\", 0) FROM "
                                        "\"userPermission\" WHERE \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE "
                                        "ORDER BY \"userPermissionId\"");
  while (rows.next()) {
    OpsPermissionAuditRow row;
    row.id = rows.get_int64(0);
    // Type 1 files the row under templates. Any other value goes under tokens, including a NULL
    // type, which the query turns into 0.
    row.type = rows.get_int64(1);
    // The text comes from the maps and not from this query, so this section judges the same
    // effective text as the user and role sections.
    row.txt = effectiveTxt(maps, row.id);
    row.restaurantOnlyGaps = CountRestaurantOperationalOnly(row.txt);
    const std::string lower = core::text::to_lower(row.txt);
    row.hasOpsFire = contains(lower, "ops.fire");
    row.hasRestaurantFire = contains(lower, "restaurant.fire");
    ++r.permissionRows;
    // Each profile lands on one side only. Two profiles with 3 and 0 gaps give restaurantOnlyGaps
    // 3, one sample and expandedReadyRows 1.
    if (row.restaurantOnlyGaps > 0) {
      r.restaurantOnlyGaps += row.restaurantOnlyGaps;
      if (r.gapSamples.size() < kGapSamples) r.gapSamples.push_back({row.id, row.txt, row.restaurantOnlyGaps});
    } else {
      ++r.expandedReadyRows;
    }
    // A full-access label ("full access") is no token list: its words are
    // not tokens the catalog lacks.
    if (!IsFullAccessPermissionLabel(row.txt)) {
      for (auto& t : splitPermissionTokens(row.txt)) held.insert(core::text::to_lower(t));
    }
    (row.type == 1 ? r.templates : r.tokens).push_back(std::move(row));
  }
  for (std::string_view t : opsPermissionCatalogTokens()) {
    // The token is listed in the catalog's own spelling; only the lookup is in lower case.
    if (!held.count(core::text::to_lower(t))) r.missingCatalogTokens.emplace_back(t);
  }
  // The set is already in byte order.
  for (const auto& t : held) {
    if (r.nonCanonicalTokens.size() >= kNonCanonicalTokens) break;
    // The wildcard, the full-access words and the restaurant family are known forms outside the
    // catalog and are not reported. rfind with position 0 is a prefix test: "restaurant.kds" is
    // skipped, while "my.restaurant.kds" would be listed.
    if (catalog.count(t) || t == "*" || t == "full access" || t.rfind("restaurant.", 0) == 0) continue;
    r.nonCanonicalTokens.push_back(t);
  }
}

// A user of a profile of that text is listed among the affected.
bool affectsUser(std::string_view permissionTxt) {
  // The second test is the wider one: a profile that merely names a restaurant token is listed
  // even when its gap count is 0, so an affected user may show restaurantOnlyGaps 0.
  return CountRestaurantOperationalOnly(permissionTxt) >= 1 ||
         contains(core::text::to_lower(permissionTxt), "restaurant.");
}

// False when the user table does not exist: the report ends there. Only the
// users of the profiles that list them are read (by the index on the user's
// profile), and only their names deciphered.
bool usersSection(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps& maps,
                  const UserIdentity* identity, OpsPermissionAuditReport& r) {
  // Picks the profiles by the same test the row loop applies to each user, so narrowing the query
  // loses nobody.
  std::vector<int64_t> listing;
  for (const auto& [id, csv] : maps.EffectiveCSV) {
    if (id > 0 && affectsUser(trimmed(csv))) listing.push_back(id);
  }
  // The left join keeps users whose role is missing or deleted; their role text is then empty. A
  // NULL profile becomes id 0, which gets no permission text and so never counts as affected.
  std::string sql =
      "SELECT u.\"userId\", TRIM(COALESCE(u.\"userName\", '')), COALESCE(u.\"userNameLookup\", ''), "
      "COALESCE(r.\"userRoleTxt\", ''), COALESCE(u.\"userPermissionId\", 0) FROM \"user\" u "
      "LEFT JOIN \"userRole\" r ON r.\"userRoleId\" = u.\"userRoleId\" AND r.\"userRoleIsDeleted\" IS DISTINCT "
      "FROM TRUE WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  // Past one IN list every user is read, as the check below still decides.
  if (listing.size() <= db::kMaxInList) {
    // No profile lists anyone: an id no profile has still checks the table.
    if (listing.empty()) listing.push_back(-1);
    sql += " AND u.\"userPermissionId\" IN (" + db::placeholders(listing.size()) + ")";
    for (int64_t id : listing) params.emplace_back(id);
  }
  sql += " ORDER BY u.\"userId\"";
  // The index upkeep sits inside the try as well: on a database without the user table it may be
  // the first call to fail, and that has to end in false just like a failing query.
  try {
    // The users of the listing profiles here, those of the linked roles in
    // the role section.
    ensureUserProfileIndexes(ctx, db);
    db::Rows rows = db::Querier(db).query(ctx, sql, params);
    while (rows.next()) {
      OpsPermissionAuditUser u;
      u.permissionId = rows.get_int64(4);
      if (u.permissionId > 0) u.permissionTxt = effectiveTxt(maps, u.permissionId);
      // Tested before the name is resolved, so that users who are not listed cost no deciphering.
      if (!affectsUser(u.permissionTxt)) continue;
      u.restaurantOnlyGaps = CountRestaurantOperationalOnly(u.permissionTxt);
      u.userId = rows.get_int64(0);
      u.username = resolveAuditUsername(identity, rows.get_string(1), rows.get_string(2));
      u.roleTxt = rows.get_string(3);
      r.usersAffected.push_back(std::move(u));
    }
    return true;
  } catch (const std::exception& e) {
    // Only a missing table is an expected state. Any other failure goes up and fails the whole
    // audit rather than passing for a short report.
    if (!missingTableError(e)) throw;
    core::log_warn("permission audit: no user table, report ends before the role sections: {}", e.what());
    return false;
  }
}

// Collects three lists: roles without a live link to a profile, users who have no profile of their
// own and get one through their role's link, and the menu restriction of each role. Both schema
// steps come first because the queries name the link and menu tables.
void rolesSection(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps& maps,
                  const UserIdentity* identity, OpsPermissionAuditReport& r) {
  ensureRolePermissionLinkSchema(ctx, db);
  ensureRoleMenuPermissionSchema(ctx, db);
  const db::Querier q(db);
  // A link to a profile id of 0 or below does not count as a link, so a role with nothing but such
  // links is listed here.
  db::Rows unlinked = q.query(
      ctx,
      "SELECT r.\"userRoleId\", COALESCE(r.\"userRoleTxt\", '') FROM \"userRole\" r "
      "WHERE r.\"userRoleIsDeleted\" IS DISTINCT FROM TRUE AND NOT EXISTS (SELECT 1 FROM \"rolePermissionLink\" l "
      "WHERE l.\"rolePermissionLinkRoleId\" = r.\"userRoleId\" AND l.\"rolePermissionLinkIsDeleted\" IS DISTINCT "
      "FROM TRUE AND l.\"rolePermissionLinkPermissionId\" > 0) ORDER BY r.\"userRoleId\"");
  while (unlinked.next()) r.rolesWithoutLink.push_back({unlinked.get_int64(0), trimmed(unlinked.get_string(1))});

  // Gives one row per user and link, not per user: a user whose role has two live links appears
  // twice, and usersRoleDefaultCount then counts 2. Only a NULL profile selects the user; a stored
  // 0 does not.
  db::Rows defaults =
      q.query(ctx,
              "SELECT u.\"userId\", TRIM(COALESCE(u.\"userName\", '')), COALESCE(u.\"userNameLookup\", ''), "
              "COALESCE(r.\"userRoleTxt\", ''), l.\"rolePermissionLinkPermissionId\" FROM \"user\" u "
              "JOIN \"rolePermissionLink\" l ON l.\"rolePermissionLinkRoleId\" = u.\"userRoleId\" "
              "AND l.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE AND l.\"rolePermissionLinkPermissionId\" > 0 "
              "LEFT JOIN \"userRole\" r ON r.\"userRoleId\" = u.\"userRoleId\" AND r.\"userRoleIsDeleted\" IS DISTINCT "
              "FROM TRUE WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND u.\"userPermissionId\" IS NULL "
              "ORDER BY u.\"userId\", l.\"rolePermissionLinkId\"");
  while (defaults.next()) {
    OpsPermissionAuditUserRoleDefault d;
    d.userId = defaults.get_int64(0);
    d.username = resolveAuditUsername(identity, defaults.get_string(1), defaults.get_string(2));
    d.roleTxt = defaults.get_string(3);
    d.permissionId = defaults.get_int64(4);
    d.permissionTxt = effectiveTxt(maps, d.permissionId);
    d.restaurantGaps = CountRestaurantOperationalOnly(d.permissionTxt);
    r.usersRoleDefault.push_back(std::move(d));
  }

  db::Rows matrix = q.query(
      ctx,
      "SELECT r.\"userRoleId\", COALESCE(r.\"userRoleTxt\", ''), (SELECT COUNT(*) FROM \"roleMenuPermission\" m "
      "WHERE m.\"roleMenuPermissionRoleId\" = r.\"userRoleId\" AND m.\"roleMenuPermissionIsDeleted\" IS DISTINCT "
      "FROM TRUE) FROM \"userRole\" r WHERE r.\"userRoleIsDeleted\" IS DISTINCT FROM TRUE ORDER BY r.\"userRoleId\"");
  while (matrix.next()) {
    OpsPermissionAuditMatrixRole m{matrix.get_int64(0), matrix.get_string(1), false, matrix.get_int64(2)};
    // No live menu rows means that the role is not restricted at all, not that it may open
    // nothing. A role with 0 rows raises the open count, one with 5 the restricted count.
    m.unrestricted = m.menuCount == 0;
    ++(m.unrestricted ? r.matrixOpenRolesCount : r.matrixRestrictedRolesCount);
    r.matrixRoles.push_back(std::move(m));
  }
}

// {"a":..} objects of a list, or null for an empty sample list.
template <typename T, typename F>
ojson listJSON(const std::vector<T>& items, F&& one, bool nullWhenEmpty) {
  // A default-built ojson is null. Clients see the difference between null and [], so the flag
  // passed for each list is part of the reply's shape.
  if (items.empty()) return nullWhenEmpty ? ojson() : ojson::array();
  ojson out = ojson::array();
  for (const auto& it : items) out.push_back(one(it));
  return out;
}

ojson rowJSON(const OpsPermissionAuditRow& p) {
  // The library turns a braced list into an object when each element is a pair that begins with a
  // string, and ordered_json keeps the keys in the order written.
  return {{"id", p.id},
          {"txt", p.txt},
          {"type", p.type},
          {"restaurantOnlyGaps", p.restaurantOnlyGaps},
          {"hasOpsFire", p.hasOpsFire},
          {"hasRestaurantFire", p.hasRestaurantFire}};
}

}  // namespace

// Tries the deciphered name, then the stored text, then the fallback, and takes the first that is
// not blank. Without an identity nothing is deciphered. Callers pass the lookup name as the
// fallback, so a user with an empty stored name still shows something.
std::string resolveAuditUsername(const UserIdentity* identity, std::string_view stored, std::string_view fallback) {
  if (identity && identity->IsEncryptedUsername(stored)) {
    try {
      std::string name = trimmed(identity->DecryptUsername(trimmed(stored)));
      if (!name.empty()) return name;
    } catch (const std::exception&) {
      // Shown as stored, as the report promises for names it cannot read.
    }
  }
  std::string t = trimmed(stored);
  return t.empty() ? trimmed(fallback) : t;
}

// Does nothing while dual read is off, so a mismatch count of 0 then means "not checked". The
// checklist allows for that by looking at the switch along with the count.
void populateDualReadParity(const PermissionProfileMaps& maps, OpsPermissionAuditReport& r) {
  if (!PermissionTxtDualRead()) return;
  for (int64_t id : permissionDualReadMismatchIDs(maps)) {
    ++r.tokenRowStats.dualReadMismatchCount;
    // Continues instead of breaking, because the count above has to cover the ids past the twelfth
    // too.
    if (r.dualReadMismatchSamples.size() >= kDualReadSamples) continue;
    OpsPermissionTokenDualReadSample s;
    s.permissionId = id;
    // Either map may lack the id; the field then stays empty, and an empty code is left out of the
    // JSON.
    if (auto c = maps.CodeByID.find(id); c != maps.CodeByID.end()) s.permissionCode = trimmed(c->second);
    if (auto t = maps.TxtByID.find(id); t != maps.TxtByID.end()) s.txt = t->second;
    r.dualReadMismatchSamples.push_back(std::move(s));
  }
}

// Counts how far profiles are stored as token rows. The schema step has to come before the counts,
// which name the token table.
void populatePermissionTokenRowStats(const core::Context& ctx, const DbPtr& db, OpsPermissionAuditReport& r) {
  ensureUserPermissionTokenSchema(ctx, db);
  auto& s = r.tokenRowStats;
  // DISTINCT counts a profile once however many rows it has: two profiles with 5 and 3 tokens give
  // 2 here and 8 in the total. The profile itself is not checked for deletion, so this number and
  // permissionsWithoutRows need not add up to permissionRows.
  s.permissionsWithRowTokens = countOf(ctx, db,
                                       "SELECT COUNT(DISTINCT \"userPermissionTokenUserPermissionId\") FROM "
                                       "\"userPermissionToken\" WHERE \"userPermissionTokenIsDeleted\" IS DISTINCT "
                                       "FROM TRUE");
  s.totalActiveRowTokens = countOf(
      ctx, db,
      "SELECT COUNT(*) FROM \"userPermissionToken\" WHERE \"userPermissionTokenIsDeleted\" IS DISTINCT FROM TRUE");
  s.permissionsWithoutRows =
      countOf(ctx, db,
              "SELECT COUNT(*) FROM \"userPermission\" p WHERE p.\"userPermissionIsDeleted\" IS DISTINCT FROM TRUE "
              "AND NOT EXISTS (SELECT 1 FROM \"userPermissionToken\" t WHERE t.\"userPermissionTokenUserPermissionId\" = "
              "p.\"userPermissionId\" AND t.\"userPermissionTokenIsDeleted\" IS DISTINCT FROM TRUE)");
  // Loads maps of its own, and only when dual read is on, as nothing else in this function needs
  // them.
  if (PermissionTxtDualRead()) populateDualReadParity(loadPermissionProfileMaps(ctx, db), r);
}

// Compares the tokens stored on each role with those of the profile the role links to, and counts
// a drift where the role's set does not cover the link's. Needs nothing from earlier sections,
// which lets countRolePermissionDrift call it on an empty report.
void populateRoleTokenStorageAudit(const core::Context& ctx, const DbPtr& db, OpsPermissionAuditReport& r) {
  ensureUserRoleTokenSchema(ctx, db);
  auto& s = r.roleTokenStorageStats;
  s.rolesWithTokenRows = countOf(ctx, db,
                                 "SELECT COUNT(DISTINCT \"userRoleTokenUserRoleId\") FROM \"userRoleToken\" "
                                 "WHERE \"userRoleTokenIsDeleted\" IS DISTINCT FROM TRUE");
  s.totalRoleTokenRows =
      countOf(ctx, db, "SELECT COUNT(*) FROM \"userRoleToken\" WHERE \"userRoleTokenIsDeleted\" IS DISTINCT FROM TRUE");
  // Without role tokens there is nothing to compare, so the link schema and the profile maps are
  // not touched and the drift count stays 0.
  if (s.totalRoleTokenRows == 0) return;
  ensureRolePermissionLinkSchema(ctx, db);
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  struct RoleLink {
    int64_t roleID;
    std::string roleTxt;
    int64_t permID;
  };
  std::vector<RoleLink> links;
  {
    // The left join keeps a role that has tokens but no link, with profile id 0. The block closes
    // this result before the loop below runs queries of its own.
    db::Rows rows = db::Querier(db).query(
        ctx,
        "SELECT r.\"userRoleId\", COALESCE(r.\"userRoleTxt\", ''), COALESCE(l.\"rolePermissionLinkPermissionId\", 0) "
        "FROM \"userRole\" r LEFT JOIN \"rolePermissionLink\" l ON l.\"rolePermissionLinkRoleId\" = r.\"userRoleId\" "
        "AND l.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE "
        "WHERE r.\"userRoleIsDeleted\" IS DISTINCT FROM TRUE AND EXISTS (SELECT 1 FROM \"userRoleToken\" t "
        "WHERE t.\"userRoleTokenUserRoleId\" = r.\"userRoleId\" AND t.\"userRoleTokenIsDeleted\" IS DISTINCT FROM TRUE) "
        "ORDER BY r.\"userRoleId\", l.\"rolePermissionLinkId\"");
    while (rows.next()) links.push_back({rows.get_int64(0), rows.get_string(1), rows.get_int64(2)});
  }
  // Works per role and link: a role with two links is compared twice, reads its token rows twice
  // and can add 2 to the drift count.
  for (const auto& l : links) {
    std::vector<std::string> rows;
    try {
      // A failure here costs just this entry. The role adds nothing to the drift count, and the
      // log line is the trace it leaves.
      rows = loadRoleTokenRows(ctx, db, l.roleID);
    } catch (const std::exception& e) {
      core::log_warn("permission audit: role {} skipped, its token rows were not read: {}", l.roleID, e.what());
      continue;
    }
    if (rows.empty() || l.permID <= 0) continue;
    // Both sides go through the same canonical form before they are compared, so the sizes in the
    // sample are those of the canonical sets and can differ from the number of stored rows.
    const auto roleSet = canonicalTokenSetForDriftCompare(rows);
    const auto linkSet = canonicalTokenSetForDriftCompare(
        linkTokensForPermissionProfile(maps, l.permID, permissionCSVForIDWithMaps(ctx, db, l.permID, &maps)));
    // A profile that yields no tokens asks nothing of the role and is no drift.
    if (linkSet.empty() || roleTokenSetCoversLink(roleSet, linkSet)) continue;
    ++s.rolePermissionDriftCount;
    if (r.rolePermissionDriftSamples.size() < kDriftSamples) {
      r.rolePermissionDriftSamples.push_back({l.roleID, trimmed(l.roleTxt), l.permID,
                                              static_cast<int64_t>(linkSet.size()),
                                              static_cast<int64_t>(roleSet.size())});
    }
  }
}

void populateLegacyFullAccessAudit(const core::Context& ctx, const DbPtr& db, OpsPermissionAuditReport& r) {
  // The migration has to run before the maps are loaded, or profiles it has just given their rows
  // would still be counted as lacking the star.
  migrateFullAccessPermissionTokenRows(ctx, db);
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  auto& s = r.legacyFullAccessStats;
  for (const auto& [id, csv] : maps.EffectiveCSV) {
    if (!IsFullAccessPermissionLabel(trimmed(csv))) continue;
    ++s.legacyFullAccessProfileCount;
    bool star = false;
    // A profile with no token rows at all has no entry in the map and counts as missing the star,
    // just like one whose rows hold only other tokens. A stored " * " is accepted, as each token
    // is trimmed.
    if (auto rows = maps.TokensByPerm.find(id); rows != maps.TokensByPerm.end()) {
      star =
          std::any_of(rows->second.begin(), rows->second.end(), [](const std::string& t) { return trimmed(t) == "*"; });
    }
    if (!star) ++s.fullAccessProfilesMissingStarTokenCount;
  }
  ensureUserRoleFullAccessSchema(ctx, db);
  // Unlike the deleted flag, "= TRUE" leaves out a NULL, so a role where the flag was never set is
  // not counted.
  s.legacyFullAccessRoleCount = countOf(
      ctx, db,
      "SELECT COUNT(*) FROM \"userRole\" WHERE \"userRoleIsDeleted\" IS DISTINCT FROM TRUE AND \"userRoleFullAccess\" = TRUE");
}

// Looks for menus that a role is allowed to open although the tokens it gets do not satisfy the
// menu's manifest entry. It also counts linked roles with no menu restriction, which both
// readiness tests read.
void populateMenuMatrixTokenAudit(const core::Context& ctx, const DbPtr& db, OpsPermissionAuditReport& r,
                                  std::optional<std::string_view> manifestText) {
  auto& s = r.menuMatrixTokenStats;
  std::vector<CapabilityManifestLeaf> leaves;
  try {
    // A manifest that does not load ends the section with manifestLoaded false and all counts at
    // 0. Those zeros are no finding; the checklist therefore asks for manifestLoaded as well
    // before it reports readiness.
    leaves = loadCapabilityManifestLeaves(manifestText);
  } catch (const std::exception& e) {
    core::log_warn("permission audit: capability manifest not loaded, menu section left empty: {}", e.what());
    return;
  }
  s.manifestLoaded = true;
  s.manifestMenuLeafCount = static_cast<int64_t>(leaves.size());
  const auto byID = capabilityLeavesByMenuID(leaves);
  for (const auto& leaf : leaves) {
    // Leaves without a menu id cannot be matched to a role's menu rows, and those without tokens
    // ask for nothing, so neither kind is counted.
    if (!trimmed(leaf.MenuID).empty() && !requiredMenuTokens(leaf).empty()) ++s.menuLeavesWithTokens;
  }
  ensureRolePermissionLinkSchema(ctx, db);
  ensureRoleMenuPermissionSchema(ctx, db);
  s.unrestrictedLinkedRoleCount =
      countOf(ctx, db,
              "SELECT COUNT(DISTINCT l.\"rolePermissionLinkRoleId\") FROM \"rolePermissionLink\" l "
              "WHERE l.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE AND l.\"rolePermissionLinkPermissionId\" > 0 "
              "AND NOT EXISTS (SELECT 1 FROM \"roleMenuPermission\" m WHERE m.\"roleMenuPermissionRoleId\" = "
              "l.\"rolePermissionLinkRoleId\" AND m.\"roleMenuPermissionIsDeleted\" IS DISTINCT FROM TRUE)");
  std::vector<std::pair<int64_t, std::string>> roles;
  {
    db::Rows rows = db::Querier(db).query(
        ctx,
        "SELECT r.\"userRoleId\", COALESCE(r.\"userRoleTxt\", '') FROM \"userRole\" r "
        "WHERE r.\"userRoleIsDeleted\" IS DISTINCT FROM TRUE AND EXISTS (SELECT 1 FROM \"roleMenuPermission\" m "
        "WHERE m.\"roleMenuPermissionRoleId\" = r.\"userRoleId\" AND m.\"roleMenuPermissionIsDeleted\" IS DISTINCT "
        "FROM TRUE) ORDER BY r.\"userRoleId\"");
    while (rows.next()) roles.emplace_back(rows.get_int64(0), rows.get_string(1));
  }
  // With no restricted role the gap count stays 0, and the unrestricted count above has already
  // been taken.
  if (roles.empty()) return;
  ensureUserPermissionTokenSchema(ctx, db);
  ensureUserRoleTokenSchema(ctx, db);
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  for (const auto& [roleID, roleTxt] : roles) {
    // Menus are judged against a user built for the role, one per role, so no real user's own
    // profile comes into the result.
    const session::UserInfo user = auditSessionUserForRole(ctx, db, roleID, roleTxt, maps);
    for (const auto& raw : loadRoleMenuPermissionState(ctx, db::Querier(db), roleID).MenuIDs) {
      const std::string menuID = trimmed(raw);
      auto leaf = byID.find(menuID);
      // Blank ids and ids the manifest does not know are passed over: with no leaf there are no
      // tokens to compare with.
      if (menuID.empty() || leaf == byID.end()) continue;
      const auto needed = requiredMenuTokens(leaf->second);
      if (needed.empty() || menuLeafAllowedByTokens(leaf->second, user)) continue;
      ++s.menuAllowedWithoutTokenCount;
      // Past the cap only the sample is skipped; the count has already gone up.
      if (r.menuMatrixTokenGapSamples.size() >= kMenuGapSamples) continue;
      // Lists all the tokens the menu asks for, not just those the role lacks. The prefix says
      // that one of them would do: a leaf that needs "ops.kds" through its any-list gives
      // "any:ops.kds".
      std::string missing = detail::joinTokens(needed);
      if (!leaf->second.OpsCapabilitiesAny.empty()) missing = "any:" + missing;
      r.menuMatrixTokenGapSamples.push_back({roleID, trimmed(roleTxt), menuID, std::move(missing)});
    }
  }
}

// The narrower of the two readiness tests, used only to choose the phase. An audit that saw no
// profiles is not ready, although every defect count is then 0, and dual-read mismatches count
// only while dual read is on.
bool opsPermissionCutoverReady(const OpsPermissionAuditReport& r) {
  const bool dualAligned = !r.permissionEnforcement.permissionTxtDualRead || r.tokenRowStats.dualReadMismatchCount == 0;
  return r.restaurantOnlyGaps == 0 && r.permissionRows > 0 && r.tokenRowStats.permissionsWithoutRows == 0 &&
         r.roleTokenStorageStats.rolePermissionDriftCount == 0 && dualAligned &&
         r.menuMatrixTokenStats.unrestrictedLinkedRoleCount == 0;
}

std::string inferLanRoutePolicyPhase(const OpsPermissionAuditReport& r, const AuditSnapshot& snapshot) {
  const bool dualRead = r.permissionEnforcement.permissionTxtDualRead;
  if (r.tokenRowStats.permissionsWithoutRows > 0 || r.roleTokenStorageStats.rolePermissionDriftCount > 0 ||
      (dualRead && r.tokenRowStats.dualReadMismatchCount > 0)) {
    return "fixStorage";
  }
  if (r.menuMatrixTokenStats.unrestrictedLinkedRoleCount > 0) return "fixMenu";
  // The tests above have settled the other conditions, so what can still fail here is a remaining
  // restaurant gap or an audit without profiles.
  if (!opsPermissionCutoverReady(r)) return "fixStorage";
  if (snapshot.mode == "off") return "enableAudit";
  // Enforcement is suggested only once the audit mode has recorded no request it would have
  // denied; a wouldDeny of 1 is enough to ask for a look first.
  if (snapshot.mode == "audit") return snapshot.wouldDeny > 0 ? "reviewWouldDeny" : "armEnforceWaves";
  if (snapshot.mode == "enforce") {
    // all_of is true for an empty list, so a snapshot without waves counts as fully armed.
    const bool allArmed = std::all_of(snapshot.enforceWaves.begin(), snapshot.enforceWaves.end(),
                                      [](const WaveState& w) { return w.armed; });
    if (!allArmed) return "armEnforceWaves";
    return dualRead ? "permissionFlagsCutover" : "steady";
  }
  // A mode outside the three known ones gives no phase, and to_json then leaves the key out.
  return {};
}

// Reads what the other sections have put into the report and measures none of it again, so it has
// to run after them.
void populateCutoverChecklist(OpsPermissionAuditReport& r, const AuditSnapshot& snapshot) {
  OpsCutoverChecklist& c = r.cutoverChecklist;
  c.permissionTxtDualRead = r.permissionEnforcement.permissionTxtDualRead;
  c.strictTokenMatch = r.permissionEnforcement.strictTokenMatch;
  c.allowRoleNameBypass = r.permissionEnforcement.allowRoleNameBypass;
  c.routePolicyMode = std::string(ModeName(CurrentMode()));
  c.catalogComplete = r.missingCatalogTokens.empty();
  c.tokenRowsComplete = r.tokenRowStats.permissionsWithoutRows == 0;
  // With dual read off there is nothing to align, and the item passes.
  c.dualReadAligned = !c.permissionTxtDualRead || r.tokenRowStats.dualReadMismatchCount == 0;
  c.rolePermissionDriftClear = r.roleTokenStorageStats.rolePermissionDriftCount == 0;
  c.linkedRolesMenuRestricted = r.menuMatrixTokenStats.unrestrictedLinkedRoleCount == 0;
  c.restaurantAliasesClear = r.restaurantOnlyGaps == 0;
  c.manifestLoaded = r.menuMatrixTokenStats.manifestLoaded;
  c.allRolesPermissionLinked = r.rolesWithoutLink.empty();
  c.menuMatrixTokenGapsClear = r.menuMatrixTokenStats.menuAllowedWithoutTokenCount == 0;
  // Stricter than opsPermissionCutoverReady: it also wants a complete catalog, a loaded manifest,
  // every role linked and no menu gaps. The phase can therefore read "steady" while cutoverReady
  // is false, for example when a single role has no link.
  c.cutoverReady = c.catalogComplete && c.tokenRowsComplete && c.dualReadAligned && c.rolePermissionDriftClear &&
                   c.linkedRolesMenuRestricted && c.restaurantAliasesClear && c.manifestLoaded &&
                   c.allRolesPermissionLinked && c.menuMatrixTokenGapsClear && r.permissionRows > 0;
  c.suggestedLanPhase = inferLanRoutePolicyPhase(r, snapshot);
}

// Runs the one section on a report of its own and keeps just the number; the samples are dropped.
int64_t countRolePermissionDrift(const core::Context& ctx, const DbPtr& db) {
  OpsPermissionAuditReport r;
  populateRoleTokenStorageAudit(ctx, db, r);
  return r.roleTokenStorageStats.rolePermissionDriftCount;
}

OpsPermissionAuditReport RunOpsPermissionAudit(const core::Context& ctx, const DbPtr& db,
                                               const OpsPermissionAuditInputs& in) {
  // The catalog upkeep comes first so that the maps and the profile section see the catalog as it
  // leaves it.
  ensureOpsPermissionCatalogLight(ctx, db);
  OpsPermissionAuditReport r;
  r.generatedAt = core::formatLocalRFC3339(core::systemClock().wallNow());
  // Taken once, before the sections run. The checklist uses the switches from here, so they match
  // the permissionEnforcement block of the same report.
  r.permissionEnforcement = EnforcementSnapshotNow();
  ensureUserPermissionTokenSchema(ctx, db);
  // One load serves the profile, user and role sections, so the three agree on every profile's
  // text. The sections after them load their own maps, since steps such as the full-access
  // migration may have changed the rows by then.
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  profilesSection(ctx, db, maps, r);
  // On this path the sections below leave no mark: their counters and the checklist stay as the
  // report was built, so a false cutoverReady there is no verdict.
  if (!usersSection(ctx, db, maps, in.identity, r)) return r;
  rolesSection(ctx, db, maps, in.identity, r);
  populatePermissionTokenRowStats(ctx, db, r);
  populateRoleTokenStorageAudit(ctx, db, r);
  populateLegacyFullAccessAudit(ctx, db, r);
  populateMenuMatrixTokenAudit(ctx, db, r, in.manifestText);
  // Counters given by the caller take the place of the ones AuditSnapshotNow reads by itself.
  populateCutoverChecklist(r, in.counters ? AuditSnapshotNow(*in.counters) : AuditSnapshotNow());
  return r;
}

// Writes the keys in a fixed order, with the three mismatch, drift and menu-gap sample lists null
// when empty and the other lists as [].
void to_json(ojson& j, const OpsPermissionAuditReport& r) {
  j = ojson::object();
  j["generatedAt"] = r.generatedAt;
  j["canonicalOpsTokens"] = canonicalOpsTokens();
  j["canonicalRestaurantTokens"] = canonicalRestaurantTokens();
  j["permissionRows"] = r.permissionRows;
  j["expandedReadyRows"] = r.expandedReadyRows;
  j["restaurantOnlyGaps"] = r.restaurantOnlyGaps;
  j["templates"] = listJSON(r.templates, rowJSON, false);
  j["tokens"] = listJSON(r.tokens, rowJSON, false);
  j["usersAffected"] = listJSON(
      r.usersAffected,
      [](const OpsPermissionAuditUser& u) {
        return ojson{{"userId", u.userId},
                     {"username", u.username},
                     {"roleTxt", u.roleTxt},
                     {"permissionId", u.permissionId},
                     {"permissionTxt", u.permissionTxt},
                     {"restaurantOnlyGaps", u.restaurantOnlyGaps}};
      },
      false);
  j["gapSamples"] = listJSON(
      r.gapSamples,
      [](const OpsPermissionAuditGapSample& g) {
        return ojson{{"permissionId", g.permissionId}, {"txt", g.txt}, {"restaurantOnlyGaps", g.restaurantOnlyGaps}};
      },
      false);
  j["rolesWithoutLink"] = listJSON(
      r.rolesWithoutLink,
      [](const OpsPermissionAuditRoleGap& g) {
        return ojson{{"roleId", g.roleId}, {"roleTxt", g.roleTxt}};
      },
      false);
  j["usersRoleDefault"] = listJSON(
      r.usersRoleDefault,
      [](const OpsPermissionAuditUserRoleDefault& d) {
        return ojson{{"userId", d.userId},
                     {"username", d.username},
                     {"roleTxt", d.roleTxt},
                     {"permissionId", d.permissionId},
                     {"permissionTxt", d.permissionTxt},
                     {"restaurantGaps", d.restaurantGaps}};
      },
      false);
  j["matrixRoles"] = listJSON(
      r.matrixRoles,
      [](const OpsPermissionAuditMatrixRole& m) {
        return ojson{{"roleId", m.roleId},
                     {"roleTxt", m.roleTxt},
                     {"unrestricted", m.unrestricted},
                     {"menuCount", m.menuCount}};
      },
      false);
  // These lists are not capped, so their sizes are true totals; the same holds for
  // missingCatalogCount below.
  j["rolesWithoutLinkCount"] = r.rolesWithoutLink.size();
  j["usersRoleDefaultCount"] = r.usersRoleDefault.size();
  j["matrixOpenRolesCount"] = r.matrixOpenRolesCount;
  j["matrixRestrictedRolesCount"] = r.matrixRestrictedRolesCount;
  j["missingCatalogTokens"] = r.missingCatalogTokens.empty() ? ojson::array() : ojson(r.missingCatalogTokens);
  j["nonCanonicalTokens"] = r.nonCanonicalTokens.empty() ? ojson::array() : ojson(r.nonCanonicalTokens);
  j["missingCatalogCount"] = r.missingCatalogTokens.size();
  const auto& e = r.permissionEnforcement;
  j["permissionEnforcement"] = {{"allowRoleNameBypass", e.allowRoleNameBypass},
                                {"strictTokenMatch", e.strictTokenMatch},
                                {"permissionTxtDualRead", e.permissionTxtDualRead},
                                {"permissionM8Structural", e.permissionM8Structural},
                                {"nameBypassUsed", e.nameBypassUsed},
                                {"wildcardOverreach", e.wildcardOverreach}};
  const auto& ts = r.tokenRowStats;
  j["tokenRowStats"] = {{"permissionsWithRowTokens", ts.permissionsWithRowTokens},
                        {"permissionsWithoutRows", ts.permissionsWithoutRows},
                        {"totalActiveRowTokens", ts.totalActiveRowTokens},
                        {"dualReadMismatchCount", ts.dualReadMismatchCount}};
  j["dualReadMismatchSamples"] = listJSON(
      r.dualReadMismatchSamples,
      [](const OpsPermissionTokenDualReadSample& s) {
        ojson o{{"permissionId", s.permissionId}};
        // The code is added only when there is one, and before txt, so the order of the keys is
        // the same in both cases.
        if (!s.permissionCode.empty()) o["permissionCode"] = s.permissionCode;
        o["txt"] = s.txt;
        return o;
      },
      true);
  const auto& rs = r.roleTokenStorageStats;
  j["roleTokenStorageStats"] = {{"rolesWithTokenRows", rs.rolesWithTokenRows},
                                {"totalRoleTokenRows", rs.totalRoleTokenRows},
                                {"rolePermissionDriftCount", rs.rolePermissionDriftCount}};
  j["rolePermissionDriftSamples"] = listJSON(
      r.rolePermissionDriftSamples,
      [](const OpsRolePermissionDriftSample& d) {
        return ojson{{"roleId", d.roleId},
                     {"roleTxt", d.roleTxt},
                     {"permissionId", d.permissionId},
                     {"linkTokenCount", d.linkTokenCount},
                     {"roleTokenRowCount", d.roleTokenRowCount}};
      },
      true);
  const auto& fa = r.legacyFullAccessStats;
  j["legacyFullAccessStats"] = {{"legacyFullAccessProfileCount", fa.legacyFullAccessProfileCount},
                                {"legacyFullAccessRoleCount", fa.legacyFullAccessRoleCount},
                                {"fullAccessProfilesMissingStarTokenCount", fa.fullAccessProfilesMissingStarTokenCount}};
  const auto& ms = r.menuMatrixTokenStats;
  j["menuMatrixTokenStats"] = {{"manifestLoaded", ms.manifestLoaded},
                               {"manifestMenuLeafCount", ms.manifestMenuLeafCount},
                               {"menuLeavesWithTokens", ms.menuLeavesWithTokens},
                               {"menuAllowedWithoutTokenCount", ms.menuAllowedWithoutTokenCount},
                               {"unrestrictedLinkedRoleCount", ms.unrestrictedLinkedRoleCount}};
  j["menuMatrixTokenGapSamples"] = listJSON(
      r.menuMatrixTokenGapSamples,
      [](const OpsMenuMatrixTokenGapSample& g) {
        return ojson{{"roleId", g.roleId},
                     {"roleTxt", g.roleTxt},
                     {"menuId", g.menuId},
                     {"missingToken", g.missingToken}};
      },
      true);
  // The run does not measure these numbers; they go out as the report was built with them.
  const auto& b = r.routeInventoryBaseline;
  j["routeInventoryBaseline"] = {{"totalRoutes", b.totalRoutes},
                                 {"publicUnauth", b.publicUnauth},
                                 {"protectedTotal", b.protectedTotal},
                                 {"protectedAuthOnly", b.protectedAuthOnly},
                                 {"explicitPermission", b.explicitPermission},
                                 {"explicitOther", b.explicitOther}};
  const auto& c = r.cutoverChecklist;
  ojson cl{{"permissionTxtDualRead", c.permissionTxtDualRead},
           {"strictTokenMatch", c.strictTokenMatch},
           {"allowRoleNameBypass", c.allowRoleNameBypass},
           {"routePolicyMode", c.routePolicyMode},
           {"catalogComplete", c.catalogComplete},
           {"tokenRowsComplete", c.tokenRowsComplete},
           {"dualReadAligned", c.dualReadAligned},
           {"rolePermissionDriftClear", c.rolePermissionDriftClear},
           {"linkedRolesMenuRestricted", c.linkedRolesMenuRestricted},
           {"restaurantAliasesClear", c.restaurantAliasesClear},
           {"manifestLoaded", c.manifestLoaded},
           {"allRolesPermissionLinked", c.allRolesPermissionLinked},
           {"menuMatrixTokenGapsClear", c.menuMatrixTokenGapsClear},
           {"cutoverReady", c.cutoverReady}};
  // Left out rather than sent as an empty string, both for an unknown mode and for an audit that
  // ended before the checklist.
  if (!c.suggestedLanPhase.empty()) cl["suggestedLanPhase"] = c.suggestedLanPhase;
  j["cutoverChecklist"] = std::move(cl);
}

}  // namespace qorvan::auth
