#pragma once
// A database ready for user administration: the user, role, profile and
// link tables, the small tables of other subsystems a user row joins, one
// employee, department and two branches; writers for roles, profiles, links
// and users; and the write path of user administration driven as a handler
// drives it (decode, ensure, normalise in a read transaction, write in
// another).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/permission_store.hpp"
#include "auth/policy_env.hpp"
#include "auth/role_links.hpp"
#include "auth/user_admin.hpp"
#include "auth/user_identity.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "security/password.hpp"
#include "support/signin_fixture.hpp"
#include "support/error_text.hpp"
#include "support/temp_db.hpp"

namespace qorvan::auth::testing {

// No other subsystem's owner has plugged an ensure in: the tables a user
// names are the ones a test creates.
inline const handler::ReferenceEnsures noneOwned;

using testsupport::errorOf;

inline session::UserInfo actorWith(int64_t id, std::vector<std::string> tokens, bool fullAccess = false) {
  session::UserInfo u;
  u.ID = id;
  u.Username = "actor" + std::to_string(id);
  u.Tokens = std::move(tokens);
  u.FullAccess = fullAccess;
  return u;
}

class UserAdminDb : public ::testing::Test {
 public:
  core::Context ctx = core::Context::background();
  PolicyEnv env;
  testsupport::TempDb tdb{"users.fdb"};
  DbPtr db = tdb.db();
  UserIdentity identity = NewUserIdentityFromSecret("user admin test key");
  int64_t branch1 = 0, branch2 = 0, department = 0, employee = 0;

  void SetUp() override {
    testsupport::createUserJoinTables(ctx, db);
    ensureUserAdminSchema(ctx, db, identity, noneOwned);
    branch1 = insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    branch2 = insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    department = insertID("INSERT INTO \"department\" (\"departmentTxt\") VALUES ('Sales') RETURNING \"departmentId\"");
    employee = addEmployee("Employee", "E-1");
  }

  int64_t insertID(const std::string& sql, db::Params p = {}) {
    db::Tx tx = db->begin(ctx);
    int64_t id = tx.query_row(ctx, sql, p)->get_int64(0);
    tx.commit();
    return id;
  }
  int64_t addEmployee(const std::string& name, const std::string& code) {
    return insertID(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountCode\", \"accountType\") VALUES (?, ?, 0) "
        "RETURNING \"accountId\"",
        {name, code});
  }
  int64_t addWarehouse(std::optional<int64_t> branch, bool active = true) {
    return insertID(
        "INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseBranchId\", \"warehouseIsActive\") VALUES ('WH', ?, ?) "
        "RETURNING \"warehouseId\"",
        {db::Value(branch), active});
  }
  int64_t addRole(const std::string& name, bool fullAccess = false) {
    return insertID(
        "INSERT INTO \"userRole\" (\"userRoleTxt\", \"userRoleFullAccess\") VALUES (?, ?) RETURNING \"userRoleId\"",
        {name, fullAccess});
  }
  // A live profile with its text and token rows.
  int64_t addProfile(std::optional<std::string> txt, const std::vector<std::string>& tokens) {
    const int64_t id =
        insertID("INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) RETURNING \"userPermissionId\"",
                 {db::Value(txt)});
    if (!tokens.empty()) syncPermissionTokenRowsFromTokens(ctx, db::Querier(db), id, tokens, std::nullopt);
    return id;
  }
  void link(int64_t roleID, int64_t permID) {
    db->exec(ctx,
             "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\", "
             "\"rolePermissionLinkIsDeleted\") VALUES (?, ?, FALSE)",
             {roleID, permID});
  }
  // A user row as user administration writes it, without the cost of a
  // fresh bcrypt hash.
  int64_t addUser(const std::string& name, std::optional<int64_t> role, std::optional<int64_t> perm = std::nullopt,
                  bool active = true, std::optional<int64_t> emp = std::nullopt) {
    static const std::string hash = security::hash_password("secret");
    auto p = identity.PrepareUsername(name);
    return insertID(
        "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", \"userPermissionId\", "
        "\"userBranchId\", \"userDepartmentId\", \"userEmployeeAccountId\", \"userIsActive\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING \"userId\"",
        {p.encrypted, p.lookup, hash, db::Value(role), db::Value(perm), branch1, department,
         db::Value(emp.value_or(employee)), active});
  }

  // A complete request body for a user of that name and role.
  nlohmann::json body(const std::string& name, int64_t role, const std::string& password = "pw-1") const {
    return {{"username", name},    {"password", password},       {"roleId", role},
            {"branchId", branch1}, {"departmentId", department}, {"employeeId", employee}};
  }

  // The body as the handlers decode it.
  static UserWriteRequest request(const nlohmann::json& b) {
    auto r = UserWriteRequest::fromJSON(b);
    if (!r) throw core::Error::refusal(400, "invalid request body");
    return *r;
  }
  // The checks of a write, in a read transaction as the handlers run them.
  NormalizedUserWrite normalized(int64_t id, const nlohmann::json& b) {
    ensureUserAdminSchema(ctx, db, identity, noneOwned);
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    return normalizeUserWrite(ctx, tx, identity, id, id == 0, request(b));
  }
  PermissionProfileMaps maps() { return loadPermissionProfileMaps(ctx, db); }

  // The write path of the handlers (the grant check before the write's
  // transaction). commit false rolls the write back.
  UserRow create(const session::UserInfo* actor, const nlohmann::json& b, bool commit = true) {
    auto w = normalized(0, b);
    const auto m = maps();
    enforceUserWriteGrant(ctx, db, actor, m, w);
    db::Tx tx = db->begin(ctx);
    UserRow row = insertUser(ctx, db, tx, identity, m, actor, w);
    if (commit) tx.commit();
    return row;
  }
  UserRow update(const session::UserInfo* actor, int64_t id, const nlohmann::json& b, bool commit = true) {
    auto w = normalized(id, b);
    const auto m = maps();
    enforceUserWriteGrant(ctx, db, actor, m, w);
    FullAccessWriteLock lock(ctx, db);
    db::Tx tx = db->begin(ctx);
    UserRow row = updateUser(ctx, db, tx, identity, m, lock, actor, id, w);
    if (commit) tx.commit();
    return row;
  }
  void remove(const session::UserInfo* actor, int64_t id, bool commit = true) {
    const auto m = maps();
    FullAccessWriteLock lock(ctx, db);
    db::Tx tx = db->begin(ctx);
    deleteUser(ctx, db, tx, m, lock, actor, id);
    if (commit) tx.commit();
  }
  UserRow get(int64_t id) {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    return readUser(ctx, db, tx, identity, maps(), id);
  }
  UserListPage list(http::ListQuery q) {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    return listUsers(ctx, db, tx, identity, maps(), q);
  }
  bool live(int64_t id) {
    return db->query_row(ctx,
                         "SELECT COUNT(*) FROM \"user\" WHERE \"userId\" = ? AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
                         {id})
               ->get_int64(0) > 0;
  }
};

}  // namespace qorvan::auth::testing
