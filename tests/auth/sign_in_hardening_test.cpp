// Sign-in as an attacker or an unlucky upgrade would try it: database files
// the client names, concurrent first sign-ins, a legacy name too long for
// its column, and what the answer time tells.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "auth/db_path_policy.hpp"
#include "auth/full_access.hpp"
#include "auth/host_resolution.hpp"
#include "auth/permission_store.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_store.hpp"
#include "core/config.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "platform/process.hpp"
#include "security/password.hpp"
#include "installation/install_settings.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
namespace fs = std::filesystem;
namespace ts = qorvan::testsupport;

namespace {

// Shared setup for the sign-in tests: an app, an installation registered with it, and a router
// built over the same app. A test prepares users or files through inst, sends requests with login,
// which goes through the whole route, and then checks the reply, the rows and the app's own state.
// The helpers read and write the database directly, so a check does not depend on the route it is
// checking.
class SignInHardening : public ::testing::Test {
 protected:
  // The router is built here and not as a member initialiser because it needs app, and inst, to be
  // complete first.
  void SetUp() override { router = api::NewRouter(app, false, api::serverModules()); }

  // Each call from its own address: the sign-in route allows 60 a minute.
  ts::Reply login(const json& body) {
    ts::Call c;
    c.method = "POST";
    c.target = "/api/v1/auth/login";
    c.body = body.dump();
    c.headers.push_back({"Content-Type", "application/json"});
    int n = ++calls;
    c.remote_ip = "10.77." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
    return ts::serve(*router, c);
  }
  // Runs one INSERT in a transaction of its own and returns the first column of its row. The
  // statement must therefore end in RETURNING with an integer id first. The commit comes before
  // the return, so that sign-ins on other connections see the row.
  int64_t insertReturning(const std::string& sql, db::Params p = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    int64_t id = tx.query_row(inst.ctx(), sql, p)->get_int64(0);
    tx.commit();
    return id;
  }
  void exec(const std::string& sql, db::Params p = {}) { inst.db()->exec(inst.ctx(), sql, p); }
  // Ends the session of a successful sign-in so that sessions do not pile up over the rounds.
  // Other replies carry no token and are passed over.
  void revoke(const ts::Reply& r) {
    if (r.status == 200) app.sessions.Revoke(r.json().value("token", ""));
  }

  // Members are built in this order and destroyed in reverse: both environment settings come
  // before app, so they hold while app and inst are constructed and until both are gone. The
  // folder variable is given no value here; tests that need listed folders set it themselves.
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  core::env::ScopedSet dirs{std::string(auth::kLoginDBDirsEnv), std::nullopt};
  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  // Atomic because the concurrent tests call login from many threads at once.
  std::atomic<int> calls{0};
};

// Joins status and message into one string, such as "400 databasePathMismatch", so one comparison
// covers both. A reply without a message yields the status and a trailing space.
std::string errorOf(const ts::Reply& r) { return std::to_string(r.status) + " " + r.json().value("message", ""); }

// Size and hash of the file's bytes.
std::string bytesOf(const std::string& path) {
  // A file that can't be opened reads as empty and gives size 0, not an error. The hash is only
  // compared within the same run, which is all std::hash promises.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string b = s.str();
  return std::to_string(b.size()) + ":" + std::to_string(std::hash<std::string>{}(b));
}

// Whether another process (isql with the embedded engine) opens the file.
bool otherProcessOpens(const std::string& path) {
  // The exit code alone is not relied on: the output is also searched for a failed statement or a
  // mention of a lock, which would mean that the file is still held.
  auto r = platform::runProcess({"isql-fb", "-q", "-user", "SYSDBA", path}, std::chrono::seconds(20));
  return r.started && r.exit_code == 0 && r.output.find("Statement failed") == std::string::npos &&
         r.output.find("lock") == std::string::npos;
}

}  // namespace

// Tries six connection kinds with each target, once as the main database and once as the files
// database: 72 sign-ins, or 84 where the security database copy is added. The password is right
// each time, so a refusal can only come from the connection.
TEST_F(SignInHardening, NamedFilesOutsideThePairAreRefusedUntouched) {
  inst.addUser({.username = "sara", .password = "pw"});
  const std::string data = fs::path(inst.install().main_path()).parent_path();
  ts::TempInstall other;  // another installation's pair
  ts::TempDb scratch("listed.fdb");
  const std::string listed = scratch.dir() + "/listed";
  fs::create_directories(listed);
  // The link's own name lies inside the listed folder while its target lies outside, so a check on
  // the spelling alone would let it through.
  fs::create_symlink(other.main_path(), listed + "/link.fdb");
  // The copy sits beside the data folder, where "<data>/../x.fdb" leads once the dots are
  // resolved.
  fs::copy_file(other.main_path(), inst.install().root() + "/x.fdb");
  core::env::ScopedSet dirsSet(std::string(auth::kLoginDBDirsEnv), listed);

  struct Target {
    std::string name, path;
    std::string file;  // the Firebird file it reaches, checked afterwards ("" for none)
  };
  // The file field names what the path would reach if it were followed. For the escaped dots that
  // is scratch.path(): decoded, listed/%2E%2E/listed.fdb becomes listed/../listed.fdb, the file
  // next to the folder. The other letter case has none, since that file must not come into being.
  std::vector<Target> targets = {
      {"another installation's main file", other.main_path(), other.main_path()},
      {"/etc/passwd", "/etc/passwd", ""},
      {"<data>/../x.fdb", data + "/../x.fdb", inst.install().root() + "/x.fdb"},
      {"link in a listed folder to outside", listed + "/link.fdb", other.main_path()},
      {"escaped dots in a listed folder", listed + "/%2E%2E/listed.fdb", scratch.path()},
      {"the pair's main file in other letter case", data + "/qorvandb.fdb", ""},
  };
  const std::string security = "/var/lib/firebird/3.0/system/security3.fdb";
  // Only on machines that have this file; elsewhere the target is left out and the rest of the
  // test is unchanged.
  if (fs::exists(security)) {
    fs::copy_file(security, scratch.dir() + "/security3.fdb");
    targets.push_back(
        {"copy of a security database", scratch.dir() + "/security3.fdb", scratch.dir() + "/security3.fdb"});
  }
  const std::string passwd = bytesOf("/etc/passwd");
  // Keyed by target name, so the names in the list must differ from each other.
  std::map<std::string, std::string> before;
  for (const auto& t : targets) {
    if (!t.file.empty()) before[t.name] = bytesOf(t.file);
  }

  struct Kind {
    std::string type, server;
  } kinds[] = {
      {"", ""},        {"server", "127.0.0.1"}, {"client", "127.0.0.1"}, {"XYZ", "127.0.0.1"}, {"server", "localhost"},
      {"embedded", ""}};
  const size_t poolsBefore = app.pools.mainDSNPools().size();
  for (const auto& k : kinds) {
    for (const auto& t : targets) {
      for (bool asFiles : {false, true}) {
        json body = inst.loginBody("sara", "pw");
        auto& cn = body["connection"];
        // With no type the key is removed, not sent empty, to cover clients that leave it out.
        if (k.type.empty()) cn.erase("connectionType");
        else cn["connectionType"] = k.type;
        if (!k.server.empty()) cn["server"] = k.server;
        (asFiles ? cn["filesDatabase"] : cn["database"]) = t.path;
        // The embedded check of the main file keeps its place: another file
        // than the pair's main one is a mismatch; another spelling of it is
        // refused by the path rule.
        std::string want = "400 databasePathNotAllowed";
        // The mismatch answer is expected only when the path replaces the main database of an
        // embedded connection. In filesDatabase the same path falls to the path rule, as it does
        // for the other kinds.
        if (k.type == "embedded" && !asFiles && !core::firebird::SameDatabaseFile(t.path, inst.install().main_path())) {
          want = "400 databasePathMismatch";
        }
        EXPECT_EQ(errorOf(login(body)), want) << t.name << " type=" << k.type << (asFiles ? " (files)" : "");
      }
    }
  }
  EXPECT_EQ(app.sessions.size(), 0u);
  EXPECT_EQ(app.pools.mainDSNPools().size(), poolsBefore);  // no pool was made for them
  EXPECT_EQ(bytesOf("/etc/passwd"), passwd);
  // A refused path must not lead to a new, empty database under that name.
  EXPECT_FALSE(fs::exists(data + "/qorvandb.fdb"));
  for (const auto& t : targets) {
    if (t.file.empty()) continue;
    EXPECT_EQ(bytesOf(t.file), before[t.name]) << t.name;
  }
  // Opening them changes their headers, so it comes last.
  for (const auto& t : targets) {
    if (!t.file.empty()) {
      EXPECT_TRUE(otherProcessOpens(t.file)) << t.name;
    }
  }
}

TEST_F(SignInHardening, ThePairAndListedFoldersSignIn) {
  inst.addUser({.username = "sara", .password = "pw"});
  // An empty type stands for a body without connectionType. All three forms must reach the pair's
  // own files with no folder listed.
  for (const char* type : {"", "server", "embedded"}) {
    json body = inst.loginBody("sara", "pw");
    if (*type) body["connection"]["connectionType"] = type;
    else body["connection"].erase("connectionType");
    body["connection"]["server"] = "127.0.0.1";
    auto r = login(body);
    EXPECT_EQ(r.status, 200) << type << " " << r.res.body;
    revoke(r);
  }

  // A database of its own inside a listed folder.
  ts::TempDb scratch("scratch.fdb");
  // The folder name holds a space, so the list must not be split at blanks.
  const std::string folder = scratch.dir() + "/branch dbs";
  fs::create_directories(folder);
  const std::string path = folder + "/BRANCH.FDB";
  db::create_database(path, "sysdba", "x", {.page_size = 8192, .forced_writes = false});
  auto creds = core::firebird::DefaultCredentials();
  // The database is set up through a pool of the app itself, which is why the handle and the pools
  // are let go at the end of the test.
  auto branchDB = app.pools.AcquireMainDBByDSN(inst.ctx(), core::firebird::CanonicalDSN(creds.User, creds.Password,
                                                                                        "127.0.0.1:3050", path));
  auto identity = auth::GetUserIdentity();
  // The user table must exist before the insert below.
  auth::ensureUserSchema(inst.ctx(), branchDB, *identity, app.referenceEnsures);
  // The row is written in its final form, name enciphered, lookup filled and password hashed, so
  // this sign-in does not depend on the upgrade of legacy rows.
  auto name = identity->PrepareUsername("omar");
  branchDB->exec(inst.ctx(),
                 "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\") VALUES (?, ?, ?)",
                 {name.encrypted, name.lookup, security::hash_password("pw2")});
  setup::installsettings::MarkFirstRunComplete(inst.ctx(), branchDB, "sales");

  json body = inst.loginBody("omar", "pw2");
  body["connection"].erase("connectionType");
  body["connection"]["database"] = path;
  body["connection"]["filesDatabase"] = inst.install().files_path();
  // The same body is sent again below with the folder listed, so the list is the only thing that
  // differs between refusal and success.
  EXPECT_EQ(errorOf(login(body)), "400 databasePathNotAllowed");  // not listed yet
  {
    // Entries that are not absolute folders count for nothing.
    core::env::ScopedSet listed(std::string(auth::kLoginDBDirsEnv), "relative/dir: :" + folder + "/");
    // The value splits at the colons into "relative/dir", a blank and the folder with a trailing
    // slash. The first two must neither match nor spoil the third.
    auto r = login(body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    revoke(r);
  }
  // The handle is dropped before the pools are shut down, and both happen before scratch goes out
  // of scope with the files.
  branchDB.reset();
  app.pools.ShutdownAllPools();
}

// The port is optional, letter case does not matter, the whole 127 range counts and an empty
// address means this machine. The two remote addresses come from ranges reserved for
// documentation.
TEST(DatabasePathPolicy, HostsOfThisMachine) {
  struct Case {
    std::string address;
    bool local;
  } cases[] = {
      {"127.0.0.1:3050", true},
      {"127.0.0.9:3050", true},
      {"localhost:3050", true},
      {"LOCALHOST", true},
      {"[::1]:3050", true},
      {"0.0.0.0:3050", true},
      {"", true},
      {"203.0.113.9:3050", false},
      {"[2001:db8::5]:3050", false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::databaseHostIsLocal(c.address), c.local) << c.address;
}

TEST(DatabasePathPolicy, ResolvedFiles) {
  ts::TempDb tdb("real.fdb");
  fs::create_symlink(tdb.path(), tdb.dir() + "/alias.fdb");
  // The expected paths start from the canonical folder, because the temporary folder may itself be
  // reached through a link.
  const std::string dir = fs::canonical(tdb.dir());
  // In order: a link is followed, dots are folded even through a folder that does not exist, a
  // missing tail is kept as written, outer blanks are trimmed and a backslash is read as a slash,
  // and empty stays empty.
  struct Case {
    std::string in, want;
  } cases[] = {
      {tdb.dir() + "/alias.fdb", dir + "/real.fdb"},
      {tdb.dir() + "/./sub/../real.fdb", dir + "/real.fdb"},
      {tdb.dir() + "/missing/deeper.fdb", dir + "/missing/deeper.fdb"},
      {" " + tdb.dir() + "\\real.fdb ", dir + "/real.fdb"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::resolvedDatabaseFile(c.in), c.want) << c.in;
}

// ---- Concurrent first sign-ins --------------------------------------------

TEST_F(SignInHardening, ConcurrentFirstSignInsOfFullAccessUsers) {
  ts::createUserJoinTables(inst.ctx(), inst.db());
  const int64_t adminRole =
      insertReturning("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Administrator') RETURNING \"userRoleId\"");
  const int64_t managers =
      insertReturning("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Managers') RETURNING \"userRoleId\"");
  const int64_t full = insertReturning(
      "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('admin.full') RETURNING \"userPermissionId\"");
  // Gives the Managers role full access through a permission, while the Administrator role has no
  // link at all. The two variants thus reach full access by different routes.
  exec(
      "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\") "
      "VALUES (?, ?)",
      {managers, full});
  constexpr int kUsers = 12;
  struct Variant {
    std::string name;
    int64_t role;
  } variants[] = {{"Administrator role", adminRole}, {"admin.full profile", managers}};
  std::vector<std::string> names;
  for (const auto& v : variants) {
    for (int i = 0; i < kUsers; ++i) {
      std::string n = (v.role == adminRole ? "adm" : "mgr") + std::to_string(i);
      inst.addUser({.username = n, .password = "pw", .roleID = v.role});
      names.push_back(n);
    }
  }

  // The resets below write to the flag column and the token table, so both must exist before the
  // first round.
  auth::ensureUserRoleFullAccessSchema(inst.ctx(), inst.db());
  auth::ensureUserPermissionTokenSchema(inst.ctx(), inst.db());
  for (const auto& v : variants) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(v.name + ", round " + std::to_string(round));
      // As after an upgrade: no flag set, the profile without its "*" row.
      exec("UPDATE \"userRole\" SET \"userRoleFullAccess\" = FALSE");
      exec("DELETE FROM \"userPermissionToken\"");
      exec("UPDATE \"userPermission\" SET \"userPermissionCode\" = NULL");

      // Sized before the threads start: each thread writes only its own element, so no lock is
      // needed, and the elements are read only after the joins.
      std::vector<ts::Reply> replies(kUsers);
      std::vector<std::thread> threads;
      const std::string prefix = v.role == adminRole ? "adm" : "mgr";
      for (int i = 0; i < kUsers; ++i) {
        // i is captured by value because the loop changes it while threads run; everything else is
        // captured by reference and outlives the joins.
        threads.emplace_back([&, i] { replies[i] = login(inst.loginBody(prefix + std::to_string(i), "pw")); });
      }
      for (auto& t : threads) t.join();
      for (int i = 0; i < kUsers; ++i) {
        EXPECT_EQ(replies[i].status, 200) << i << " " << replies[i].res.body;
        // A reply without the field counts as false and fails the check.
        EXPECT_EQ(replies[i].json().value("/user/fullAccess"_json_pointer, false), true) << i;
        revoke(replies[i]);
      }
      auto flag =
          inst.db()->query_row(inst.ctx(), "SELECT \"userRoleFullAccess\" FROM \"userRole\" WHERE \"userRoleId\" = ?",
                               {v.role});
      EXPECT_TRUE(flag->get_bool(0));
      if (v.role == managers) {
        // Counts rows whose deleted flag is FALSE or NULL, with padding trimmed from the token.
        // Twelve sign-ins at once must still leave a single "*" row.
        auto stars = inst.db()->query_row(
            inst.ctx(),
            "SELECT COUNT(*) FROM \"userPermissionToken\" WHERE \"userPermissionTokenUserPermissionId\" = ? "
            "AND \"userPermissionTokenIsDeleted\" IS DISTINCT FROM TRUE AND TRIM(\"userPermissionTokenToken\") = '*'",
            {full});
        EXPECT_EQ(stars->get_int64(0), 1);  // marked once
      }
    }
  }
}

// Plain legacy users, 48 at once, each round as the first sign-ins after an
// upgrade and a start: every one answers 200 and ends with its name
// enciphered and its password hashed.
TEST_F(SignInHardening, ConcurrentFirstSignInsOfPlainLegacyUsers) {
  constexpr int kUsers = 48, kRounds = 20;
  std::vector<int64_t> ids;
  for (int i = 0; i < kUsers; ++i) {
    // Stored as the old form has it: plain name, plain password and no lookup value.
    ids.push_back(
        insertReturning("INSERT INTO \"user\" (\"userName\", \"userPassword\") VALUES (?, ?) "
                        "RETURNING \"userId\"",
                        {"Legacy" + std::to_string(i), "pw" + std::to_string(i)}));
  }
  const auto identity = auth::GetUserIdentity();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < kUsers; ++i) {
      // Puts the same rows back to their legacy form, so the ids stay valid through the rounds.
      exec(
          "UPDATE \"user\" SET \"userName\" = ?, \"userNameLookup\" = NULL, \"userPassword\" = ? "
          "WHERE \"userId\" = ?",
          {"Legacy" + std::to_string(i), "pw" + std::to_string(i), ids[i]});
    }
    // As the first sign-ins after a start: their schema pass, legacy rows
    // included, runs again (the plugged ensures named anew); what the
    // warm-up makes stays remembered.
    app.referenceEnsures.plug(api::referenceEnsures(api::serverModules()));
    std::vector<ts::Reply> replies(kUsers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kUsers; ++i) {
      // Signs in as "legacy7" where the row holds "Legacy7", so finding the user must not depend
      // on letter case.
      threads.emplace_back(
          [&, i] { replies[i] = login(inst.loginBody("legacy" + std::to_string(i), "pw" + std::to_string(i))); });
    }
    for (auto& t : threads) t.join();
    int failed = 0;
    for (int i = 0; i < kUsers; ++i) {
      if (replies[i].status != 200) {
        ++failed;
        ADD_FAILURE() << "legacy" << i << ": " << replies[i].status << " " << replies[i].res.body;
      }
      revoke(replies[i]);
    }
    // Work the sign-ins left in the background has to finish before the rows are read, or a row
    // could still be half way through its upgrade.
    app.background.drain();
    for (int i = 0; i < kUsers; ++i) {
      auto row = inst.db()->query_row(
          inst.ctx(), "SELECT \"userName\", \"userNameLookup\", \"userPassword\" FROM \"user\" WHERE \"userId\" = ?",
          {ids[i]});
      // The enciphered name is the lower-case one, and the lookup value belongs to that same
      // spelling.
      EXPECT_EQ(identity->DecryptUsername(row->get_string(0)), "legacy" + std::to_string(i));
      EXPECT_EQ(row->get_string(1), identity->LookupHash("legacy" + std::to_string(i)));
      EXPECT_TRUE(auth::IsBcryptHash(row->get_string(2))) << i;
      // A bcrypt check costs tens of milliseconds: three rows a round.
      if (i % 16 == round % 16) {
        EXPECT_TRUE(auth::VerifyPassword(row->get_string(2), "pw" + std::to_string(i))) << i;
      }
    }
    // Later rounds would only repeat the messages of a failed sign-in, so the loop stops after the
    // first round that has one.
    if (failed) break;
  }
}

// ---- A legacy name too long for its column -------------------------------

TEST_F(SignInHardening, OverLongLegacyNameIsSkippedWithOneLine) {
  std::string arabic;
  for (int i = 0; i < 70; ++i) arabic += "\xD8\xB3";  // 70 x SEEN: 140 bytes, enciphered over 222 characters
  const int64_t longID =
      insertReturning("INSERT INTO \"user\" (\"userName\", \"userPassword\") VALUES (?, 'secret') RETURNING \"userId\"",
                      {arabic});
  // A second legacy user with a name that fits: the row that can't be upgraded must not keep this
  // one from signing in.
  insertReturning(
      "INSERT INTO \"user\" (\"userName\", \"userPassword\") VALUES ('Admin', 'secret') RETURNING \"userId\"");

  std::vector<std::string> lines;
  // The hook writes into a local vector, so it has to be removed before the test ends.
  core::set_log_hook([&](const std::string& l) { lines.push_back(l); });
  auto first = login(inst.loginBody("admin", "secret"));
  // The second sign-in shows that the skipped row is not reported again.
  auto second = login(inst.loginBody("admin", "secret"));
  core::set_log_hook(nullptr);
  EXPECT_EQ(first.status, 200) << first.res.body;
  EXPECT_EQ(second.status, 200) << second.res.body;
  revoke(second);

  auto row = inst.db()->query_row(
      inst.ctx(), "SELECT \"userName\", \"userNameLookup\", \"userPassword\" FROM \"user\" WHERE \"userId\" = ?",
      {longID});
  EXPECT_EQ(row->get_string(0), arabic);  // left as it was
  EXPECT_FALSE(row->opt_string(1).has_value());
  EXPECT_EQ(row->get_string(2), "secret");
  std::vector<std::string> named;
  for (const auto& l : lines) {
    // The blank after the id keeps user 1 from matching a line about user 12.
    if (l.find("legacy user " + std::to_string(longID) + " ") != std::string::npos) named.push_back(l);
  }
  EXPECT_EQ(named.size(), 1u) << ::testing::PrintToString(lines);
}

// ---- What the answer time tells -------------------------------------------

TEST_F(SignInHardening, UnknownUserTakesAsLongAsAWrongPassword) {
  inst.addUser({.username = "sara", .password = "right"});
  // Sends a wrong password and returns the time in milliseconds. Both kinds of user must get the
  // same status and message, so that only the time could tell them apart.
  auto timed = [&](const std::string& user) {
    auto start = std::chrono::steady_clock::now();
    auto r = login(inst.loginBody(user, "wrong"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(errorOf(r), "401 invalid username or password") << user;
    return std::chrono::duration<double, std::milli>(took).count();
  };
  timed("sara");  // schemas and pool ready before the clock counts
  std::vector<double> unknown, known;
  // The two kinds alternate, so a change in the machine's load falls on both alike. The unknown
  // names all differ, so no answer can come from an earlier one.
  for (int i = 0; i < 40; ++i) {
    unknown.push_back(timed("nobody" + std::to_string(i)));
    known.push_back(timed("sara"));
  }
  // Takes a copy, so sorting leaves the caller's list alone, and averages the two middle values:
  // items 19 and 20 of the 40. A few slow calls hardly move it, unlike a mean.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double a = median(unknown), b = median(known);
  // The difference is measured against the slower median: 50 ms and 45 ms give 0.10 and pass, 50
  // ms and 39 ms give 0.22 and fail.
  EXPECT_LT(std::abs(a - b) / std::max(a, b), 0.20) << "unknown " << a << " ms, wrong password " << b << " ms";
}
