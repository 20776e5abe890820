/*
 * Finds where the stored text, token rows, template codes and role tokens of permission profiles
 * disagree, and writes the corrections. The repairs share one shape: make sure the schema is
 * there, load a snapshot of the profiles, collect the changes in a vector, then pass them to
 * writeAll. Nothing is written while the snapshot is being examined. ReconcilePermissionTokens
 * chains the repairs, and as each loads its own snapshot, a later one sees what the earlier ones
 * committed.
 */
#include "auth/token_reconcile.hpp"

#include <utility>

#include "auth/activity_kits.hpp"
#include "auth/full_access.hpp"
#include "auth/menu_presets.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/role_links.hpp"
#include "auth/token_lists.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace qorvan::auth {

using core::text::trimmed;

namespace {

// A limit in bytes, not characters. The codes inferred at present, the template codes and
// "full-access", are far shorter, so the cut leaves them whole.
constexpr std::size_t kCodeBytes = 222;

// Returns a reference into maps, or to one shared empty list for an unknown id, so the result must
// not be used after maps is gone.
const std::vector<std::string>& rowsOf(const PermissionProfileMaps& maps, int64_t id) {
  static const std::vector<std::string> none;
  auto it = maps.TokensByPerm.find(id);
  return it == maps.TokensByPerm.end() ? none : it->second;
}

// The writes a repair found to do, all in one transaction.
template <typename Item, typename Write>
void writeAll(const core::Context& ctx, const DbPtr& db, const std::vector<Item>& items, Write&& write) {
  // With nothing to do no transaction is opened. Otherwise the commit comes after the last item,
  // so an exception from any write skips it and no part of the batch is committed.
  if (items.empty()) return;
  db::Tx tx = db->begin(ctx);
  for (const auto& item : items) write(tx, item);
  tx.commit();
}

// The joins yield a row for each pairing of token and link, hence DISTINCT. IS DISTINCT FROM TRUE
// also accepts NULL, so a row whose deleted flag was never set counts as live.
std::vector<int64_t> driftCandidateRoles(const core::Context& ctx, const DbPtr& db) {
  std::vector<int64_t> out;
  db::Rows rows = db::Querier(db).query(
      ctx,
      "SELECT DISTINCT t.\"userRoleTokenUserRoleId\" FROM \"userRoleToken\" t "
      "JOIN \"userRole\" r ON r.\"userRoleId\" = t.\"userRoleTokenUserRoleId\" "
      "AND r.\"userRoleIsDeleted\" IS DISTINCT FROM TRUE "
      "JOIN \"rolePermissionLink\" l ON l.\"rolePermissionLinkRoleId\" = t.\"userRoleTokenUserRoleId\" "
      "AND l.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE AND l.\"rolePermissionLinkPermissionId\" > 0 "
      "WHERE t.\"userRoleTokenIsDeleted\" IS DISTINCT FROM TRUE ORDER BY 1");
  while (rows.next()) out.push_back(rows.get_int64(0));
  return out;
}

}  // namespace

// The test for a full-access label must come first, as such a text is compared with "*" and not
// with its own tokens. The last case compares sorted, lower-cased keys, so the order and case of
// tokens do not matter.
bool permissionTxtRowTokenSetsMatch(std::string_view txt, const std::vector<std::string>& rowTokens) {
  const std::string t = trimmed(txt);
  if (IsFullAccessPermissionLabel(t)) return permissionTokenSetKey(normalizeRowTokensForTxtParity(t, rowTokens)) == "*";
  if (!permissionTxtLooksLikeStoredTokenCsv(t, rowTokens)) return !rowTokens.empty();
  return permissionTokenSetKey(tokensFromPermissionTxt(t)) ==
         permissionTokenSetKey(normalizeRowTokensForTxtParity(t, rowTokens));
}

std::vector<int64_t> permissionDualReadMismatchIDs(const PermissionProfileMaps& maps) {
  std::vector<int64_t> out;
  if (!PermissionTxtDualRead()) return out;
  // Walks the profiles that have an entry for rows, so one with text alone is not reported. Rows
  // without a stored text are compared with "".
  for (const auto& [id, rows] : maps.TokensByPerm) {
    auto txt = maps.TxtByID.find(id);
    if (!permissionTxtRowTokenSetsMatch(txt == maps.TxtByID.end() ? std::string() : txt->second, rows)) {
      out.push_back(id);
    }
  }
  return out;
}

int64_t countPermissionDualReadMismatches(const PermissionProfileMaps& maps) {
  return static_cast<int64_t>(permissionDualReadMismatchIDs(maps).size());
}

// A plain subset test in which "*" has no special meaning: a role set {"*"} does not cover a link
// set {"ops.kds"}.
bool roleTokenSetCoversLink(const std::set<std::string>& roleSet, const std::set<std::string>& linkSet) {
  for (const auto& t : linkSet) {
    if (!roleSet.count(t)) return false;
  }
  return true;
}

void repairPermissionTokenDualReadFromTxt(const core::Context& ctx, const DbPtr& db,
                                          std::optional<int64_t> actorUserID) {
  if (!PermissionTxtDualRead()) return;
  ensureUserPermissionTokenSchema(ctx, db);
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  std::vector<std::pair<int64_t, std::string>> resync;
  // Starts from the texts, unlike permissionDualReadMismatchIDs, so a token-list text without rows
  // is found too and gets its rows written.
  for (const auto& [id, stored] : maps.TxtByID) {
    const std::string txt = trimmed(stored);
    const auto& rows = rowsOf(maps, id);
    if (IsFullAccessPermissionLabel(txt) || !permissionTxtLooksLikeStoredTokenCsv(txt, rows)) continue;
    if (!permissionTxtRowTokenSetsMatch(txt, rows)) resync.emplace_back(id, txt);
  }
  // The text wins over the rows.
  writeAll(ctx, db, resync, [&](db::Tx& tx, const std::pair<int64_t, std::string>& p) {
    syncPermissionTokenRowsFromTxt(ctx, db::Querier(tx), p.first, p.second, actorUserID);
  });
}

int64_t repairRoleTokenDriftFromLinkedPermission(const core::Context& ctx, const DbPtr& db,
                                                 std::optional<int64_t> actorUserID) {
  ensureUserPermissionTokenSchema(ctx, db);
  ensureUserRoleTokenSchema(ctx, db);
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  std::vector<std::pair<int64_t, std::vector<std::string>>> additions;
  for (int64_t roleID : driftCandidateRoles(ctx, db)) {
    std::optional<RolePermissionLinkRow> link;
    std::vector<std::string> rows;
    // Only the reads of a single role are guarded: a failure there is logged and the other roles
    // go on. An error while writing the additions is not caught and ends the repair.
    try {
      link = loadRolePermissionLinkWithMaps(ctx, db, roleID, &maps);
      rows = loadRoleTokenRows(ctx, db, roleID);
    } catch (const std::exception& e) {
      core::log_warn("role token drift: role {} skipped, its link or rows were not read: {}", roleID, e.what());
      continue;
    }
    // The query already asked for a link and live rows, but these are separate, later reads and
    // may find something else. A role without rows is left alone instead of being filled from its
    // link.
    if (!link || link->PermissionID <= 0 || rows.empty()) continue;
    auto linkTokens = linkTokensForPermissionProfile(maps, link->PermissionID,
                                                     permissionCSVForIDWithMaps(ctx, db, link->PermissionID, &maps));
    if (roleTokenSetCoversLink(canonicalTokenSetForDriftCompare(rows), canonicalTokenSetForDriftCompare(linkTokens))) {
      continue;
    }
    // The whole link list is queued, not just the missing part. A role with "ops.kds" linked to
    // "ops.kds,ops.print" is passed both tokens, so insertRoleTokens has to cope with tokens the
    // role already holds.
    additions.emplace_back(roleID, std::move(linkTokens));
  }
  writeAll(ctx, db, additions, [&](db::Tx& tx, const std::pair<int64_t, std::vector<std::string>>& a) {
    insertRoleTokens(ctx, db::Querier(tx), a.first, a.second, actorUserID);
  });
  return static_cast<int64_t>(additions.size());
}

void backfillAllPermissionCodes(const core::Context& ctx, const DbPtr& db) {
  ensureUserPermissionTokenSchema(ctx, db);
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  std::vector<std::pair<int64_t, std::string>> codes;
  for (const auto& [id, code] : maps.CodeByID) {
    if (!trimmed(code).empty()) continue;
    auto txt = maps.TxtByID.find(id);
    std::string source = txt == maps.TxtByID.end() ? std::string() : trimmed(txt->second);
    // The rows are used only when the text is blank; a text that matches no template is not
    // retried with them. For example, a blank code with the text "restaurant.print" is inferred as
    // "printer".
    if (source.empty()) source = detail::joinTokens(rowsOf(maps, id));
    std::string inferred = trimmed(InferPermissionTemplateCodeFromTxt(source));
    if (!inferred.empty()) codes.emplace_back(id, detail::cutBytes(inferred, kCodeBytes));
  }
  writeAll(ctx, db, codes, [&](db::Tx& tx, const std::pair<int64_t, std::string>& c) {
    // The snapshot may be out of date by now, so the blank test is repeated in the statement
    // itself.
    db::Querier(tx).exec(ctx,
                         "UPDATE \"userPermission\" SET \"userPermissionCode\" = ? WHERE \"userPermissionId\" = ? "
                         "AND TRIM(COALESCE(\"userPermissionCode\", '')) = ''",
                         {c.second, c.first});
  });
}

void repairPermissionDisplayTxtFromKitTemplateCodes(const core::Context& ctx, const DbPtr& db) {
  ensureUserPermissionTokenSchema(ctx, db);
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  std::vector<std::pair<int64_t, std::string>> names;
  for (const auto& [id, stored] : maps.TxtByID) {
    const std::string txt = trimmed(stored);
    // Only token lists are replaced. A text that already reads as a display name is kept, even if
    // it differs from the kit's name.
    if (!permissionTxtLooksLikeStoredTokenCsv(txt, rowsOf(maps, id))) continue;
    auto code = maps.CodeByID.find(id);
    if (code == maps.CodeByID.end()) continue;
    std::string name = kitPermissionDisplayNameForTemplateCode(code->second);
    // Skipping equal names also keeps the profile's timestamp from moving when nothing changes.
    if (!name.empty() && name != txt) names.emplace_back(id, std::move(name));
  }
  writeAll(ctx, db, names, [&](db::Tx& tx, const std::pair<int64_t, std::string>& n) {
    db::Querier(tx).exec(ctx,
                         "UPDATE \"userPermission\" SET \"userPermissionTxt\" = ?, "
                         "\"userPermissionDateTime\" = CURRENT_TIMESTAMP WHERE \"userPermissionId\" = ?",
                         {n.second, n.first});
  });
}

// The order carries dependencies. The dual-read repair needs the token texts, so it must run
// before the display names overwrite them. The codes come before the display names, which are
// looked up by code. The drift repair runs last, so that it compares roles with profiles whose
// rows are already corrected.
int64_t ReconcilePermissionTokens(const core::Context& ctx, const DbPtr& db) {
  // Forgetting the marks makes the two ensures run their backfills again.
  invalidatePermissionTokenBackfillCaches(ctx, db);
  ensureUserPermissionTokenSchema(ctx, db);
  ensureUserRoleTokenSchema(ctx, db);
  // Two switches apply: the bridge is checked here, and the repair itself returns at once when
  // text dual read is off.
  if (PermissionTxtLegacyBridgeEnabled()) repairPermissionTokenDualReadFromTxt(ctx, db, std::nullopt);
  const int64_t menuParityRoles = backfillRoleTokensFromMenuMatrix(ctx, db, std::nullopt);
  backfillAllPermissionCodes(ctx, db);
  repairPermissionDisplayTxtFromKitTemplateCodes(ctx, db);
  migrateFullAccessPermissionTokenRows(ctx, db);
  repairRoleTokenDriftFromLinkedPermission(ctx, db, std::nullopt);
  // Set only after every step has succeeded, so a run that was cut short is not taken for a
  // finished one.
  markUserPermissionTokenBackfillReady(ctx, db);
  markUserRoleTokenBackfillReady(ctx, db);
  return menuParityRoles;
}

}  // namespace qorvan::auth
