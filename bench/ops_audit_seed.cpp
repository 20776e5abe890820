// The database of bench/ops_capabilities.sh: PROFILES permission profiles
// with token rows, ROLES roles (each linked to a profile, half with token
// rows of their own, a quarter limited to a few menus) and USERS users over
// those roles, and a full-access role for the installation's first user;
// then, in process, the time of one permission audit (the first also runs
// the catalog upkeep) and of a second. Run it while no server holds the
// database (the embedded engine opens a file in one process only).
//
//   ops_audit_seed <database path> [profiles] [roles] [users]
//
// QORVAN_USER_IDENTITY_KEY must be the server's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/permission_audit.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/role_links.hpp"
#include "auth/role_menus.hpp"
#include "auth/user_admin.hpp"
#include "auth/user_identity.hpp"
#include "core/context.hpp"
#include "core/dsn.hpp"
#include "security/password.hpp"
#include "session/pools.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;

namespace {

// Writes a permission data set of a chosen size into a database and times two audits over it. seed
// first ensures the tables, then inserts profiles, roles and users in a single transaction. That
// order is required, because roles refer to collected profile ids and users to both kinds of id.
// insertID supplies those ids by reading the first column of the returned row, so its SQL must end
// in a RETURNING clause. main opens the database through a pool registry and shuts the pools down
// at the end.
int64_t insertID(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params p = {}) {
  return tx.query_row(ctx, sql, std::move(p))->get_int64(0);
}

// The modulo picks below divide by the sizes of the id lists, so profiles must be at least 1 if
// there are roles, and roles at least 1 if there are users.
void seed(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const auth::UserIdentity& identity,
          int profiles, int roles, int users) {
  testsupport::createUserJoinTables(ctx, db);
  // The join tables are made above; no owner ensures are needed.
  const handler::ReferenceEnsures none;
  auth::ensureUserAdminSchema(ctx, db, identity, none);
  auth::ensureUserPermissionTokenSchema(ctx, db);
  auth::ensureUserRoleTokenSchema(ctx, db);
  auth::ensureRolePermissionLinkSchema(ctx, db);
  auth::ensureRoleMenuPermissionSchema(ctx, db);
  const auto& catalog = auth::opsPermissionCatalogTokens();
  const std::vector<std::string> menus = {"home", "sales-pos", "restaurant-kds", "delivery-board"};

  db::Tx tx = db->begin(ctx);
  const int64_t owners = insertID(ctx, tx,
                                  "INSERT INTO \"userRole\" (\"userRoleTxt\", \"userRoleFullAccess\") "
                                  "VALUES ('Owners', TRUE) RETURNING \"userRoleId\"");
  // Gives the full-access role to users that exist without one. It runs before the staff users are
  // inserted, and those bring their own role.
  tx.exec(ctx, "UPDATE \"user\" SET \"userRoleId\" = ? WHERE \"userRoleId\" IS NULL", {owners});
  std::vector<int64_t> profileIDs;
  for (int i = 0; i < profiles; ++i) {
    const int64_t id = insertID(ctx, tx,
                                "INSERT INTO \"userPermission\" (\"userPermissionTxt\", \"userPermissionType\") "
                                "VALUES (?, 0) RETURNING \"userPermissionId\"",
                                {"Profile " + std::to_string(i + 1)});
    profileIDs.push_back(id);
    // Spreads the tokens over the catalog by index, wrapping at its end. With a catalog of 50,
    // profile i = 10 gets entries 10 and 23 (73 % 50), plus "restaurant.fire" because 10 is a
    // multiple of 10.
    std::vector<std::string> tokens = {std::string(catalog[i % catalog.size()]),
                                       std::string(catalog[(i * 7 + 3) % catalog.size()])};
    if (i % 10 == 0) tokens.push_back("restaurant.fire");
    for (const auto& t : tokens) {
      tx.exec(ctx,
              "INSERT INTO \"userPermissionToken\" (\"userPermissionTokenUserPermissionId\", "
              "\"userPermissionTokenToken\", \"userPermissionTokenIsDeleted\") VALUES (?, ?, FALSE)",
              {id, t});
    }
  }
  std::vector<int64_t> roleIDs;
  for (int i = 0; i < roles; ++i) {
    const int64_t id =
        insertID(ctx, tx, "INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES (?) RETURNING \"userRoleId\"",
                 {"Role " + std::to_string(i + 1)});
    roleIDs.push_back(id);
    // Role i takes profile i modulo the profile count. With the default 300 profiles and 100
    // roles, the first 100 profiles are linked once each and the other 200 to no role; with more
    // roles than profiles, the profiles are reused.
    tx.exec(ctx,
            "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\", "
            "\"rolePermissionLinkIsDeleted\") VALUES (?, ?, FALSE)",
            {id, profileIDs[i % profileIDs.size()]});
    if (i % 2 == 0) {
      tx.exec(ctx,
              "INSERT INTO \"userRoleToken\" (\"userRoleTokenUserRoleId\", \"userRoleTokenToken\", "
              "\"userRoleTokenIsDeleted\") VALUES (?, ?, FALSE)",
              {id, std::string(catalog[i % catalog.size()])});
    }
    // Multiples of 4 are also even, so each role limited to menus has token rows of its own as
    // well. 100 roles give 50 token rows and 25 * 4 = 100 menu rows.
    if (i % 4 == 0) {
      for (const auto& m : menus) {
        tx.exec(ctx,
                "INSERT INTO \"roleMenuPermission\" (\"roleMenuPermissionRoleId\", \"roleMenuPermissionMenuId\", "
                "\"roleMenuPermissionIsDeleted\") VALUES (?, ?, FALSE)",
                {id, m});
      }
    }
  }
  const std::string insertUser =
      "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", \"userPermissionId\", "
      "\"userIsActive\", \"userIsDeleted\") VALUES (?, ?, ?, ?, ?, TRUE, FALSE) RETURNING \"userId\"";
  // One hash for all: an unhashed password would be converted at sign-in.
  const std::string hash = security::hash_password("not-used-here");
  char name[32];
  for (int i = 1; i <= users; ++i) {
    // Zero-padded to five digits, as in staff00001. Larger numbers just grow longer, and even the
    // largest int fits the 32 bytes.
    std::snprintf(name, sizeof name, "staff%05d", i);
    const auth::PreparedUsername p = identity.PrepareUsername(name);
    // Every third user also gets a profile directly, beside the one from the role; the others pass
    // an empty value. Counting starts at 1, so by default user 3 gets the id at index 3, "Profile
    // 4", and 666 of 2000 users have a profile of their own.
    const db::Value own = i % 3 == 0 ? db::Value(profileIDs[i % profileIDs.size()]) : db::Value();
    insertID(ctx, tx, insertUser, {p.encrypted, p.lookup, hash, roleIDs[i % roleIDs.size()], own});
  }
  // Nothing is visible to other transactions before this, so the audits in main depend on it.
  tx.commit();
}

double msOf(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ops_audit_seed <database path> [profiles] [roles] [users]\n");
    return 2;
  }
  const int profiles = argc > 2 ? std::atoi(argv[2]) : 300;
  const int roles = argc > 3 ? std::atoi(argv[3]) : 100;
  const int users = argc > 4 ? std::atoi(argv[4]) : 2000;
  session::PoolRegistry pools;
  // Set before the first acquire so that the pool is opened under this profile.
  pools.SetActiveProfile("embedded");
  const auto creds = core::firebird::DefaultCredentials();
  const std::string dsn = core::firebird::CanonicalDSN(creds.User, creds.Password, "127.0.0.1:3050", argv[1]);
  const core::Context ctx = core::Context::background();
  try {
    const auto identity = auth::GetUserIdentity();
    auto db = pools.AcquireMainDBByDSN(ctx, dsn);
    // Stays outside the timing, as the clock starts only after the rows are committed.
    seed(ctx, db, *identity, profiles, roles, users);
    auto start = std::chrono::steady_clock::now();
    auto report = auth::RunOpsPermissionAudit(ctx, db, {.identity = identity.get()});
    const double first = msOf(start);
    start = std::chrono::steady_clock::now();
    // Overwrites the first report, so the printed counts come from this run. identity is passed as
    // a raw pointer and has to stay alive through both audits.
    report = auth::RunOpsPermissionAudit(ctx, db, {.identity = identity.get()});
    const double second = msOf(start);
    std::printf(
        "in process, %lld profiles, %zu roles, %d users: one audit %.0f ms (first, with the catalog upkeep "
        "%.0f ms)\n",
        static_cast<long long>(report.permissionRows), report.matrixRoles.size(), users, second, first);
    // Drops this handle before the pools are shut down below.
    db.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ops_audit_seed: %s\n", e.what());
    return 1;
  }
  pools.ShutdownAllPools();
  return 0;
}
