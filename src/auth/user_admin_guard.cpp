/*
 * Decides whether an actor may make a user, role or profile write, and whether the write would
 * leave nobody with full access. Grant checks first gather what the write would confer into a
 * ConferredRights, from the profile, the role or both, and then hold that against the actor's own
 * rights. The last-user checks read candidate users through the caller's transaction and weigh
 * each by role flag and permission text. They take a FullAccessWriteLock argument, so a caller
 * must have built the lock first. Refusals here all go through one function that throws.
 */
#include "auth/user_admin_guard.hpp"

#include <map>

#include "auth/capability_manifest.hpp"
#include "auth/menu_presets.hpp"
#include "auth/permission_profiles.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/token_lists.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/codes.hpp"

namespace qorvan::auth {

using core::text::trimmed;

namespace {

[[noreturn]] void refuse() { throw core::Error::coded(codes::kForbiddenOperation); }

// Expects a token that is already trimmed: " * " with its blanks would not match "*".
bool conferrsFullAccessToken(std::string_view token) {
  return token == "*" || token == "legacy.star" || IsFullAccessPermissionLabel(token);
}

// Compares the whole name: " Admin " counts, "admin assistant" does not.
bool roleNamedAdmin(std::string_view name) {
  const std::string n = core::text::to_lower(trimmed(name));
  return n == "admin" || n == "administrator";
}

// One user row as read. An empty optional is a NULL column: no role, no direct profile, or no live
// link for the role.
struct FullAccessCandidate {
  int64_t userID = 0;
  std::optional<int64_t> roleID;
  bool roleFlag = false;
  std::optional<int64_t> direct;
  std::optional<int64_t> linked;
};

// The users the where clause selects, with what decides their full access.
// Reads only the user, role and link tables, so it works before the tables
// of other subsystems exist.
std::vector<FullAccessCandidate> readCandidates(const core::Context& ctx, db::Tx& tx, std::string_view where,
                                                db::Params params) {
  // The link is joined by the smallest live link id of the role, so a role with several links
  // still yields one row per user. Without that a user would be counted once per link. A deleted
  // role does not join, and COALESCE then turns its flag into FALSE.
  std::string sql =
      "SELECT u.\"userId\", u.\"userRoleId\", COALESCE(r.\"userRoleFullAccess\", FALSE) AS \"roleFlag\", "
      "u.\"userPermissionId\", rpl.\"rolePermissionLinkPermissionId\" AS \"linkedId\" FROM \"user\" u "
      "LEFT JOIN \"userRole\" r ON r.\"userRoleId\" = u.\"userRoleId\" AND r.\"userRoleIsDeleted\" IS DISTINCT FROM TRUE "
      "LEFT JOIN \"rolePermissionLink\" rpl ON rpl.\"rolePermissionLinkId\" = (SELECT MIN(l1.\"rolePermissionLinkId\") "
      "FROM \"rolePermissionLink\" l1 WHERE l1.\"rolePermissionLinkRoleId\" = u.\"userRoleId\" "
      "AND l1.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE) "
      "WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND ";
  // The condition becomes part of the statement's text, so callers pass fixed SQL with "?" and
  // hand the values over in params.
  sql += where;
  std::vector<FullAccessCandidate> out;
  db::Rows rows = tx.query(ctx, sql, std::move(params));
  out.reserve(rows.size());
  while (rows.next()) {
    // Filled by position: the direct and the linked id have the same type, so swapping them would
    // compile and silently change which profile wins.
    out.push_back({rows.get_int64("userId"), rows.opt_int64("userRoleId"), rows.get_bool("roleFlag"),
                   rows.opt_int64("userPermissionId"), rows.opt_int64("linkedId")});
  }
  return out;
}

// The role's flag, else the permission text a signed-in user of that row
// would carry being a full-access label.
bool holdsFullAccess(const FullAccessCandidate& c, const PermissionProfileMaps& maps, const FullAccessWhatIf* whatIf) {
  // The what-if replaces the stored flag for users of that one role; users of other roles keep the
  // flag that was read.
  bool flag = c.roleFlag;
  if (whatIf && c.roleID && *c.roleID == whatIf->RoleID) flag = whatIf->RoleFlag;
  if (flag) return true;
  std::string txt;
  // A direct profile hides the role's linked one altogether. With direct 5 carrying a plain text
  // and linked 2 a full-access label, the user does not hold full access, because profile 2 is
  // never looked at.
  if (c.direct) {
    txt = permissionDisplayTxtForProfile(&maps, *c.direct);
  } else if (c.linked) {
    txt = permissionDisplayTxtForProfile(&maps, *c.linked);
  }
  return IsFullAccessPermissionLabel(trimmed(txt));
}

// Returns a reference either to the caller's maps or to `loaded`, so `loaded` must live as long as
// the result is used; callers declare it just before the call.
const PermissionProfileMaps& mapsOr(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps* maps,
                                    PermissionProfileMaps& loaded) {
  if (maps) return *maps;
  loaded = loadPermissionProfileMaps(ctx, db);
  return loaded;
}

// One mutex per database key. `mu` guards only the map, not the writes themselves.
struct LockTable {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<std::mutex>> byDatabase;
};
LockTable& lockTable() {
  static LockTable t;
  return t;
}

}  // namespace

// Merging can only widen the rights: tokens are appended, duplicates included, and a flag once set
// stays set.
void ConferredRights::add(const ConferredRights& other) {
  Tokens.insert(Tokens.end(), other.Tokens.begin(), other.Tokens.end());
  FullAccess = FullAccess || other.FullAccess;
  Unknown = Unknown || other.Unknown;
}

bool ActorCanViewUsers(const session::UserInfo& actor) {
  const AuthUser u = FromSessionUser(actor);
  return u.Has("users.manage") || u.Has("users.view");
}

bool ActorCanGrantPermissionTokens(const std::vector<std::string>& tokens, bool grantsFullAccess,
                                   const session::UserInfo& actor) {
  if (actor.FullAccess) return true;
  if (grantsFullAccess) return false;
  const AuthUser u = FromSessionUser(actor);
  for (const auto& raw : tokens) {
    const std::string t = trimmed(raw);
    if (t.empty()) continue;
    // The full-access test comes before the actor's own rights, so "*" is refused to an actor
    // without full access whatever Has would answer for it.
    if (conferrsFullAccessToken(t) || !u.Has(t)) return false;
  }
  return true;
}

void enforceActorCanGrant(const session::UserInfo* actor, const ConferredRights& rights) {
  // Unknown is tested before the actor's rights, so even an actor with full access cannot assign a
  // profile id that names nothing.
  if (!actor || rights.Unknown) refuse();
  if (!ActorCanGrantPermissionTokens(rights.Tokens, rights.FullAccess, *actor)) refuse();
}

ConferredRights rightsOfPermissionProfile(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps& maps,
                                          int64_t permissionID) {
  ConferredRights out;
  if (permissionID <= 0) return out;
  const std::string csv = trimmed(permissionCSVForIDWithMaps(ctx, db, permissionID, &maps));
  // A profile that exists with an empty text is not Unknown; it goes on and may still confer its
  // token rows.
  if (csv.empty() && !maps.TxtByID.contains(permissionID)) {
    out.Unknown = true;
    return out;
  }
  // Token rows replace the tokens of the text, but the text is still tested for a full-access
  // label below, so rows cannot hide one.
  if (auto it = maps.TokensByPerm.find(permissionID); it != maps.TokensByPerm.end() && !it->second.empty()) {
    out.Tokens = it->second;
  } else {
    out.Tokens = tokensFromPermissionTxt(csv);
  }
  out.FullAccess = IsFullAccessPermissionLabel(csv);
  for (const auto& t : out.Tokens) out.FullAccess = out.FullAccess || trimmed(t) == "*";
  return out;
}

RoleGrantFacts loadRoleGrantFacts(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps& maps,
                                  int64_t roleID) {
  RoleGrantFacts out;
  if (roleID <= 0) return out;
  auto row = db::Querier(db).query_row(ctx,
                                       "SELECT COALESCE(\"userRoleTxt\", '') AS \"txt\", "
                                       "COALESCE(\"userRoleFullAccess\", FALSE) AS \"flag\" FROM \"userRole\" "
                                       "WHERE \"userRoleId\" = ? AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE",
                                       {roleID});
  if (!row) return out;
  out.Name = row->get_string("txt");
  out.FullAccessFlag = row->get_bool("flag");
  out.Tokens = loadRoleTokenRows(ctx, db, roleID);
  if (out.Tokens.empty()) out.Tokens = roleTokensFromPermissionLinkWithMaps(ctx, db, roleID, &maps).Tokens;
  return out;
}

// Without withTokens the role's own and inferred tokens are left out, yet full access by flag or
// name and the workshop preset's tokens are still added.
ConferredRights rightsOfRole(const RoleGrantFacts& role, bool withTokens) {
  ConferredRights out;
  out.FullAccess =
      role.FullAccessFlag || roleNamedAdmin(role.Name) || roleNameBypassAllows(NormalizeAccessText(role.Name));
  if (withTokens) {
    out.Tokens = role.Tokens;
    if (out.Tokens.empty()) out.Tokens = ParsePermissionTokens(InferOpsTemplateTokensFromRoleName(role.Name));
  }
  // A workshop role's name brings its preset's profile and menus at start,
  // and the menus their tokens.
  if (const std::string key = maintenanceWorkshopForcedPresetKey(role.Name); !key.empty()) {
    for (auto& t : ParsePermissionTokens(maintenanceWorkshopPresetTokenTxt(key))) out.Tokens.push_back(std::move(t));
    try {
      const auto byID = capabilityLeavesByMenuID(loadCapabilityManifestLeaves(std::nullopt));
      for (auto& t : menuParityTokensForMenus(MaintenanceWorkshopRoleMenuIDs(key), byID))
        out.Tokens.push_back(std::move(t));
    } catch (const std::exception&) {
      // without a usable manifest the menus bring no tokens
    }
  }
  return out;
}

ConferredRights rightsOfUserAssignment(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps& maps,
                                       std::optional<int64_t> roleID, std::optional<int64_t> permissionID) {
  const int64_t perm = permissionID.value_or(0);
  // With role 3 and profile 8 the role adds no tokens of its own and profile 8 supplies them; with
  // role 3 and no profile, or an id of 0, the role's tokens count.
  ConferredRights out = rightsOfRole(loadRoleGrantFacts(ctx, db, maps, roleID.value_or(0)), perm <= 0);
  out.add(rightsOfPermissionProfile(ctx, db, maps, perm));
  return out;
}

void enforceActorCanAssignPermissionID(const core::Context& ctx, const DbPtr& db, const session::UserInfo* actor,
                                       std::optional<int64_t> permissionID) {
  if (permissionID.value_or(0) <= 0) return;
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  enforceActorCanGrant(actor, rightsOfPermissionProfile(ctx, db, maps, *permissionID));
}

void enforceUserWriteActor(const session::UserInfo* actor, int64_t targetUserID, bool isCreate) {
  if (!actor || !FromSessionUser(*actor).Has("users.manage")) refuse();
  // On creation targetUserID is not compared, as there is no existing record that could be the
  // actor's own.
  if (isCreate || targetUserID != actor->ID || actor->FullAccess) return;
  refuse();
}

void enforceUserDeleteActor(const session::UserInfo* actor, int64_t targetUserID) {
  if (!actor || !FromSessionUser(*actor).Has("users.manage")) refuse();
  if (targetUserID != actor->ID || actor->FullAccess) return;
  refuse();
}

FullAccessWriteLock::FullAccessWriteLock(const core::Context& ctx, const DbPtr& db) {
  std::string key = detail::identityOf(ctx, db);
  if (key.empty()) key = db->masked_dsn();
  {
    // The table's mutex is released at the end of this block, before the wait below. Holding it
    // while waiting would make a slow write on one database stall writers of all the others.
    auto& t = lockTable();
    std::lock_guard lk(t.mu);
    auto& slot = t.byDatabase[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    mu_ = slot;
  }
  // The mutex is not recursive: a thread that already holds this lock must not build a second one
  // for the same database. `lock_` is declared after `mu_`, so it is destroyed first and unlocks
  // while the mutex still exists.
  lock_ = std::unique_lock<std::mutex>(*mu_);
}

int64_t countActiveFullAccessUsers(const core::Context& ctx, const DbPtr& db, db::Tx& tx, int64_t excludedUserID,
                                   const FullAccessWhatIf* whatIf, const PermissionProfileMaps* maps) {
  PermissionProfileMaps loaded;
  const PermissionProfileMaps& m = mapsOr(ctx, db, maps, loaded);
  int64_t n = 0;
  for (const auto& c :
       readCandidates(ctx, tx, "u.\"userIsActive\" IS DISTINCT FROM FALSE AND u.\"userId\" <> ?", {excludedUserID})) {
    if (holdsFullAccess(c, m, whatIf)) ++n;
  }
  return n;
}

// Unlike the count above, this does not filter on the active flag, so a deactivated user can still
// be reported as holding full access.
bool userHasFullAccess(const core::Context& ctx, const DbPtr& db, db::Tx& tx, int64_t userID,
                       const PermissionProfileMaps* maps) {
  PermissionProfileMaps loaded;
  const PermissionProfileMaps& m = mapsOr(ctx, db, maps, loaded);
  for (const auto& c : readCandidates(ctx, tx, "u.\"userId\" = ?", {userID})) {
    if (holdsFullAccess(c, m, nullptr)) return true;
  }
  return false;
}

void assertLastFullAccessUserRemains(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const FullAccessWriteLock&,
                                     int64_t heldBefore, const PermissionProfileMaps* maps) {
  // A database that had no full-access user before the write is not blocked by this rule. With
  // heldBefore 1 and a write that demotes that user, the recount gives 0 and the write is refused.
  if (heldBefore <= 0) return;
  if (countActiveFullAccessUsers(ctx, db, tx, 0, nullptr, maps) == 0) refuse();
}

void assertRoleMayClearFullAccess(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const FullAccessWriteLock&,
                                  int64_t roleID, bool newFlag, const PermissionProfileMaps* maps) {
  if (newFlag || roleID <= 0) return;
  auto row = tx.query_row(ctx,
                          "SELECT COALESCE(\"userRoleFullAccess\", FALSE) FROM \"userRole\" WHERE \"userRoleId\" = ? "
                          "AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE",
                          {roleID});
  if (!row || !row->get_bool(0)) return;
  PermissionProfileMaps loaded;
  const PermissionProfileMaps& m = mapsOr(ctx, db, maps, loaded);
  // Both counts share the same maps, so they differ only by the cleared flag. If two active users
  // hold full access through this role alone, the counts are 2 and 0 and the write is refused; a
  // third holding it by a profile makes them 3 and 1, and it passes.
  if (countActiveFullAccessUsers(ctx, db, tx, 0, nullptr, &m) == 0) return;
  const FullAccessWhatIf cleared{.RoleID = roleID, .RoleFlag = false};
  if (countActiveFullAccessUsers(ctx, db, tx, 0, &cleared, &m) == 0) refuse();
}

}  // namespace qorvan::auth
