#pragma once
// The store of user accounts: the table "user" (created and completed on
// first use), the conversion of legacy rows that still hold a readable name
// or an unhashed password, and one user loaded with its role, permission
// profile, branch, department, employee party and technician warehouse.
//
// Every operation takes the session's main database handle and runs its DDL
// on its own, before any business transaction. Database errors are thrown;
// a missing user is the no-rows error (ErrUserNotFound).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/permission_profiles.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/reference_checks.hpp"

namespace qorvan::auth {

class UserIdentity;
struct PermissionProfileMaps;

using DbPtr = std::shared_ptr<db::Database>;

// The no-rows error of the single loads.
inline constexpr std::string_view ErrUserNotFound = "sql: no rows in result set";

// One user as replies show it. Ids are empty unless the column holds a value
// above 0; texts of missing joined rows are empty.
struct UserRow {
  int64_t ID = 0;
  std::string Username;  // deciphered; empty when it cannot be deciphered
  std::string FullName;
  std::optional<int64_t> RoleID;
  std::string RoleTxt;
  std::optional<int64_t> PermissionID;  // the direct profile only
  std::string PermissionTxt;            // empty when the role's profile applies
  std::string PermissionSource;         // "direct", "role" or "none"
  std::string EffectivePermissionTxt;
  std::optional<int64_t> BranchID;
  std::string BranchTxt;
  std::optional<int64_t> DepartmentID;
  std::string DepartmentTxt;
  std::optional<int64_t> EmployeeID;
  std::string EmployeeTxt;
  std::string EmployeeCode;
  std::optional<int64_t> TechnicianWarehouseID;
  std::string TechnicianWarehouseTxt;
  bool IsActive = true;
};
// Keys in the order of the record; empty ids as null.
void to_json(nlohmann::ordered_json& j, const UserRow& r);

// Receives the ids of legacy rows whose plain-text passwords are still to be
// hashed (hashLegacyPasswords), to hash them after the request.
using LegacyPasswordsLater = std::function<void(std::vector<int64_t>)>;

// Creates or completes the table, converts legacy rows, ensures the tables a
// user row joins and requests the unique lookup index. Once per database.
// With later, legacy rows get their enciphered names and lookups here and
// their passwords are left to later (a sign-in hashes its own user's at
// once); without it, both are converted here.
void ensureUserSchema(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity,
                      const handler::ReferenceEnsures& refs, const LegacyPasswordsLater& later = nullptr);
// The role and permission-profile masters, and the branch, department,
// party and warehouse tables where their subsystems plugged an ensure into
// refs.
// The user table's indexes by profile and by role: the permission audit
// reads the users of a few profiles or roles. Once per database.
void ensureUserProfileIndexes(const core::Context& ctx, const DbPtr& db);

void ensureUserJoinSchemas(const core::Context& ctx, const DbPtr& db, const handler::ReferenceEnsures& refs);
// Legacy rows (a plain user name, no lookup, a plain-text password): the
// names enciphered and their lookups set, 500 rows a transaction, each row
// written only when it is still as it was read (a row being converted
// elsewhere is left to that conversion); then the passwords hashed.
void migrateLegacyUsers(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity);
// The names part alone; returns the ids of rows with plain-text passwords.
std::vector<int64_t> migrateLegacyUserNames(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity);
// Hashes the stored plain-text password of each row whose name has been
// converted, written only over the text it hashed (so once, whoever hashes
// it first: a sign-in, another server). Stops when ctx ends. Returns the
// number of hashes this call stored.
size_t hashLegacyPasswords(const core::Context& ctx, const DbPtr& db, const std::vector<int64_t>& userIDs);
// One row's: true when this call stored the hash.
bool hashLegacyPassword(const core::Context& ctx, const DbPtr& db, int64_t userID, std::string_view plain);

// The live user of that id / lookup hash; throws ErrUserNotFound when none.
UserRow loadUserRow(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity, int64_t userID);
// The same with the permission-profile maps already read for this request.
UserRow loadUserRow(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity, int64_t userID,
                    const PermissionProfileMaps& maps);
UserRow loadUserRowByLookup(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity,
                            std::string_view lookup);

// What a session's profile takes from the user's row beside the row itself,
// read in the row's statement so that the profile needs none of its own.
struct UserProfileExtras {
  bool RoleLinkFound = false;  // the role's live link of lowest id
  int64_t RoleLinkPermissionID = 0;
  bool RoleFullAccess = false;  // the live role's flag
  // Read only for a user without a branch: the live branches, counted up
  // to two (only "exactly one" matters), and the first.
  int64_t LiveBranches = 0;
  std::optional<int64_t> FirstBranchID;
  std::string FirstBranchTxt;
};
// The live user of that id with its extras; the role's full-access column
// must exist. Throws ErrUserNotFound when none.
UserRow loadUserProfileRow(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity, int64_t userID,
                           const PermissionProfileMaps& maps, UserProfileExtras& extras);

// The select list and joins of the user query, without WHERE; rows are
// filtered by the caller on the alias u (the list of user administration
// shares it).
const std::string& userQuerySQL();
// Its FROM clause with the joins (beginning with a blank), for counts over
// the same rows.
const std::string& userQueryFromSQL();
// Decodes one row of userQuerySQL().
UserRow scanUserRow(const core::Context& ctx, const DbPtr& db, const db::Row& row, const UserIdentity& identity,
                    const PermissionProfileMaps& maps);
void hydrateUserPermissionFields(const core::Context& ctx, const DbPtr& db, UserRow& row,
                                 std::optional<int64_t> directPermissionID, std::optional<int64_t> linkedPermissionID,
                                 const PermissionProfileMaps& maps);

// Another live user holds the lookup hash; exceptUserID 0 means any user.
bool userLookupExists(const core::Context& ctx, const db::Querier& q, std::string_view lookup, int64_t exceptUserID);

}  // namespace qorvan::auth
