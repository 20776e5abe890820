#pragma once
// User administration: the list, read, create, change and delete of users as
// plain functions over the caller's transaction, callable without HTTP.
//
// A write goes: the decoded body (UserWriteRequest::fromJSON), the actor
// check, ensureUserAdminSchema on the handle (DDL, before any transaction),
// normalizeUserWrite in a read transaction, the profile maps and the grant
// check (enforceUserWriteGrant) on the handle, then insertUser / updateUser
// / deleteUser inside one write transaction (changes and deletions under a
// FullAccessWriteLock held until after the commit), the commit, and
// afterUserWriteCommit.
//
// Nothing inside a transaction reads through the handle: a second
// attachment taken while the transaction holds one would, under load, wait
// for the pool that the waiting requests themselves hold. What needs the
// handle (the profile maps, the grant check) runs before.
//
// Failures are thrown as coded core::Errors (the codes below), or the
// database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/page_marks.hpp"
#include "auth/user_admin_guard.hpp"
#include "auth/user_store.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "masters/grouped_page.hpp"
#include "session/session.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {

class UserIdentity;

inline constexpr std::string_view ErrNotFound = "notFound";
inline constexpr std::string_view ErrUsernameExists = "usernameExists";
inline constexpr std::string_view ErrPasswordRequired = "passwordRequired";
inline constexpr std::string_view ErrPasswordTooLong = "passwordTooLong";
inline constexpr std::string_view ErrInvalidRole = "invalidRole";
inline constexpr std::string_view ErrInvalidPermission = "invalidPermission";
inline constexpr std::string_view ErrInvalidDepartment = "invalidDepartment";
inline constexpr std::string_view ErrInvalidEmployee = "invalidEmployee";
inline constexpr std::string_view ErrInvalidTechnicianWarehouse = "invalidTechnicianWarehouse";
inline constexpr std::string_view ErrTechnicianWarehouseBranchMismatch = "technicianWarehouseBranchMismatch";

// The rows a user links to; empty for none (NULL).
struct UserLinkIDs {
  std::optional<int64_t> RoleID;
  std::optional<int64_t> PermissionID;
  std::optional<int64_t> BranchID;
  std::optional<int64_t> DepartmentID;
  std::optional<int64_t> EmployeeID;
  std::optional<int64_t> TechnicianWarehouseID;
};

// The body of create and change as sent; every field may be absent or null.
struct UserWriteRequest : UserLinkIDs {
  std::string Username;
  std::string Password;
  std::optional<bool> IsActive;

  // A JSON object whose known keys have their types (texts, integers, a
  // boolean, or null); nothing otherwise.
  static std::optional<UserWriteRequest> fromJSON(const nlohmann::json& body);
};

// What the insert or update writes. Ids are empty for NULL.
struct NormalizedUserWrite : UserLinkIDs {
  std::string Username;  // normalised
  std::string EncryptedUsername;
  std::string Lookup;
  std::string PasswordHash;  // empty when no password was given
  bool PasswordGiven = false;
  bool IsActive = true;
};

// Every table and column user administration reads or writes, with their
// migrations, and the plugged ensures of the tables of other subsystems a
// user names; runs its DDL on the handle, before any transaction.
void ensureUserAdminSchema(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity,
                           const handler::ReferenceEnsures& refs);

// The checks of a write, in order: user name (usernameRequired,
// usernameInvalid, usernameTooLong, usernameExists against other live users
// than targetUserID), password (passwordRequired on create, passwordTooLong
// over 72 bytes; hashed), invalidRole, invalidPermission, invalidBranch, invalidDepartment,
// invalidEmployee, invalidTechnicianWarehouse /
// technicianWarehouseBranchMismatch; an absent isActive is true. Reads in
// tx, after ensureUserAdminSchema; a table of another subsystem that does
// not exist yet answers its check's code.
// passwordHash, when not empty, is the password's hash made beforehand
// (passwordHashOf), so that no attachment waits on bcrypt.
NormalizedUserWrite normalizeUserWrite(const core::Context& ctx, db::Tx& tx, const UserIdentity& identity,
                                       int64_t targetUserID, bool isCreate, const UserWriteRequest& req,
                                       const std::string& passwordHash = {});
// The hash of the request's password, "" when it gives none or one that
// normalizeUserWrite refuses.
std::string passwordHashOf(const UserWriteRequest& req);
std::optional<int64_t> validateUserRoleID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateUserPermissionID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateUserDepartmentID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateUserEmployeeID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateUserTechnicianWarehouseID(const core::Context& ctx, db::Tx& tx,
                                                         std::optional<int64_t> id, int64_t branchID);

// One page of users and the list query as applied (sortBy echoed).
// The live users, kept for the list's total.
const handler::KeptCount& userKeptCount();

struct UserListPage {
  std::vector<UserRow> Items;
  int64_t TotalCount = 0;
  http::ListQuery Query;
  bool CountDue = false;        // settleKeptCountLater(userKeptCount())
  bool JoinedCountDue = false;  // settleJoinedNameLater of userJoinedSorts()
  bool NameSortDue = false;     // settleUserNameSortLater
  bool IdBlocksDue = false;     // settleUserIdBlocksLater
  handler::RunMarksAsk Marks;   // runMarksAskedLater
  // settleKeptSearchCountLater(userSearchKeptCount()): a fold is due, or a
  // search counted is worth keeping.
  bool SearchCountDue = false;
  std::optional<std::string> SearchToKeep;
};
// The kept counts of the searches most users match (their names, the
// joined names, as the list's search compares them), and their log's
// triggers and indexes (ensureUserAdminSchema runs it).
const handler::KeptSearchCount& userSearchKeptCount();
void ensureUserSearchCounts(const core::Context& ctx, const DbPtr& db);

// The sorts by a joined name (their ORDER BY) and how their pages read.
const std::vector<std::pair<std::string, org::JoinedNameSort>>& userJoinedSorts();

// sortBy "name"/"fullname" (echoed "fullName"), "role", "branch",
// "username" (the lookup hash), "department", else "id"; a search is
// contained in the employee's name or code, the role, either profile code,
// the branch or the department, or is exactly the user name. Throws
// "allTooLarge" for `all` over 10000 users.
UserListPage listUsers(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const UserIdentity& identity,
                       const PermissionProfileMaps& maps, const http::ListQuery& query);
// Throws "notFound" for no live user (an id not above 0 included).
UserRow readUser(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const UserIdentity& identity,
                 const PermissionProfileMaps& maps, int64_t userID);

// The grant check of a create or change: the role and direct profile must
// confer only what the actor holds (full access passes). Reads on the handle,
// before the write's transaction; throws "forbiddenOperation".
void enforceUserWriteGrant(const core::Context& ctx, const DbPtr& db, const session::UserInfo* actor,
                           const PermissionProfileMaps& maps, const NormalizedUserWrite& w);

// Each checks the actor (the grant check has passed before), writes, and
// answers the row as the transaction sees it. Insert throws "usernameExists" when it meets the
// unique index; change and delete throw "notFound" for no live user and
// "forbiddenOperation" when the write would leave no active full-access
// user (the caller rolls back).
UserRow insertUser(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const UserIdentity& identity,
                   const PermissionProfileMaps& maps, const session::UserInfo* actor, const NormalizedUserWrite& w);
UserRow updateUser(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const UserIdentity& identity,
                   const PermissionProfileMaps& maps, const FullAccessWriteLock& lock, const session::UserInfo* actor,
                   int64_t userID, const NormalizedUserWrite& w);
void deleteUser(const core::Context& ctx, const DbPtr& db, db::Tx& tx, const PermissionProfileMaps& maps,
                const FullAccessWriteLock& lock, const session::UserInfo* actor, int64_t userID);

// The actions the user writes record.
inline constexpr std::string_view kUserCreateAction = "create";
inline constexpr std::string_view kUserUpdateAction = "update";
inline constexpr std::string_view kUserDeleteAction = "delete";

// What follows a committed user write: the permissions epoch is raised
// (permissionepoch::Bump), a change or deletion signs the user out of every
// session of the table, whatever database it serves (the actor's own
// included), and the action is audited (logUserAdminChange).
void afterUserWriteCommit(const core::Context& ctx, const DbPtr& db, session::Manager& sessions,
                          const session::UserInfo& actor, std::string_view action, int64_t userID);

}  // namespace qorvan::auth
