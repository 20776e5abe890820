/*
 * Decides whether a role or a user has full access, and fills in the stored role flags and "*"
 * token rows from role names and full-access labels. The flag readers and the flag writer first
 * call ensureUserRoleFullAccessSchema, which sees to the flag column and then to both migrations.
 * The migrations read first and open a write transaction, through markOnce, only when something is
 * still unset. A user's answer comes from the role's flag and, failing that, from the permission
 * text being a full-access label.
 */
#include "auth/full_access.hpp"

#include <set>

#include "auth/permission_profiles.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/role_links.hpp"
#include "auth/token_lists.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"
#include "masters/txt_master.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {

using core::text::trimmed;

namespace {

// Longest key that is searched for, counted in characters rather than bytes.
constexpr std::size_t kTxtChars = 222;

// The two sides of LOWER(TRIM(column)) = LOWER(key): the database trims
// blanks only.
std::string columnKey(std::string_view stored) {
  std::size_t b = stored.find_first_not_of(' ');
  // A column of blanks only gives an empty key, which matches nothing because firstWhere refuses
  // empty keys.
  if (b == std::string_view::npos) return {};
  std::size_t e = stored.find_last_not_of(' ');
  return core::text::to_lower(stored.substr(b, e - b + 1));
}

// Code and text are optional because either column may be null; a null column matches no key.
struct ProfileRow {
  int64_t id = 0;
  std::optional<std::string> code;
  std::optional<std::string> txt;
};

// lookupUserPermissionIDByTxt of every label at once, over one read of the
// live profiles: the same first match, without two queries per label.
std::set<int64_t> fullAccessLabelProfiles(const core::Context& ctx, const DbPtr& db) {
  std::vector<ProfileRow> profiles;
  db::Rows rows =
      db::Querier(db).query(ctx,
                            "SELECT \"userPermissionId\", \"userPermissionCode\", \"userPermissionTxt\" FROM "
                            "\"userPermission\" WHERE \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE");
  while (rows.next()) {
    profiles.push_back({rows.get_int64("userPermissionId"), rows.opt_string("userPermissionCode"),
                        rows.opt_string("userPermissionTxt")});
  }
  auto firstWhere = [&](const std::string& key, bool byCode) -> std::optional<int64_t> {
    if (key.empty() || core::text::rune_count(key) > kTxtChars) return std::nullopt;
    const std::string want = core::text::to_lower(key);
    for (const auto& p : profiles) {
      const auto& col = byCode ? p.code : p.txt;
      if (col && columnKey(*col) == want) return p.id;
    }
    return std::nullopt;
  };
  // A set, because several labels may lead to the same profile.
  std::set<int64_t> found;
  for (const auto& label : LegacyFullAccessPermissionLabels()) {
    const std::string catalog = CanonicalPermissionCatalogTxt(label);
    const std::string code = trimmed(InferPermissionTemplateCodeFromTxt(catalog));
    // The code is tried over all profiles before the text is looked at, so a match by code wins
    // even over an earlier row that matches by text.
    auto id = firstWhere(code, true);
    if (!id) id = firstWhere(trimmed(catalog), false);
    if (id) found.insert(*id);
  }
  return found;
}

// The migrations run on every sign-in, often on several at once, and each
// only sets what is still unset. A write queues behind another request's
// write of the same rows instead of failing at once; the conflict Firebird
// reports after that one has committed means the work is done.
constexpr int kMarkLockWaitSeconds = 10;

// Runs write in its own transaction and commits when it returns, so an early return inside write
// still commits what it did. A lock conflict is swallowed, which means the caller cannot tell
// whether its own write took effect; other errors reach the caller.
template <typename Write>
void markOnce(const core::Context& ctx, const DbPtr& db, Write&& write) {
  try {
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(kMarkLockWaitSeconds));
    write(tx);
    tx.commit();
  } catch (const core::Error& e) {
    if (!db::is_lock_conflict(e)) throw;
  }
}

}  // namespace

void ensureUserRoleFullAccessSchema(const core::Context& ctx, const DbPtr& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("user-roles"));
  // The column has to exist before the two migrations run, since their statements name it.
  db::ensureColumn(ctx, db, "userRole", "userRoleFullAccess", "BOOLEAN DEFAULT FALSE NOT NULL");
  migrateUserRoleFullAccessFlags(ctx, db);
  migrateFullAccessPermissionTokenRows(ctx, db);
}

namespace {

// Key of the mark row. With another text here the old mark would no longer be found, and the step
// would run once more on each database.
constexpr const char* kMenuLessRolesMark = "menuLessRolesFullAccess";

}  // namespace

void keepMenuLessRolesUnrestrictedOnce(const core::Context& ctx, const DbPtr& db) {
  ensureUserRoleFullAccessSchema(ctx, db);
  detail::createTableIfMissing(ctx, db, "userRoleAccessMark",
                               "CREATE TABLE \"userRoleAccessMark\" ("
                               "\"userRoleAccessMarkKey\" VARCHAR(64) NOT NULL, "
                               "\"userRoleAccessMarkDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                               "CONSTRAINT \"PK_userRoleAccessMark\" PRIMARY KEY (\"userRoleAccessMarkKey\"))");
  const std::string marked = "SELECT FIRST 1 1 FROM \"userRoleAccessMark\" WHERE \"userRoleAccessMarkKey\" = ?";
  // The usual way out: once the mark is there, roles without menu rows are left as they are.
  if (db->query_row(ctx, marked, {std::string(kMenuLessRolesMark)})) return;
  // Without the menu table no role has menu rows.
  std::string menuLess =
      "WHERE \"userRoleIsDeleted\" IS DISTINCT FROM TRUE AND \"userRoleFullAccess\" IS DISTINCT FROM TRUE";
  // Only live menu rows count, so a role whose menu rows are all marked deleted still qualifies.
  if (db::tableExists(ctx, db, "roleMenuPermission")) {
    menuLess +=
        " AND NOT EXISTS (SELECT 1 FROM \"roleMenuPermission\" m WHERE m.\"roleMenuPermissionRoleId\" = "
        "\"userRole\".\"userRoleId\" AND m.\"roleMenuPermissionIsDeleted\" IS DISTINCT FROM TRUE)";
  }
  int64_t kept = 0;
  try {
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(kMarkLockWaitSeconds));
    // Taken first: a second process doing the same waits here, then finds
    // the mark.
    tx.exec(ctx, "INSERT INTO \"userRoleAccessMark\" (\"userRoleAccessMarkKey\") VALUES (?)",
            {std::string(kMenuLessRolesMark)});
    // The count and the update share one condition. The mark is committed even when the count is
    // 0; otherwise a role created later without menu rows would be flagged by the next call.
    auto n = tx.query_row(ctx, "SELECT COUNT(*) FROM \"userRole\" " + menuLess);
    kept = n ? n->get_int64(0) : 0;
    if (kept > 0) tx.exec(ctx, "UPDATE \"userRole\" SET \"userRoleFullAccess\" = TRUE " + menuLess);
    tx.commit();
  } catch (const core::Error& e) {
    // Another process wrote the mark first; it did the work.
    if (db->query_row(ctx, marked, {std::string(kMenuLessRolesMark)})) return;
    // No mark was found, so the failure was not a lost race. The caller gets the error, and a
    // later call can try again.
    throw;
  }
  if (kept > 0) {
    // Roles without menu rows counted as unrestricted before the rights
    // check read the flag: they keep what their users had.
    core::log_info("roles: {} role(s) without menu rows keep full access by their flag", kept);
    // Only after the commit, and only when at least one role changed.
    permissionepoch::Bump();
  }
}

// Flags roles from two sources: first the role's own name, then links to profiles that carry a
// full-access label. It sets the flag and never clears it, so a run flags a role named "admin"
// again even if persistUserRoleFullAccessFlag had cleared it.
void migrateUserRoleFullAccessFlags(const core::Context& ctx, const DbPtr& db) {
  // Runs on every sign-in and profile read: the read first, so that the
  // usual case (nothing to mark) costs no write transaction.
  const std::string namedAdmins =
      "WHERE \"userRoleIsDeleted\" IS DISTINCT FROM TRUE AND \"userRoleFullAccess\" IS DISTINCT FROM TRUE "
      "AND LOWER(TRIM(\"userRoleTxt\")) IN ('administrator', 'admin')";
  if (db->query_row(ctx, "SELECT FIRST 1 1 FROM \"userRole\" " + namedAdmins)) {
    markOnce(ctx, db,
             [&](db::Tx& tx) { tx.exec(ctx, "UPDATE \"userRole\" SET \"userRoleFullAccess\" = TRUE " + namedAdmins); });
  }
  // The label lookup reads the profiles and the links: on a database that
  // has neither yet they are created here (outside any transaction) rather
  // than failing every sign-in.
  ensureUserPermissionCodeColumn(ctx, db);
  ensureRolePermissionLinkSchema(ctx, db);
  const std::set<int64_t> ids = fullAccessLabelProfiles(ctx, db);
  // Without such a profile no link can give full access, and the id list below would be empty.
  if (ids.empty()) return;
  const std::vector<int64_t> list(ids.begin(), ids.end());
  const std::string sql =
      "UPDATE \"userRole\" SET \"userRoleFullAccess\" = TRUE WHERE \"userRoleIsDeleted\" IS DISTINCT FROM TRUE "
      "AND \"userRoleFullAccess\" IS DISTINCT FROM TRUE AND \"userRoleId\" IN (SELECT l.\"rolePermissionLinkRoleId\" "
      "FROM \"rolePermissionLink\" l WHERE l.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE "
      "AND l.\"rolePermissionLinkPermissionId\" IN ({ids}))";
  // Same condition as the update above; the two must change together, because this probe decides
  // whether the update runs at all.
  const std::string probe =
      "SELECT FIRST 1 1 FROM \"userRole\" WHERE \"userRoleIsDeleted\" IS DISTINCT FROM TRUE "
      "AND \"userRoleFullAccess\" IS DISTINCT FROM TRUE AND \"userRoleId\" IN (SELECT l.\"rolePermissionLinkRoleId\" "
      "FROM \"rolePermissionLink\" l WHERE l.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE "
      "AND l.\"rolePermissionLinkPermissionId\" IN ({ids}))";
  {
    // The probe gets a read-only transaction of its own, finished before markOnce opens the
    // writing one. When no role is left to flag, the function ends here without a write.
    db::Tx ro = db->begin(ctx, db::TxOptions::read_only());
    bool any = !db::query_id_list(ro, ctx, probe, list).empty();
    ro.commit();
    if (!any) return;
  }
  db::testing::noteStatement(sql);
  markOnce(ctx, db, [&](db::Tx& tx) { db::exec_id_list(tx, ctx, sql, list); });
}

// Goes through the profiles whose text is a full-access label and completes those that lack a code
// or a live "*" token. It works from maps loaded once, so the check itself costs no query per
// profile.
void migrateFullAccessPermissionTokenRows(const core::Context& ctx, const DbPtr& db) {
  ensureUserPermissionCodeColumn(ctx, db);
  if (!db::tableExists(ctx, db, "userPermissionToken")) return;
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  for (const auto& [id, txt] : maps.TxtByID) {
    const std::string label = trimmed(txt);
    if (!IsFullAccessPermissionLabel(label)) continue;
    // Profiles already marked cost no statement.
    bool hasStar = false;
    if (auto it = maps.TokensByPerm.find(id); it != maps.TokensByPerm.end()) {
      for (const auto& t : it->second) hasStar = hasStar || core::text::to_lower(trimmed(t)) == "*";
    }
    auto code = maps.CodeByID.find(id);
    // Both parts must be present to skip: a profile that has the "*" row but an empty code still
    // goes on, to get its code.
    if (hasStar && code != maps.CodeByID.end() && !code->second.empty()) continue;
    ensureFullAccessProfileTokenRow(ctx, db, id, label);
  }
}

void ensureFullAccessProfileTokenRow(const core::Context& ctx, const DbPtr& db, int64_t permID, std::string_view label) {
  std::string code = trimmed(InferPermissionTemplateCodeFromTxt(label));
  // A label without a known template code serves as the code itself.
  if (code.empty()) code = trimmed(label);
  // Keeps the value within the VARCHAR(222) casts below. The cut counts bytes, so text with
  // multi-byte characters may end up shorter than 222 characters.
  code = detail::cutBytes(code, 222);
  ensureUserPermissionTokenSchema(ctx, db);  // no DDL inside the transaction below
  markOnce(ctx, db, [&](db::Tx& tx) {
    db::Querier q(tx);
    // The profile's row is written first, even when its code stays: its
    // lock queues concurrent markings, so only one writes the "*" row.
    q.exec(ctx,
           "UPDATE \"userPermission\" SET \"userPermissionCode\" = CASE WHEN COALESCE(TRIM(\"userPermissionCode\"), '') "
           "= '' AND CAST(? AS VARCHAR(222)) <> '' THEN CAST(? AS VARCHAR(222)) ELSE \"userPermissionCode\" END "
           "WHERE \"userPermissionId\" = ? AND \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE",
           {code, code, permID});
    auto row =
        q.query_row(ctx,
                    "SELECT COUNT(*) FROM \"userPermissionToken\" WHERE \"userPermissionTokenUserPermissionId\" = ? "
                    "AND \"userPermissionTokenIsDeleted\" IS DISTINCT FROM TRUE "
                    "AND LOWER(TRIM(\"userPermissionTokenToken\")) = '*'",
                    {permID});
    // Leaves only the lambda: markOnce still commits the code written above.
    if (row && row->get_int64(0) > 0) return;
    // Uses the same querier, so the "*" row is written in the transaction that holds the profile's
    // lock.
    syncPermissionTokenRowsFromTokens(ctx, q, permID, {"*"}, std::nullopt);
  });
}

bool loadUserRoleFullAccessFlagByID(const core::Context& ctx, const DbPtr& db, int64_t roleID) {
  if (roleID <= 0) return false;
  ensureUserRoleFullAccessSchema(ctx, db);
  auto row = db::Querier(db).query_row(ctx,
                                       "SELECT COALESCE(\"userRoleFullAccess\", FALSE) FROM \"userRole\" WHERE "
                                       "\"userRoleId\" = ? AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE",
                                       {roleID});
  // A missing or deleted role gives no row and so counts as not flagged.
  return row && row->get_bool(0);
}

bool loadRoleFullAccessFlag(const core::Context& ctx, const DbPtr& db, std::optional<int64_t> roleID) {
  if (!roleID) return false;
  // An unreadable flag counts as not set instead of failing the sign-in; the callers here then go
  // on to the permission text.
  try {
    return loadUserRoleFullAccessFlagByID(ctx, db, *roleID);
  } catch (const std::exception&) {
    return false;
  }
}

std::map<int64_t, bool> loadUserRoleFullAccessFlags(const core::Context& ctx, const DbPtr& db,
                                                    const std::vector<int64_t>& roleIDs) {
  // Ids of missing or deleted roles get no entry, so a caller has to treat an absent id as not
  // flagged.
  std::map<int64_t, bool> out;
  if (roleIDs.empty()) return out;
  ensureUserRoleFullAccessSchema(ctx, db);
  const std::string sql =
      "SELECT \"userRoleId\", COALESCE(\"userRoleFullAccess\", FALSE) AS \"fullAccess\" FROM \"userRole\" "
      "WHERE \"userRoleIsDeleted\" IS DISTINCT FROM TRUE AND \"userRoleId\" IN ({ids})";
  db::testing::noteStatement(sql);
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  db::Rows rows = db::query_id_list(tx, ctx, sql, roleIDs);
  // The rows are read after the commit, so this counts on query_id_list having fetched them
  // already.
  tx.commit();
  while (rows.next()) out[rows.get_int64("userRoleId")] = rows.get_bool("fullAccess");
  return out;
}

// Writes the flag of one live role. An id that is not positive, unknown or deleted changes nothing
// and raises no error.
void persistUserRoleFullAccessFlag(const core::Context& ctx, const DbPtr& db, int64_t roleID, bool flag) {
  if (roleID <= 0) return;
  ensureUserRoleFullAccessSchema(ctx, db);
  db::Querier(db).exec(ctx,
                       "UPDATE \"userRole\" SET \"userRoleFullAccess\" = ? WHERE \"userRoleId\" = ? "
                       "AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE",
                       {flag, roleID});
}

bool profileFullAccessWithRoleFlag(const core::Context& ctx, const DbPtr& db, const PermissionSubject* profile,
                                   int64_t roleID, bool flag) {
  if (!profile) return false;
  if (profile->RoleID && *profile->RoleID > 0) {
    // For the role in question the given flag replaces the stored one, so a change can be judged
    // before it is saved. With roleID 7 and flag false, a user of role 7 is judged without reading
    // the database, while a user of role 5 gets the stored flag of role 5.
    const bool roleFlag = *profile->RoleID == roleID ? flag : loadRoleFullAccessFlag(ctx, db, profile->RoleID);
    if (roleFlag) return true;
  }
  // Reached also when the role's flag is off: a full-access permission text is enough by itself.
  return IsFullAccessPermissionLabel(trimmed(profile->Permission));
}

bool profileFullAccessWithRoleFlag(const core::Context& ctx, const DbPtr& db, const PermissionSubject& profile,
                                   int64_t roleID, bool flag) {
  return profileFullAccessWithRoleFlag(ctx, db, &profile, roleID, flag);
}

bool applyAuthProfileFullAccess(const core::Context& ctx, const DbPtr& db, const PermissionSubject& profile) {
  // The stored flag comes first; a user without a role goes straight to the permission text.
  if (loadRoleFullAccessFlag(ctx, db, profile.RoleID)) return true;
  return IsFullAccessPermissionLabel(trimmed(profile.Permission));
}

void applyAuthProfileFullAccess(const core::Context& ctx, const DbPtr& db, session::UserInfo& user) {
  user.FullAccess = applyAuthProfileFullAccess(ctx, db, permissionSubjectOf(user));
}

}  // namespace qorvan::auth
