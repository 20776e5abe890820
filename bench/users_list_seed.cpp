// The database of bench/users_list.sh: the tables a user row joins, a
// full-access role and its administrator, and many users (one employee
// each, three branches); then, in process, the time of one ensureUserSchema
// (which reads every user to convert legacy rows) next to one page of the
// list, so the script can report what the schema step costs per request.
// Run it while no server holds the database (the embedded engine opens a
// file in one process only).
//
//   users_list_seed <database path> <users> <admin name> <admin password> [rounds]
//
// QORVAN_USER_IDENTITY_KEY must be the server's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/user_admin.hpp"
#include "handler/kept_counts.hpp"
#include "auth/user_identity.hpp"
#include "core/context.hpp"
#include "core/dsn.hpp"
#include "security/password.hpp"
#include "session/pool_profile.hpp"
#include "session/pools.hpp"
#include "installation/install_settings.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;

namespace {

int64_t insertID(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params p = {}) {
  return tx.query_row(ctx, sql, std::move(p))->get_int64(0);
}

// Mean milliseconds of fn over rounds calls.
template <typename F>
double meanMs(int rounds, F&& fn) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void seed(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const auth::UserIdentity& identity,
          const handler::ReferenceEnsures& plugged, int users, const std::string& adminName,
          const std::string& adminPassword) {
  // The tables a user names as their modules make them (with their
  // indexes at the server's start), not the tests' narrow copies.
  for (const char* table : {"branch", "department", "account", "warehouse"}) {
    if (const auto ensure = plugged.of(table)) ensure(ctx, db);
  }
  testsupport::createUserJoinTables(ctx, db);
  auth::ensureUserAdminSchema(ctx, db, identity, plugged);
  setup::installsettings::MarkFirstRunComplete(ctx, db, "sales");

  db::Tx tx = db->begin(ctx);
  int64_t branches[3];
  for (int i = 0; i < 3; ++i) {
    branches[i] = insertID(ctx, tx, "INSERT INTO \"branch\" (\"branchTxt\") VALUES (?) RETURNING \"branchId\"",
                           {"Branch " + std::to_string(i + 1)});
  }
  const int64_t department =
      insertID(ctx, tx, "INSERT INTO \"department\" (\"departmentTxt\") VALUES ('Sales') RETURNING \"departmentId\"");
  const int64_t owners = insertID(ctx, tx,
                                  "INSERT INTO \"userRole\" (\"userRoleTxt\", \"userRoleFullAccess\") "
                                  "VALUES ('Owners', TRUE) RETURNING \"userRoleId\"");
  const int64_t clerk =
      insertID(ctx, tx, "INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Clerk') RETURNING \"userRoleId\"");
  const std::string insertUser =
      "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", \"userBranchId\", "
      "\"userDepartmentId\", \"userEmployeeAccountId\", \"userIsActive\", \"userIsDeleted\") "
      "VALUES (?, ?, ?, ?, ?, ?, ?, TRUE, FALSE) RETURNING \"userId\"";
  auto add = [&](const std::string& name, const std::string& hash, int64_t role, int64_t branch, int n) {
    const int64_t employee =
        insertID(ctx, tx,
                 "INSERT INTO \"account\" (\"accountTxt\", \"accountCode\", \"accountType\") VALUES (?, ?, 0) "
                 "RETURNING \"accountId\"",
                 {"Employee " + std::to_string(n), "E-" + std::to_string(n)});
    const auth::PreparedUsername p = identity.PrepareUsername(name);
    insertID(ctx, tx, insertUser, {p.encrypted, p.lookup, hash, role, branch, department, employee});
  };
  add(adminName, security::hash_password(adminPassword), owners, branches[0], 0);
  // One hash for all: bcrypt is what a sign-in pays, not a list.
  const std::string hash = security::hash_password("not-used-here");
  char name[32];
  for (int i = 1; i <= users; ++i) {
    std::snprintf(name, sizeof name, "user%05d", i);
    add(name, hash, clerk, branches[i % 3], i);
  }
  tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: users_list_seed <database path> <users> <admin name> <admin password> [rounds]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int users = std::atoi(argv[2]);
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 20;

  // The server's application, with its modules' ensures plugged as the
  // server's router plugs them.
  api::App app;
  const auto router = api::NewRouter(app, false, api::serverModules());
  session::PoolRegistry& pools = app.pools;
  pools.SetActiveProfile("embedded");
  const auto creds = core::firebird::DefaultCredentials();
  const std::string dsn = core::firebird::CanonicalDSN(creds.User, creds.Password, "127.0.0.1:3050", path);
  const core::Context ctx = core::Context::background();
  try {
    const auto identity = auth::GetUserIdentity();
    auto db = pools.AcquireMainDBByDSN(ctx, dsn);
    seed(ctx, db, *identity, app.referenceEnsures, users, argv[3], argv[4]);

    // The server folds the kept count of users in the background once a list finds it due.
    // (The first settle may only write its base.)
    for (int i = 0; i < 2; ++i) handler::settleKeptCount(ctx, db, auth::userKeptCount(), 0);
    const double ensureMs = meanMs(rounds, [&] { auth::ensureUserSchema(ctx, db, *identity, app.referenceEnsures); });
    const double pageMs = meanMs(rounds, [&] {
      db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
      auth::listUsers(ctx, db, tx, *identity, auth::loadPermissionProfileMaps(ctx, db), http::ListQuery{});
    });
    std::printf("in process, %d users, mean of %d: ensureUserSchema %.2f ms, one page of 50 %.2f ms\n", users + 1,
                rounds, ensureMs, pageMs);
    db.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "users_list_seed: %s\n", e.what());
    return 1;
  }
  pools.ShutdownAllPools();
  return 0;
}
