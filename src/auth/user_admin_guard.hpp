#pragma once
// Safeguards of user administration: who may change which user, the grant
// check that every write conferring rights passes (user writes, role writes,
// menu writes), and the rule that no write leaves the database without an
// active full-access user while it had one.
//
// Refusals are thrown as core::Error whose text is "forbiddenOperation";
// database errors are thrown as they come.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/effective_permissions.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {

inline constexpr std::string_view ErrForbiddenOperation = "forbiddenOperation";

// May see users and the audit trail: "users.manage" or "users.view".
bool ActorCanViewUsers(const session::UserInfo& actor);

// The rights a write would confer on whoever receives them.
struct ConferredRights {
  std::vector<std::string> Tokens;
  bool FullAccess = false;
  // Refused whatever the actor holds (a profile id that names no profile).
  bool Unknown = false;

  void add(const ConferredRights& other);
};

// The grant rule: an actor with full access may grant anything; otherwise
// no full access, no "*" and no token the actor may not perform itself. An
// empty grant passes.
bool ActorCanGrantPermissionTokens(const std::vector<std::string>& tokens, bool grantsFullAccess,
                                   const session::UserInfo& actor);
// The grant check of every write that confers rights: throws
// "forbiddenOperation" without an actor (no session) or when the rule says
// no.
void enforceActorCanGrant(const session::UserInfo* actor, const ConferredRights& rights);

// What a permission profile confers: its token rows, else the tokens of its
// token text; full access when that text is a full-access label or a token
// is "*" or a label. An id not above 0 confers nothing; one that names no
// live profile and has no token text is Unknown.
ConferredRights rightsOfPermissionProfile(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps& maps,
                                          int64_t permissionID);

// What a role is as far as granting goes.
struct RoleGrantFacts {
  std::string Name;
  bool FullAccessFlag = false;
  // Its token rows, else its linked profile's tokens; empty when neither.
  std::vector<std::string> Tokens;
};
// A live role's facts; empty facts for an id that names none.
RoleGrantFacts loadRoleGrantFacts(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps& maps,
                                  int64_t roleID);
// Full access by the flag, by the name "admin" / "administrator" (trimmed,
// any case) or, with the role-name bypass on, by a name the bypass accepts.
// With withTokens (a user without a direct profile takes the role's tokens)
// also the role's tokens, or when it has none the template tokens its name
// implies.
ConferredRights rightsOfRole(const RoleGrantFacts& role, bool withTokens);

// What giving a user this role and direct profile confers.
ConferredRights rightsOfUserAssignment(const core::Context& ctx, const DbPtr& db, const PermissionProfileMaps& maps,
                                       std::optional<int64_t> roleID, std::optional<int64_t> permissionID);
// The grant check on a profile alone (a role linked to a profile).
void enforceActorCanAssignPermissionID(const core::Context& ctx, const DbPtr& db, const session::UserInfo* actor,
                                       std::optional<int64_t> permissionID);

// A session whose user may "users.manage"; a change of the actor's own
// record only with full access. Throws "forbiddenOperation".
void enforceUserWriteActor(const session::UserInfo* actor, int64_t targetUserID, bool isCreate);
// The same for deletion: never oneself without full access.
void enforceUserDeleteActor(const session::UserInfo* actor, int64_t targetUserID);

// Serialises, per database, the writes that can take full access away: held
// from before the write's first statement until after its commit, so that
// two such writes never weigh the users without seeing each other. It
// serialises the writes of this process (an embedded database has no other).
class FullAccessWriteLock {
 public:
  FullAccessWriteLock(const core::Context& ctx, const DbPtr& db);

 private:
  std::shared_ptr<std::mutex> mu_;
  std::unique_lock<std::mutex> lock_;
};

// A change to weigh before it is written: the role's flag as it would be.
struct FullAccessWhatIf {
  int64_t RoleID = 0;
  bool RoleFlag = false;
};

// Live, active users (NULL active counts as active) other than excludedUserID
// holding full access (the role's flag, or an effective permission text that
// is a full-access label), as the transaction sees them. maps null: loaded.
int64_t countActiveFullAccessUsers(const core::Context& ctx, const DbPtr& db, db::Tx& tx, int64_t excludedUserID,
                                   const FullAccessWhatIf* whatIf = nullptr,
                                   const PermissionProfileMaps* maps = nullptr);
// Whether the live user holds full access as the transaction sees it; false
// for no such user.
bool userHasFullAccess(const core::Context& ctx, const DbPtr& db, db::Tx& tx, int64_t userID,
                       const PermissionProfileMaps* maps = nullptr);

// After a write inside tx, under the lock: throws "forbiddenOperation" when
// no active user holds full access any more while heldBefore (the count
// taken in tx before the write) was above 0. The caller then rolls back.
void assertLastFullAccessUserRemains(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                     const FullAccessWriteLock& lock, int64_t heldBefore,
                                     const PermissionProfileMaps* maps = nullptr);
// Before a role write that clears the role's flag: throws
// "forbiddenOperation" when nobody would keep full access. Nothing to check
// when newFlag is set, the id is not above 0 or the flag is not set now.
void assertRoleMayClearFullAccess(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const FullAccessWriteLock& lock,
                                  int64_t roleID, bool newFlag, const PermissionProfileMaps* maps = nullptr);

}  // namespace qorvan::auth
