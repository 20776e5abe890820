#include "auth/login.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>

#include "auth/effective_permissions.hpp"
#include "auth/full_access.hpp"
#include "auth/password_timing.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/role_links.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_store.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "handler/app.hpp"
#include "session/pools.hpp"
#include "installation/first_run_check.hpp"
#include "installation/install_settings.hpp"
#include "auth/codes.hpp"

namespace qorvan::auth {

namespace {

constexpr auto kDBTimeout = std::chrono::seconds(30);

using core::text::trimmed;

// Legacy passwords are hashed by two chains of background tasks, a chunk
// each at a time, each chunk queued behind what the other tasks queued
// meanwhile. One hashing per database at a time: a sign-in schema pass that
// runs again meanwhile queues nothing more.
constexpr size_t kLegacyHashChains = 2;
constexpr size_t kLegacyHashChunk = 64;

struct LegacyHashing {
  std::mutex mu;
  std::map<std::string, size_t> chainsRunning;  // by database
};
LegacyHashing& legacyHashing() {
  static LegacyHashing h;
  return h;
}

// finished: the chain went through its rows (else it was stopped: the next
// start's first sign-in takes up what is left).
void chainEnded(const std::string& key, size_t rows, bool finished) {
  auto& h = legacyHashing();
  std::lock_guard lk(h.mu);
  auto it = h.chainsRunning.find(key);
  if (it == h.chainsRunning.end() || --it->second > 0) return;
  h.chainsRunning.erase(it);
  if (finished) core::log_info("users: the legacy passwords of {} rows are hashed", rows);
}

// The hashing's key: the application and its database.
std::string hashingKey(const handler::App& app, const DbPtr& db) {
  return fmt::format("{}|{}", static_cast<const void*>(&app), db->masked_dsn());
}

void hashLegacyChunkLater(handler::App& app, const DbPtr& db, std::shared_ptr<const std::vector<int64_t>> ids,
                          size_t from) {
  const std::string key = hashingKey(app, db);
  if (from >= ids->size()) return chainEnded(key, ids->size(), true);
  app.background.start(std::chrono::minutes(5), [&app, db, ids, from, key](const core::Context& bg) {
    std::vector<int64_t> chunk;
    for (size_t i = from; i < ids->size() && chunk.size() < kLegacyHashChunk; i += kLegacyHashChains) {
      chunk.push_back((*ids)[i]);
    }
    try {
      hashLegacyPasswords(bg, db, chunk);
    } catch (const std::exception&) {
      chainEnded(key, ids->size(), false);
      if (bg.done()) return;  // the server stops: the next start takes the rest
      throw;
    }
    if (bg.done()) return chainEnded(key, ids->size(), false);
    hashLegacyChunkLater(app, db, ids, from + kLegacyHashChunk * kLegacyHashChains);
  });
}

void hashLegacyPasswordsLater(handler::App& app, const DbPtr& db, std::vector<int64_t> ids) {
  {
    auto& h = legacyHashing();
    std::lock_guard lk(h.mu);
    if (!h.chainsRunning.emplace(hashingKey(app, db), kLegacyHashChains).second) return;
  }
  core::log_info("users: {} legacy passwords to hash after this sign-in", ids.size());
  auto left = std::make_shared<const std::vector<int64_t>>(std::move(ids));
  for (size_t chain = 0; chain < kLegacyHashChains; ++chain) hashLegacyChunkLater(app, db, left, chain);
}

// The first sign-in on a database of legacy users converts every row's name
// (cheap) in the request and leaves the plain-text passwords (a bcrypt
// hash each) to the background tasks after the reply; the signing-in
// user's own is hashed in its request.
void ensureSignInSchemas(handler::App& app, const core::Context& ctx, const DbPtr& db, const UserIdentity& identity) {
  const handler::ReferenceEnsures& refs = app.referenceEnsures;
  QORVAN_ENSURE_ONCE_FOR(ctx, db, refs.memoKey());
  ensureUserSchema(ctx, db, identity, refs,
                   [&app, db](std::vector<int64_t> ids) { hashLegacyPasswordsLater(app, db, std::move(ids)); });
  ensureUserRoleFullAccessSchema(ctx, db);
  ensureUserPermissionTokenSchema(ctx, db);
}

// Constant time over the stored text's length.
bool legacyPasswordMatches(std::string_view stored, std::string_view typed) {
  unsigned diff = stored.size() == typed.size() ? 0u : 1u;
  for (size_t i = 0; i < stored.size(); ++i) {
    diff |= static_cast<unsigned char>(stored[i]) ^ static_cast<unsigned char>(i < typed.size() ? typed[i] : 0);
  }
  return diff == 0;
}

PermissionSubject subjectOf(const AuthUserProfile& p) {
  return PermissionSubject{.UserID = p.ID,
                           .RoleID = p.RoleID,
                           .PermissionID = p.PermissionID,
                           .Permission = p.Permission};
}

// A text column of one live row, trimmed; nothing when it cannot be read.
std::optional<std::string> liveText(const core::Context& ctx, const DbPtr& db, const std::string& sql, int64_t id) {
  try {
    auto row = db->query_row(ctx, sql, {id});
    if (!row) return std::nullopt;
    return trimmed(row->opt_string(0).value_or(""));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A user without a profile of its own takes the role's link, as
// enrichAuthUserProfileRolePermissionLink gives it, from the row's join.
void applyRoleLinkFromRow(const core::Context& ctx, const DbPtr& db, AuthUserProfile& p,
                          const UserProfileExtras& extras, const PermissionProfileMaps& maps) {
  if (p.RoleID.value_or(0) <= 0 || !extras.RoleLinkFound) return;
  if (!core::text::trim_space(p.Permission).empty() && p.PermissionID.value_or(0) > 0) return;
  try {
    RolePermissionLinkRow link;
    link.RoleID = *p.RoleID;
    link.PermissionID = extras.RoleLinkPermissionID;
    completeRolePermissionLinkRow(ctx, db, link, &maps);
    p.PermissionID = link.PermissionID;
    p.Permission = trimmed(link.PermissionTxt);
  } catch (const std::exception&) {
    // The profile stays without the role's link.
  }
}

// The profile of a user whose row has been found: the joined row when it
// reads, else the row read on its own; throws only when neither reads.
AuthUserProfile buildProfile(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity, int64_t userID,
                             const std::string& username, std::optional<bool> activeOverride) {
  try {
    // One read of the permission profiles serves the row, the role's link
    // and the session's tokens; the user's row brings the role's link, its
    // full-access flag and the sole branch, so a profile is two statements.
    const PermissionProfileMaps maps = loadPermissionProfileMapsForUser(ctx, db, userID);
    UserProfileExtras extras;
    UserRow row = loadUserProfileRow(ctx, db, identity, userID, maps, extras);
    AuthUserProfile p = authUserProfileFromRow(username, activeOverride.value_or(row.IsActive), row);
    // The row's own profile id, before the role's link may stand in for it.
    const std::optional<int64_t> own = row.PermissionID;
    applyRoleLinkFromRow(ctx, db, p, extras, maps);
    if (p.BranchID.value_or(0) <= 0 && extras.LiveBranches == 1 && extras.FirstBranchID) {
      p.BranchID = extras.FirstBranchID;
      p.Branch = trimmed(extras.FirstBranchTxt);
    }
    PermissionSubject subject = subjectOf(p);
    subject.OwnPermissionRead = true;
    subject.OwnPermissionID = own;
    p.FullAccess = extras.RoleFullAccess || IsFullAccessPermissionLabel(trimmed(p.Permission));
    p.Tokens = resolveEffectiveSessionTokens(ctx, db, subject, &maps);
    return p;
  } catch (const std::exception&) {
  }
  AuthUserProfile p = loadAuthUserProfileMinimal(ctx, db, identity, userID, username);
  if (activeOverride) p.Active = *activeOverride;
  finalizeAuthUserProfile(ctx, db, p);
  return p;
}

}  // namespace

session::UserInfo toSessionUser(const AuthUserProfile& p) { return static_cast<const session::UserInfo&>(p); }

namespace {

nlohmann::ordered_json payload(const session::UserInfo& u, bool withTokens) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  session::putUserNames(j, u);
  j["fullAccess"] = u.FullAccess;
  if (withTokens && !u.Tokens.empty()) j["permissionTokens"] = u.Tokens;
  session::putUserPlace(j, u);
  return j;
}

}  // namespace

nlohmann::ordered_json toPayload(const AuthUserProfile& p) { return payload(toSessionUser(p), true); }

nlohmann::ordered_json payloadFromSessionUser(const session::UserInfo& u) { return payload(u, false); }

AuthUserProfile authenticateUser(handler::App& app, const core::Context& ctx, std::string_view dsn,
                                 std::string_view username, std::string_view password) {
  auto identity = GetUserIdentity();
  core::Context dctx = core::Context::with_timeout(ctx, kDBTimeout);
  // The shared handle belongs to the pool and is never closed here.
  DbPtr db = app.pools.AcquireMainDBByDSN(dctx, dsn);
  ensureSignInSchemas(app, dctx, db, *identity);
  // A sign-in reads what an upgrade may have left to mark (each a read while
  // nothing is due); the steady profile reads leave it to the sign-ins.
  migrateUserRoleFullAccessFlags(dctx, db);
  migrateFullAccessPermissionTokenRows(dctx, db);

  std::string normalized;
  try {
    normalized = NormalizeUsername(username);
  } catch (const core::Error&) {
    spendPasswordComparison(password);
    throw core::Error::coded(codes::kInvalidCredentialsText);
  }
  auto row = db->query_row(dctx,
                           "SELECT \"userId\", \"userPassword\", \"userIsActive\" FROM \"user\" "
                           "WHERE \"userNameLookup\" = ? AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
                           {identity->LookupHash(normalized)});
  // Every refusal costs one bcrypt comparison, so the time taken does not
  // tell which user names exist.
  if (!row) {
    spendPasswordComparison(password);
    throw core::Error::coded(codes::kInvalidCredentialsText);
  }
  int64_t userID = row->get_int64(0);
  std::string stored = row->opt_string(1).value_or("");
  bool active = row->opt_bool(2).value_or(true);
  if (password.empty() || core::text::trim_space(stored).empty()) {
    spendPasswordComparison(password);
    throw core::Error::coded(codes::kInvalidCredentialsText);
  }
  if (!IsBcryptHash(stored)) {
    // A legacy row whose plain-text password still waits for its hash: it
    // is hashed now, over the text exactly as stored, and signs in when
    // that is what was typed.
    if (!legacyPasswordMatches(stored, password)) {
      spendPasswordComparison(password);
      throw core::Error::coded(codes::kInvalidCredentialsText);
    }
    hashLegacyPassword(dctx, db, userID, stored);
  } else if (!VerifyPassword(stored, password)) {
    throw core::Error::coded(codes::kInvalidCredentialsText);
  }
  if (!active) throw core::Error::coded(codes::kUserInactive);

  try {
    return buildProfile(dctx, db, *identity, userID, normalized, active);
  } catch (const std::exception&) {
    // A matching password signs in, with whatever profile can be had.
    AuthUserProfile bare;
    bare.ID = userID;
    bare.Username = normalized;
    bare.FullName = normalized;
    bare.Active = active;
    return bare;
  }
}

AuthUserProfile reloadAuthUserProfile(handler::App& app, const core::Context& ctx, std::string_view dsn, int64_t userID,
                                      std::string_view username) {
  if (core::text::trim_space(dsn).empty() || userID < 1) throw core::Error::coded(codes::kInvalidSessionProfileText);
  auto identity = GetUserIdentity();
  core::Context dctx = core::Context::with_timeout(ctx, kDBTimeout);
  DbPtr db = app.pools.AcquireMainDBByDSN(dctx, dsn);
  ensureSignInSchemas(app, dctx, db, *identity);
  return buildProfile(dctx, db, *identity, userID, std::string(username), std::nullopt);
}

AuthUserProfile loadAuthUserProfileMinimal(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity,
                                           int64_t userID, std::string_view username) {
  auto row = db->query_row(ctx,
                           "SELECT \"userName\", \"userRoleId\", \"userPermissionId\", \"userBranchId\", "
                           "\"userDepartmentId\", \"userEmployeeAccountId\", \"userIsActive\" FROM \"user\" "
                           "WHERE \"userId\" = ? AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
                           {userID});
  if (!row) throw core::Error::coded(codes::kSqlNoRowsInResultSetText);

  AuthUserProfile p;
  p.ID = userID;
  std::string stored = row->opt_string(0).value_or("");
  std::string name;
  if (identity.IsEncryptedUsername(stored)) {
    try {
      name = trimmed(identity.DecryptUsername(stored));
    } catch (const core::Error&) {
      name.clear();
    }
  } else {
    name = trimmed(stored);
  }
  p.Username = name.empty() ? std::string(username) : name;
  p.FullName = p.Username;
  p.RoleID = row->opt_int64(1);
  p.PermissionID = row->opt_int64(2);
  p.BranchID = row->opt_int64(3);
  p.DepartmentID = row->opt_int64(4);
  p.EmployeeID = row->opt_int64(5);
  p.Active = row->opt_bool(6).value_or(true);

  if (p.EmployeeID.value_or(0) > 0) {
    auto txt = liveText(ctx, db,
                        "SELECT \"accountTxt\" FROM \"account\" WHERE \"accountId\" = ? "
                        "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                        *p.EmployeeID);
    if (txt && !txt->empty()) p.FullName = *txt;
  }
  if (p.RoleID.value_or(0) > 0) {
    auto txt = liveText(ctx, db,
                        "SELECT \"userRoleTxt\" FROM \"userRole\" WHERE \"userRoleId\" = ? "
                        "AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE",
                        *p.RoleID);
    if (txt) p.Role = *txt;
  }
  try {
    PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
    if (p.PermissionID.value_or(0) > 0) {
      try {
        p.Permission = trimmed(permissionCSVForIDWithMaps(ctx, db, *p.PermissionID, &maps));
      } catch (const std::exception&) {
      }
    } else if (p.RoleID.value_or(0) > 0) {
      if (auto link = loadRolePermissionLinkWithMaps(ctx, db, *p.RoleID, &maps)) {
        p.PermissionID = link->PermissionID;
        p.Permission = trimmed(link->PermissionTxt);
      }
    }
  } catch (const std::exception&) {
    // No profile text without the profile tables.
  }
  if (p.BranchID.value_or(0) > 0) {
    auto txt = liveText(ctx, db,
                        "SELECT \"branchTxt\" FROM \"branch\" WHERE \"branchId\" = ? "
                        "AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
                        *p.BranchID);
    if (txt) p.Branch = *txt;
  }
  if (p.DepartmentID.value_or(0) > 0) {
    auto txt = liveText(ctx, db,
                        "SELECT \"departmentTxt\" FROM \"department\" WHERE \"departmentId\" = ? "
                        "AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE",
                        *p.DepartmentID);
    if (txt) p.Department = *txt;
  }
  enrichAuthUserProfileSoleBranch(ctx, db, p);
  return p;
}

AuthUserProfile authUserProfileFromRow(std::string_view fallbackName, bool active, const UserRow& row) {
  AuthUserProfile p;
  p.ID = row.ID;
  p.Username = trimmed(row.Username);
  if (p.Username.empty()) p.Username = std::string(fallbackName);
  p.FullName = trimmed(row.FullName);
  if (p.FullName.empty()) p.FullName = trimmed(row.EmployeeTxt);
  if (p.FullName.empty()) p.FullName = p.Username;
  p.Role = trimmed(row.RoleTxt);
  p.RoleID = row.RoleID;
  p.Permission = trimmed(row.EffectivePermissionTxt);
  if (p.Permission.empty()) p.Permission = trimmed(row.PermissionTxt);
  p.PermissionID = row.PermissionID;
  p.Branch = trimmed(row.BranchTxt);
  p.BranchID = row.BranchID;
  p.Department = trimmed(row.DepartmentTxt);
  p.DepartmentID = row.DepartmentID;
  p.EmployeeID = row.EmployeeID;
  p.Active = active;
  p.FullAccess = false;
  p.Tokens.clear();
  return p;
}

void enrichAuthUserProfileRolePermissionLink(const core::Context& ctx, const DbPtr& db, AuthUserProfile& p,
                                             const PermissionProfileMaps* given) {
  // A user without a profile of its own takes the role's link; the joined
  // row already shows the linked profile's text, but not its id.
  if (p.RoleID.value_or(0) <= 0) return;
  if (!core::text::trim_space(p.Permission).empty() && p.PermissionID.value_or(0) > 0) return;
  try {
    std::optional<PermissionProfileMaps> loaded;
    if (!given) given = &loaded.emplace(loadPermissionProfileMaps(ctx, db));
    if (auto link = loadRolePermissionLinkWithMaps(ctx, db, *p.RoleID, given)) {
      p.PermissionID = link->PermissionID;
      p.Permission = trimmed(link->PermissionTxt);
    }
  } catch (const std::exception&) {
    // The profile stays without the role's link.
  }
}

void enrichAuthUserProfileSoleBranch(const core::Context& ctx, const DbPtr& db, AuthUserProfile& p) {
  if (p.BranchID.value_or(0) > 0) return;
  try {
    auto row = db->query_row(ctx,
                             "SELECT FIRST 1 b.\"branchId\", b.\"branchTxt\", "
                             "(SELECT COUNT(*) FROM (SELECT FIRST 2 1 AS \"one\" FROM \"branch\" c "
                             "WHERE c.\"branchIsDeleted\" IS DISTINCT FROM TRUE)) "
                             "FROM \"branch\" b WHERE b.\"branchIsDeleted\" IS DISTINCT FROM TRUE "
                             "ORDER BY b.\"branchId\"");
    if (!row || row->get_int64(2) != 1) return;
    p.BranchID = row->get_int64(0);
    p.Branch = trimmed(row->opt_string(1).value_or(""));
  } catch (const std::exception&) {
    // No branch table, or it cannot be read: the profile stays as it is.
  }
}

void finalizeAuthUserProfile(const core::Context& ctx, const DbPtr& db, AuthUserProfile& p,
                             const PermissionProfileMaps* maps, const std::optional<int64_t>* ownPermission) {
  PermissionSubject subject = subjectOf(p);
  if (ownPermission) {
    subject.OwnPermissionRead = true;
    subject.OwnPermissionID = *ownPermission;
  }
  try {
    p.FullAccess = applyAuthProfileFullAccess(ctx, db, subject);
  } catch (const std::exception&) {
    p.FullAccess = false;
  }
  p.Tokens = resolveEffectiveSessionTokens(ctx, db, subject, maps);
}

InstallGate loginBlockedByInstallSetup(const core::Context& ctx, const DbPtr& db) {
  namespace is = setup::installsettings;
  bool pending = false;
  bool pendingKnown = true;
  try {
    pending = is::IsFirstRunPending(ctx, db);
  } catch (const std::exception&) {
    pendingKnown = false;
  }
  if (pendingKnown && pending) {
    try {
      setup::validateFirstRunBootstrapConn(ctx, db);
    } catch (const std::exception&) {
      return {true, "setup.firstRunBootstrapIncomplete"};
    }
    return {true, "setup.firstRunNotComplete"};
  }
  try {
    if (!is::IsOnboardingComplete(ctx, db)) return {true, "setup.firstRunNotComplete"};
  } catch (const std::exception&) {
  }
  return {};
}

int64_t sessionExpiresInSeconds(int64_t idleMinutes) { return idleMinutes >= 1 ? idleMinutes * 60 : 0; }

}  // namespace qorvan::auth
