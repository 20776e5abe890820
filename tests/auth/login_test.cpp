// Sign-in, the current session and sign-out, through the real route table
// and middleware, on a real embedded database pair.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <regex>
#include <thread>
#include <string_view>
#include <tuple>

#include "auth/effective_permissions.hpp"
#include "auth/full_access.hpp"
#include "auth/login.hpp"
#include "auth/login_http.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_store.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "db/querier.hpp"
#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "session/session.hpp"
#include "installation/install_settings.hpp"
#include "support/http_call.hpp"
#include "support/record_reads.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

namespace {

// Fixture that sends requests to the real router. Member order matters: the settings are changed
// first, the application is built under them, the installation is attached to it, and the router
// comes last. Destruction runs the other way round, so the settings come back after the
// application is gone.
class Login : public ::testing::Test {
 protected:
  // Built here and not in a member initialiser, so that the application and the installation are
  // complete when the routes are made.
  void SetUp() override { router = api::NewRouter(app, false, api::serverModules()); }

  // The address is a parameter because the rate limit counts by address; tests that do not care
  // share the loopback default.
  ts::Reply login(const json& body, const std::string& ip = "127.0.0.1") {
    ts::Call c;
    c.method = "POST";
    c.target = "/api/v1/auth/login";
    c.body = body.dump();
    c.remote_ip = ip;
    c.headers.push_back({"Content-Type", "application/json"});
    return ts::serve(*router, c);
  }
  // Sends the text untouched, so that bodies which are not JSON, or not an object, can reach the
  // handler.
  ts::Reply loginRaw(const std::string& body) {
    ts::Call c;
    c.method = "POST";
    c.target = "/api/v1/auth/login";
    c.body = body;
    return ts::serve(*router, c);
  }
  ts::Reply me(const std::string& token) { return ts::serve(*router, "GET", "/api/v1/auth/me", token); }
  ts::Reply logout(const std::string& token) { return ts::serve(*router, "POST", "/api/v1/auth/logout", token); }

  // Signs in and returns the token (fails the test otherwise).
  std::string signIn(const std::string& user, const std::string& password) {
    // A failed sign-in is recorded but does not stop the test, and the result is then an empty
    // string. A caller that cannot go on without a token has to check it.
    auto r = login(inst.loginBody(user, password));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("token", "");
  }

  // The statement must end in a RETURNING clause that yields the new ID, as the first row is read
  // unchecked. The commit makes the row visible to the other connections that serve requests.
  int64_t insertReturning(const std::string& sql, db::Params p) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    int64_t id = tx.query_row(inst.ctx(), sql, p)->get_int64(0);
    tx.commit();
    return id;
  }
  void exec(const std::string& sql, db::Params p = {}) { inst.db()->exec(inst.ctx(), sql, p); }

  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  // Both idle settings are unset, so values from the environment of the test run cannot change the
  // expected session times.
  core::env::ScopedSet idleDefault{std::string(handler::kSessionIdleDefaultEnv), std::nullopt};
  core::env::ScopedSet idleMax{std::string(handler::kSessionIdleMaxEnv), std::nullopt};
  // Read after the settings above are cleared.
  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
};

// Joins status and message, as in "401 invalid session", so that one comparison covers both and a
// failure prints both.
std::string errorOf(const ts::Reply& r) { return std::to_string(r.status) + " " + r.json().value("message", ""); }

}  // namespace

TEST_F(Login, SignInReadSessionSignOut) {
  // Stored with blanks and mixed case and signed in as "SARA": both sides are brought to "sara"
  // before they are compared.
  int64_t id = inst.addUser({.username = "  Sara ", .password = "pass 1"});
  auto r = login(inst.loginBody("SARA", "pass 1"));
  ASSERT_EQ(r.status, 200) << r.res.body;
  json j = r.json();
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["message"], "signed in successfully");
  std::string token = j["token"];
  // The token is 64 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(j["expiresInSeconds"], 480 * 60);  // the server's default idle time
  EXPECT_EQ(j["user"]["id"], id);
  EXPECT_EQ(j["user"]["username"], "sara");
  // This user has no employee record, so the user name stands in for the full name.
  EXPECT_EQ(j["user"]["fullName"], "sara");
  EXPECT_EQ(j["user"]["fullAccess"], false);
  // Values the user does not have are left out of the reply, not sent as null.
  EXPECT_FALSE(j["user"].contains("roleId"));
  EXPECT_FALSE(j["user"].contains("permissionTokens"));
  // Keys of the reply in their order.
  std::vector<std::string> keys;
  // The plain json type sorts object keys, so the order of the reply can be seen only through
  // ordered_json.
  auto ordered = nlohmann::ordered_json::parse(r.res.body);
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "message", "token", "expiresInSeconds", "user"}));

  // Looks behind the reply at what the session store kept, since later requests work from the
  // session's connection data and idle time.
  auto v = app.sessions.Validate(token);
  EXPECT_EQ(v.session->DSN, inst.mainDSN());
  EXPECT_EQ(v.session->ConnectionType, "embedded");
  EXPECT_EQ(v.session->ClientPlatform, "web");
  EXPECT_EQ(v.session->IdleTimeout, std::chrono::minutes(480));
  EXPECT_NE(v.session->FilesDSN.find("QORVANDBFILES.FDB"), std::string::npos);

  auto m = me(token);
  ASSERT_EQ(m.status, 200) << m.res.body;
  EXPECT_EQ(m.json()["status"], "ok");
  EXPECT_EQ(m.json()["user"]["username"], "sara");
  // The remaining time may have dropped a little since sign-in, so five seconds of slack are
  // allowed: 28795 or more of 28800.
  EXPECT_GE(m.json()["expiresInSeconds"].get<int64_t>(), 480 * 60 - 5);
  EXPECT_FALSE(m.header("X-Permissions-Epoch").empty());

  auto out = logout(token);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.res.body, R"({"status":"ok"})");
  // Signing out ends the session on the server; the token itself is unchanged but no longer
  // accepted.
  EXPECT_EQ(errorOf(me(token)), "401 invalid session");
}

TEST_F(Login, RefusalsBeforeTheCredentialCheck) {
  inst.addUser({.username = "sara", .password = "pw"});
  json base = inst.loginBody("sara", "pw");
  // Works on a copy of the valid body, so each case differs from a sign-in that would succeed by
  // just the change it makes.
  auto with = [&](auto change) {
    json b = base;
    change(b);
    return b;
  };
  struct Case {
    std::string name;
    json body;
    std::string want;
  } cases[] = {
      {"empty password", with([](json& b) { b["password"] = ""; }), "400 username and password are required"},
      {"no user name", with([](json& b) { b.erase("username"); }), "400 username and password are required"},
      {"no database", with([](json& b) { b["connection"].erase("database"); }), "400 database path is required"},
      {"no files database", with([](json& b) { b["connection"].erase("filesDatabase"); }), "400 filesDatabaseRequired"},
      {"client without server", with([&](json& b) {
         // The database has to be another file as well: for the installation's own database the
         // host resolves to the local one and no server would be asked for.
         b["connection"]["connectionType"] = "client";
         b["connection"]["database"] = inst.install().root() + "/other.fdb";
       }),
       "400 server host is required"},
      {"embedded other file", with([&](json& b) { b["connection"]["database"] = inst.install().root() + "/x.fdb"; }),
       "400 databasePathMismatch"},
      {"phone without device", with([](json& b) { b["clientPlatform"] = "Android"; }), "400 dataError"},
      {"foreign database server", with([&](json& b) {
         // The host resolves, but it is neither this machine nor on a list of allowed hosts, so
         // the request is refused before any credentials are checked.
         b["connection"]["connectionType"] = "server";
         b["connection"]["server"] = "203.0.113.9";
         b["connection"]["database"] = "/srv/db/OTHER.FDB";
       }),
       "400 databaseHostNotAllowed"},
      {"idle minutes as text", with([](json& b) { b["sessionIdleMinutes"] = "15"; }), "400 invalid request body"},
      {"unknown user", with([](json& b) { b["username"] = "nobody"; }), "401 invalid username or password"},
      {"wrong password", with([](json& b) { b["password"] = "PW"; }), "401 invalid username or password"},
      {"control character", with([](json& b) { b["username"] = "sa\x01ra"; }), "401 invalid username or password"},
      {"name too long", with([](json& b) { b["username"] = std::string(81, 's'); }), "401 invalid username or password"},
  };
  // An unknown user, a wrong password, a control character and an 81-letter name share one
  // message, so the reply does not tell whether the user exists. The password case also shows that
  // letter case counts there.
  for (const auto& c : cases) EXPECT_EQ(errorOf(login(c.body)), c.want) << c.name;
  // Broken JSON, an empty body and an array get the same answer, since the handler needs an
  // object.
  EXPECT_EQ(errorOf(loginRaw("{not json")), "400 invalid request body");
  EXPECT_EQ(errorOf(loginRaw("")), "400 invalid request body");
  EXPECT_EQ(errorOf(loginRaw("[]")), "400 invalid request body");
  EXPECT_EQ(app.sessions.size(), 0u);  // no refusal makes a session
}

TEST_F(Login, InactiveUser) {
  inst.addUser({.username = "idle", .password = "right", .active = false});
  // The inactive state is told only to someone who has the right password; with a wrong one the
  // reply is the same as for an unknown user.
  EXPECT_EQ(errorOf(login(inst.loginBody("idle", "wrong"))), "401 invalid username or password");
  EXPECT_EQ(errorOf(login(inst.loginBody("idle", "right"))), "401 userInactive");
}

TEST_F(Login, LegacyRowIsUpgradedAtSignIn) {
  // Written by plain SQL and not by addUser, to get a row as older data has it: a readable name
  // with a trailing blank, a readable password and no look-up value.
  int64_t id = insertReturning(
      "INSERT INTO \"user\" (\"userName\", \"userPassword\") VALUES ('Admin ', 'secret') RETURNING \"userId\"", {});
  std::string token = signIn("admin", "secret");
  ASSERT_FALSE(token.empty());
  auto row = inst.db()->query_row(inst.ctx(),
                                  "SELECT \"userName\", \"userNameLookup\", \"userPassword\" FROM \"user\" "
                                  "WHERE \"userId\" = ?",
                                  {id});
  auto identity = auth::GetUserIdentity();
  // After one sign-in the name is stored encrypted behind a "v1:" mark. It decrypts to the trimmed
  // lower-case "admin", and the look-up hash is made from that same form.
  EXPECT_TRUE(row->get_string(0).starts_with("v1:"));
  EXPECT_EQ(identity->DecryptUsername(row->get_string(0)), "admin");
  EXPECT_EQ(row->get_string(1), identity->LookupHash("admin"));
  // The readable password has been replaced by a bcrypt hash, which starts with "$2".
  EXPECT_TRUE(row->get_string(2).starts_with("$2"));
  app.sessions.Revoke(token);
}

// The first sign-in over 10,000 legacy rows answers within 5 s: every name
// is converted in its request, its own password hashed there, the others'
// after the reply. Another legacy user signs in meanwhile, a wrong password
// is still refused, and two hashers of the same rows (two servers) store
// each row's hash once.
TEST_F(Login, FirstSignInOverTenThousandLegacyRows) {
  exec(
      "EXECUTE BLOCK (n INTEGER = ?) AS DECLARE i INTEGER = 0; BEGIN WHILE (i < n) DO BEGIN "
      "INSERT INTO \"user\" (\"userName\", \"userPassword\") VALUES ('User' || :i, 'pw-' || :i); i = i + 1; "
      "END END",
      {10000});
  // As the first sign-in after a start on the upgraded database: the
  // sign-in schema pass runs again (the plugged ensures named anew).
  app.referenceEnsures.plug(api::referenceEnsures(api::serverModules()));
  // A steady clock is used because a wall clock may be set back or forward during the measurement.
  const auto t0 = std::chrono::steady_clock::now();
  auto first = login(inst.loginBody("user7", "pw-7"));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(first.status, 200) << first.res.body;
  std::cout << "first sign-in over 10000 legacy rows: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  // The time covers the whole request, including the conversion of all the names that the next
  // check looks for.
  EXPECT_LT(took, std::chrono::seconds(5));
  app.sessions.Revoke(first.json().value("token", ""));
  // The condition is pasted into the statement as text, so it must come from the test itself.
  auto count = [&](const std::string& where) {
    return inst.db()->query_row(inst.ctx(), "SELECT COUNT(*) FROM \"user\" WHERE " + where)->get_int64(0);
  };
  // The upgrade pass has given each row its look-up value by the time the first reply is out.
  EXPECT_EQ(count("\"userNameLookup\" IS NULL"), 0);

  // The password belongs to the next user, user5001, so this fails only if the row of user5000
  // itself is compared.
  EXPECT_EQ(errorOf(login(inst.loginBody("user5000", "pw-5001"))), "401 invalid username or password");
  app.sessions.Revoke(signIn("user9999", "pw-9999"));
  // Looks the row up by hash, since the name column no longer holds readable text at this point.
  auto passwordOf = [&](const std::string& name) {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT \"userPassword\" FROM \"user\" WHERE \"userNameLookup\" = ?",
                    {auth::GetUserIdentity()->LookupHash(name)})
        ->get_string(0);
  };
  // Both users have signed in, so their passwords must be hashed by now, however far the
  // background work has come.
  EXPECT_TRUE(auth::VerifyPassword(passwordOf("user7"), "pw-7"));
  EXPECT_TRUE(auth::VerifyPassword(passwordOf("user9999"), "pw-9999"));
  // Must come before the rows are picked: the background hasher would otherwise go on storing
  // hashes for the same rows, and the two counts below would not add up.
  app.background.stop();  // the rest is not waited for here

  // Two hashers over the same 60 rows, as two servers would be.
  std::vector<int64_t> ids;
  // Takes rows whose password is still readable, from the highest ID down. The result set lives in
  // the loop header, so it is closed before the threads start.
  for (db::Rows rows = inst.db()->query(inst.ctx(),
                                        "SELECT FIRST 60 \"userId\" FROM \"user\" "
                                        "WHERE \"userPassword\" STARTING WITH 'pw-' ORDER BY \"userId\" DESC");
       rows.next();) {
    ids.push_back(rows.get_int64(0));
  }
  // With fewer rows the totals below would say nothing, so the test stops here.
  ASSERT_EQ(ids.size(), 60u);
  // Each thread writes its own element and both are read after the joins, so no lock is needed.
  size_t stored[2] = {0, 0};
  std::thread a([&] { stored[0] = auth::hashLegacyPasswords(inst.ctx(), inst.db(), ids); });
  std::thread b([&] { stored[1] = auth::hashLegacyPasswords(inst.ctx(), inst.db(), ids); });
  a.join();
  b.join();
  // A row counts for the hasher that stored it. If one takes 35, the other must report 25; a row
  // stored by both would push the sum above 60.
  EXPECT_EQ(stored[0] + stored[1], 60u) << stored[0] << " + " << stored[1];
  auto row = inst.db()->query_row(inst.ctx(), "SELECT \"userName\", \"userPassword\" FROM \"user\" WHERE \"userId\" = ?",
                                  {ids.front()});
  // The decrypted name is lower case, for example "user9990". Dropping its first four letters
  // leaves 9990, and the password was "pw-9990".
  const std::string plain = auth::GetUserIdentity()->DecryptUsername(row->get_string(0));
  EXPECT_TRUE(auth::VerifyPassword(row->get_string(1), "pw-" + plain.substr(4))) << plain;
}

TEST_F(Login, OneSessionPerUserAndDatabase) {
  inst.addUser({.username = "sara", .password = "pw"});
  // The same user signs in twice on the same database; the second sign-in ends the first session.
  std::string first = signIn("sara", "pw");
  std::string second = signIn("sara", "pw");
  EXPECT_NE(first, second);
  EXPECT_EQ(errorOf(me(first)), "401 invalid session");
  // The reply tells the first browser why its session ended.
  EXPECT_EQ(me(first).json().value("detail", ""), "signedInElsewhere");
  EXPECT_EQ(me(second).status, 200);
  // A token that was never issued gets no detail, so the reason is given only where a session was
  // really replaced.
  EXPECT_FALSE(me("no-such-token").json().contains("detail"));
}

TEST_F(Login, InstallationGate) {
  inst.addUser({.username = "sara", .password = "pw"});
  // A fresh settings row: onboarding not complete.
  exec(
      "UPDATE \"installSetting\" SET \"installSettingOnboardingComplete\" = FALSE, "
      "\"installSettingFirstRunComplete\" = FALSE");
  // The user and password are right, so the 403 comes from the state of the installation and not
  // from the credentials.
  EXPECT_EQ(errorOf(login(inst.loginBody("sara", "pw"))), "403 setup.firstRunNotComplete");
  // Onboarding done, first run pending, the template data not there.
  exec("UPDATE \"installSetting\" SET \"installSettingOnboardingComplete\" = TRUE");
  // The flag alone is not enough. The first run also needs its template data, and until that is
  // there sign-in is refused with a different message.
  EXPECT_EQ(errorOf(login(inst.loginBody("sara", "pw"))), "403 setup.firstRunBootstrapIncomplete");
  EXPECT_EQ(app.sessions.size(), 0u);
  // With the setup finished the same body is accepted, which shows that nothing else stood in the
  // way.
  inst.completeSetup();
  EXPECT_EQ(login(inst.loginBody("sara", "pw")).status, 200);
}

TEST_F(Login, RateLimitOfSixtyPerMinute) {
  // The empty password keeps the calls cheap, and it shows that refused requests count towards the
  // limit too.
  json body = inst.loginBody("sara", "");  // refused before any database work
  // Calls 0 to 59 are answered by the handler with 400; the 61st no longer gets that far and is
  // answered with 429.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(login(body, "10.9.8.7").status, 400) << i;
  auto r = login(body, "10.9.8.7");
  EXPECT_EQ(errorOf(r), "429 too many requests");
  EXPECT_EQ(login(body, "10.9.8.6").status, 400);  // another address has its own count
}

TEST_F(Login, ProfileWithoutTheTablesOfLaterSubsystems) {
  // No branch, department, account, warehouse or role-link table: the joined
  // row cannot be read and the profile is read piece by piece.
  int64_t role = insertReturning(
      "INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES (' Clerks ') RETURNING "
      "\"userRoleId\"",
      {});
  // Branch 4 exists nowhere, as there is no branch table at all. The ID is still reported from the
  // user row, with an empty branch name.
  int64_t id = inst.addUser({.username = "clerk", .password = "pw", .roleID = role, .branchID = 4});
  auto r = login(inst.loginBody("clerk", "pw"));
  ASSERT_EQ(r.status, 200) << r.res.body;
  json u = r.json()["user"];
  EXPECT_EQ(u["id"], id);
  EXPECT_EQ(u["username"], "clerk");
  EXPECT_EQ(u["fullName"], "clerk");
  // The role name is trimmed: it was stored as " Clerks ".
  EXPECT_EQ(u["role"], "Clerks");
  EXPECT_EQ(u["roleId"], role);
  EXPECT_EQ(u["branchId"], 4);
  EXPECT_EQ(u["branch"], "");
  EXPECT_EQ(u["fullAccess"], false);
  // Reading the session has to cope with the missing tables in the same way as sign-in did.
  auto m = me(r.json()["token"]);
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.json()["user"]["role"], "Clerks");
}

TEST_F(Login, ProfileFromTheJoinedRow) {
  // Must come first: the links, branches, departments and accounts inserted below go into the
  // tables made here, and their presence lets the joined row be read.
  ts::createUserJoinTables(inst.ctx(), inst.db());
  int64_t role =
      insertReturning("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Tills') RETURNING \"userRoleId\"", {});
  // Hangs on the role and not on the user, who is given no profile of their own; the reply can
  // therefore show it only by way of the role's link.
  int64_t linked = insertReturning(
      "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('ops.fire,ops.print') RETURNING "
      "\"userPermissionId\"",
      {});
  exec(
      "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\") "
      "VALUES (?, ?)",
      {role, linked});
  // The user is given no branch below, so this one reaches the reply because it is the only live
  // branch. Its name is stored with blanks and reported as "Main".
  int64_t branch =
      insertReturning("INSERT INTO \"branch\" (\"branchTxt\") VALUES (' Main ') RETURNING \"branchId\"", {});
  int64_t dept =
      insertReturning("INSERT INTO \"department\" (\"departmentTxt\") VALUES ('Sales') RETURNING \"departmentId\"", {});
  int64_t emp =
      insertReturning("INSERT INTO \"account\" (\"accountTxt\") VALUES ('Sara Ali') RETURNING \"accountId\"", {});
  inst.addUser({.username = "sara", .password = "pw", .roleID = role, .departmentID = dept, .employeeID = emp});

  auto r = login(inst.loginBody("sara", "pw"));
  ASSERT_EQ(r.status, 200) << r.res.body;
  json u = r.json()["user"];
  // With an employee linked, the full name is the account's text and no longer the user name.
  EXPECT_EQ(u["fullName"], "Sara Ali");
  EXPECT_EQ(u["role"], "Tills");
  EXPECT_EQ(u["permissionId"], linked);  // the role's linked profile
  EXPECT_EQ(u["permission"], "ops.fire,ops.print");
  // The tokens come from the comma-separated text of the linked profile.
  EXPECT_EQ(u["permissionTokens"], json({"ops.fire", "ops.print"}));
  EXPECT_EQ(u["branchId"], branch);  // the only live branch
  EXPECT_EQ(u["branch"], "Main");
  EXPECT_EQ(u["department"], "Sales");
  EXPECT_EQ(u["employeeId"], emp);
  std::vector<std::string> keys;
  // Parsed again with the order kept, since json u above has its keys sorted.
  auto ordered = nlohmann::ordered_json::parse(r.res.body);
  for (auto& [k, v] : ordered["user"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "fullName", "role", "roleId", "permission",
                                            "permissionId", "fullAccess", "permissionTokens", "branch", "branchId",
                                            "department", "departmentId", "employeeId"}));

  // With a second live branch the user has none.
  insertReturning("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Second') RETURNING \"branchId\"", {});
  auto again = login(inst.loginBody("sara", "pw"));
  // With two branches there is no longer a single one to assume, and the key is left out.
  EXPECT_FALSE(again.json()["user"].contains("branchId"));
}

// A steady "me" reads the permission profiles once for the row, the role's
// link and the tokens together, and answers what sign-in answered. The
// full-access upkeep reads them on its own: once in the sign-in ensures,
// and for a role's user once more inside the role's full-access look-up.
TEST_F(Login, SteadyMeReadsThePermissionProfilesOnceForTheProfile) {
  ts::createUserJoinTables(inst.ctx(), inst.db());
  const int64_t role =
      insertReturning("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Tills') RETURNING \"userRoleId\"", {});
  const int64_t linked = insertReturning(
      "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('ops.fire,ops.print') RETURNING "
      "\"userPermissionId\"",
      {});
  exec(
      "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\") "
      "VALUES (?, ?)",
      {role, linked});
  // Gives the second user a profile directly and no role, so both ways to a profile are measured:
  // through the role's link and on the user row.
  const int64_t own = insertReturning(
      "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('ops.kds') RETURNING \"userPermissionId\"", {});
  inst.addUser({.username = "sara", .password = "pw", .roleID = role});
  inst.addUser({.username = "omar", .password = "pw", .permissionID = own});

  for (const auto& [name, tokens, permissionID, reads] :
       {std::tuple{"sara", json({"ops.fire", "ops.print"}), linked, 1}, std::tuple{"omar", json({"ops.kds"}), own, 1}}) {
    auto signedIn = login(inst.loginBody(name, "pw"));
    ASSERT_EQ(signedIn.status, 200) << signedIn.res.body;
    const std::string token = signedIn.json().value("token", "");
    // A first call takes the work that happens once after sign-in, so that the counted call shows
    // the steady cost.
    ASSERT_EQ(me(token).status, 200);
    int profileReads = 0;
    // Counts the statements that mention the token table, which stands for a read of the
    // permission profiles.
    db::testing::setStatementHook([&](std::string_view sql) {
      if (sql.find("\"userPermissionToken\"") != std::string_view::npos) ++profileReads;
    });
    auto m = me(token);
    // Taken out before any assertion can leave the loop, because the hook refers to the local
    // profileReads, which ends with this pass.
    db::testing::setStatementHook(nullptr);
    ASSERT_EQ(m.status, 200) << name;
    EXPECT_EQ(profileReads, reads) << name;
    EXPECT_EQ(m.json()["user"]["permissionTokens"], tokens) << name;
    EXPECT_EQ(m.json()["user"]["permissionId"], permissionID) << name;
    // The whole user object is compared, so a cheaper read that lost or changed a field would show
    // here.
    EXPECT_EQ(m.json()["user"], signedIn.json()["user"]) << name;
  }
}

// A steady "me" is two statements (the profiles with the role's tokens, the
// user's row with the role's link, full-access flag and sole branch) and
// answers what reading each piece on its own gives.
TEST_F(Login, SteadyMeIsTwoStatementsAndAnswersThePieceByPieceProfile) {
  ts::createUserJoinTables(inst.ctx(), inst.db());
  // Ensured up front because the test writes role tokens and the full-access flag by plain SQL,
  // and both the table and the column must exist for that.
  auth::ensureUserRoleTokenSchema(inst.ctx(), inst.db());
  auth::ensureUserRoleFullAccessSchema(inst.ctx(), inst.db());
  auto role = [&](const std::string& txt) {
    return insertReturning("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES (?) RETURNING \"userRoleId\"", {txt});
  };
  auto profile = [&](const std::string& txt) {
    return insertReturning(
        "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) RETURNING \"userPermissionId\"", {txt});
  };
  // One role for each source of rights: a linked profile, own tokens, the stored flag, and a link
  // that names no profile.
  const int64_t linkedRole = role("Tills"), tokenRole = role("Cooks"), fullRole = role("Owners"), bare = role("Bare");
  const int64_t linked = profile("ops.fire,ops.print"), own = profile("ops.kds"), unused = profile("ops.x");
  exec(
      "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\") "
      "VALUES (?, ?)",
      {linkedRole, linked});
  // A later link of the same role does not count.
  exec(
      "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\") "
      "VALUES (?, ?)",
      {linkedRole, unused});
  // A link without a profile still stands for the role.
  exec("INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\") VALUES (?)", {bare});
  // Rows of the role itself, without any profile behind them; the user of this role must get both,
  // in this order.
  for (const char* t : {"kds.view", "kds.bump"}) {
    exec("INSERT INTO \"userRoleToken\" (\"userRoleTokenUserRoleId\", \"userRoleTokenToken\") VALUES (?, ?)",
         {tokenRole, std::string(t)});
  }
  // Set by SQL because the name "Owners" would not earn the flag from the migration.
  exec("UPDATE \"userRole\" SET \"userRoleFullAccess\" = TRUE WHERE \"userRoleId\" = ?", {fullRole});
  const int64_t branch =
      insertReturning("INSERT INTO \"branch\" (\"branchTxt\") VALUES (' Main ') RETURNING \"branchId\"", {});
  const int64_t gone = insertReturning(
      "INSERT INTO \"branch\" (\"branchTxt\", \"branchIsDeleted\") VALUES ('Gone', TRUE) RETURNING \"branchId\"", {});
  // The deleted branch has the higher ID, so looking at the newest row alone would find a deleted
  // branch; the sole live one must still be found.
  ASSERT_GT(gone, branch);

  struct Case {
    std::string name;
    ts::NewUser user;
  };
  // The case "own" has a role with a link and also a profile of its own, which tests which of the
  // two wins. The case "nobody" has no role, profile or branch.
  const std::vector<Case> cases = {
      {"linked", {.username = "linked", .password = "pw", .roleID = linkedRole}},
      {"tokens", {.username = "tokens", .password = "pw", .roleID = tokenRole}},
      {"full", {.username = "full", .password = "pw", .roleID = fullRole}},
      {"bare", {.username = "bare", .password = "pw", .roleID = bare}},
      {"own", {.username = "own", .password = "pw", .roleID = linkedRole, .permissionID = own}},
      {"branch", {.username = "branch", .password = "pw", .branchID = branch}},
      {"nobody", {.username = "nobody", .password = "pw"}},
  };
  // Builds the expected answer by the slower way, one read for each part. The order follows the
  // data: first the row, then the role's link and the sole branch, and last the final step that
  // works on the completed profile.
  auto pieceByPiece = [&](int64_t id, const std::string& name) {
    auto identity = auth::GetUserIdentity();
    const auth::PermissionProfileMaps maps = auth::loadPermissionProfileMaps(inst.ctx(), inst.db());
    auth::UserRow row = auth::loadUserRow(inst.ctx(), inst.db(), *identity, id, maps);
    auth::AuthUserProfile p = auth::authUserProfileFromRow(name, row.IsActive, row);
    // Taken from the user row, so the final step is still told the user's own profile ID after the
    // link step has worked on p.
    const std::optional<int64_t> ownID = row.PermissionID;
    auth::enrichAuthUserProfileRolePermissionLink(inst.ctx(), inst.db(), p, &maps);
    auth::enrichAuthUserProfileSoleBranch(inst.ctx(), inst.db(), p);
    auth::finalizeAuthUserProfile(inst.ctx(), inst.db(), p, &maps, &ownID);
    // Written out and parsed again, so that it is the same kind of value as the parsed reply it is
    // compared with.
    return json::parse(auth::toPayload(p).dump());
  };
  // The second pass adds another live branch, after which users without a branch of their own must
  // have none in either way of reading.
  for (const bool oneBranch : {true, false}) {
    if (!oneBranch)
      insertReturning("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Second') RETURNING \"branchId\"", {});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (oneBranch ? " one branch" : " two branches"));
      // The users are added in the first pass only. In the second they exist already, and 0 marks
      // that no new ID is known.
      const int64_t id = oneBranch ? inst.addUser(c.user) : 0;
      const std::string token = signIn(c.name, "pw");
      // Warms up first, so that one-time work after sign-in does not fall into the count.
      ASSERT_EQ(me(token).status, 200);
      // The difference of the running counter before and after is the cost of the one call between
      // them.
      const uint64_t before = db::statementsRun();
      auto m = me(token);
      const uint64_t statements = db::statementsRun() - before;
      ASSERT_EQ(m.status, 200);
      EXPECT_EQ(statements, 2u);
      const int64_t userID = m.json()["user"]["id"];
      if (oneBranch) {
        EXPECT_EQ(userID, id);
      }
      // Computed after the statements were counted, as its own reads would add to the counter.
      EXPECT_EQ(m.json()["user"], pieceByPiece(userID, c.name));
    }
  }
  // Spot checks of what both ways give.
  const std::string token = signIn("full", "pw");
  // Equality alone would also hold if both ways were wrong alike, so a few answers are checked
  // against fixed values.
  EXPECT_EQ(me(token).json()["user"]["fullAccess"], true);
  EXPECT_EQ(me(signIn("tokens", "pw")).json()["user"]["permissionTokens"], json({"kds.view", "kds.bump"}));
  EXPECT_EQ(me(signIn("linked", "pw")).json()["user"]["permissionId"], linked);
}

// Over many branches a "me" reads a few of them, whoever asks: a user bound
// to a branch, a user of every branch and a full-access owner answer what
// sign-in answered, and no reply carries a branch it should not.
TEST_F(Login, MeOverManyBranchesReadsAFewOfThem) {
  ts::createUserJoinTables(inst.ctx(), inst.db());
  auth::ensureUserRoleFullAccessSchema(inst.ctx(), inst.db());
  // Large enough that a scan of the table stands far above the limit of ten record reads used
  // below.
  constexpr int kBranches = 3000;
  exec(
      "EXECUTE BLOCK (n INTEGER = ?) AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= n) DO BEGIN "
      "INSERT INTO \"branch\" (\"branchTxt\", \"branchIsDeleted\") VALUES ('Branch ' || :i, FALSE); i = i + 1; "
      "END END",
      {kBranches});
  // Lies in the middle of the table, so that reaching it by reading from either end would cost
  // about 1500 records and not a few.
  const int64_t bound =
      inst.db()
          ->query_row(inst.ctx(), "SELECT \"branchId\" FROM \"branch\" WHERE \"branchTxt\" = 'Branch 1500'")
          ->get_int64(0);
  const int64_t owners =
      insertReturning("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Owners') RETURNING \"userRoleId\"", {});
  exec("UPDATE \"userRole\" SET \"userRoleFullAccess\" = TRUE WHERE \"userRoleId\" = ?", {owners});

  struct Case {
    ts::NewUser user;
    std::optional<int64_t> branchID;
    std::string branch;
    bool fullAccess;
  };
  // The second and third users have no branch of their own, so the server must find out that there
  // is more than one without reading them all.
  const std::vector<Case> cases = {
      {{.username = "bound", .password = "pw", .branchID = bound}, bound, "Branch 1500", false},
      {{.username = "everywhere", .password = "pw"}, std::nullopt, "", false},
      {{.username = "owner", .password = "pw", .roleID = owners}, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.username);
    inst.addUser(c.user);
    auto signedIn = login(inst.loginBody(c.user.username, "pw"));
    ASSERT_EQ(signedIn.status, 200) << signedIn.res.body;
    const std::string token = signedIn.json().value("token", "");
    // The first call is left out of the measurement, so the reads counted next are those of a
    // repeated request.
    ASSERT_EQ(me(token).status, 200);
    // The figure is a running count for the branch table, so the cost of the call is the
    // difference of two readings.
    const int64_t before = ts::recordReads(inst.db(), "branch");
    auto m = me(token);
    const int64_t reads = ts::recordReads(inst.db(), "branch") - before;
    ASSERT_EQ(m.status, 200) << m.res.body;
    // Two live branches are enough to know that there is no sole one, so the cost need not grow
    // with the 3000 rows.
    EXPECT_LE(reads, 10) << "of " << kBranches;
    const json u = m.json()["user"];
    EXPECT_EQ(u, signedIn.json()["user"]);
    EXPECT_EQ(u["fullAccess"], c.fullAccess);
    EXPECT_EQ(u["branch"], c.branch);
    if (c.branchID) {
      EXPECT_EQ(u["branchId"], *c.branchID);
    } else {
      EXPECT_FALSE(u.contains("branchId")) << u.dump();
    }
  }
  // The profile read piece by piece, when the joined row cannot be had.
  auth::AuthUserProfile p;
  // Starts from an empty profile, which has no branch, so the look-up for a sole branch really
  // runs.
  const int64_t before = ts::recordReads(inst.db(), "branch");
  auth::enrichAuthUserProfileSoleBranch(inst.ctx(), inst.db(), p);
  EXPECT_LE(ts::recordReads(inst.db(), "branch") - before, 10);
  // With many live branches the look-up must leave the profile without one.
  EXPECT_FALSE(p.BranchID);
}

TEST_F(Login, FullAccessRole) {
  // No flag is written here. The name " Admin " earns it when sign-in brings the full-access
  // schema up to date.
  int64_t role = insertReturning(
      "INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES (' Admin ') RETURNING "
      "\"userRoleId\"",
      {});
  inst.addUser({.username = "boss", .password = "pw", .roleID = role});
  std::string token = signIn("boss", "pw");
  auto m = me(token);
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.json()["user"]["fullAccess"], true);
}

TEST_F(Login, IdleTimeOfTheSession) {
  inst.addUser({.username = "sara", .password = "pw"});
  // A request of 15 minutes is taken as it is. Zero, a negative number and null mean the default
  // of 480, and 100000 is cut to 1440. The settings move both bounds: a default of 30 replaces
  // 480, and a maximum of 60 cuts 90. A default that is no number is ignored.
  struct Case {
    json minutes;
    std::optional<std::string> def, max;
    int64_t wantMinutes;
  } cases[] = {
      {15, {}, {}, 15},
      {0, {}, {}, 480},
      {-5, {}, {}, 480},
      {nullptr, {}, {}, 480},
      {100000, {}, {}, 1440},
      {0, std::string("30"), {}, 30},
      {90, {}, std::string("60"), 60},
      {0, std::string("oops"), {}, 480},
  };
  for (const auto& c : cases) {
    // The settings are read once, when the application is made.
    std::optional<api::App> caseApp;
    {
      // An empty optional unsets the variable. Both are put back at the end of this block, before
      // the request is served, so the application must have kept what it read.
      core::env::ScopedSet d(std::string(handler::kSessionIdleDefaultEnv), c.def);
      core::env::ScopedSet m(std::string(handler::kSessionIdleMaxEnv), c.max);
      caseApp.emplace();
    }
    // A router of its own is needed, since the fixture's router belongs to the fixture's
    // application and its settings.
    auto caseRouter = api::NewRouter(*caseApp, false, api::serverModules());
    json body = inst.loginBody("sara", "pw");
    body["sessionIdleMinutes"] = c.minutes;
    ts::Call call{.method = "POST", .target = "/api/v1/auth/login", .body = body.dump()};
    call.headers.push_back({"Content-Type", "application/json"});
    auto r = ts::serve(*caseRouter, call);
    ASSERT_EQ(r.status, 200) << c.minutes;
    EXPECT_EQ(r.json()["expiresInSeconds"], c.wantMinutes * 60) << c.minutes;
    // The session must hold the same time as the reply promised, as it is the session that
    // expires.
    auto v = caseApp->sessions.Validate(r.json()["token"]);
    EXPECT_EQ(v.session->IdleTimeout, std::chrono::minutes(c.wantMinutes));
    EXPECT_EQ(app.sessions.size(), 0u);  // another application's sessions
  }
}

TEST_F(Login, ConnectionKindsAndPlatforms) {
  inst.addUser({.username = "sara", .password = "pw"});
  // A phone is never "embedded", so that type becomes "client". A desktop that sends a device ID
  // is taken for Android, while one without stays a desktop. For the web the device ID is dropped.
  // Type and platform are trimmed or lower-cased first, and the device ID is trimmed.
  struct Case {
    std::string type, platform, device;
    std::string wantType, wantPlatform, wantDevice;
  } cases[] = {
      {"embedded", "Android", " dev-1 ", "client", "android", "dev-1"},
      {"client", "desktop", "dev-2", "client", "android", "dev-2"},
      {"client", "desktop", "", "client", "desktop", ""},
      {" Embedded ", "WEB", "dev-3", "embedded", "web", ""},
  };
  for (const auto& c : cases) {
    json body = inst.loginBody("sara", "pw");
    body["connection"]["connectionType"] = c.type;
    body["connection"]["user"] = "someone";  // never used: the login is the server's
    body["connection"]["password"] = "anything";
    body["clientPlatform"] = c.platform;
    body["clientDeviceId"] = c.device;
    auto r = login(body);
    ASSERT_EQ(r.status, 200) << c.type << " " << r.res.body;
    auto v = app.sessions.Validate(r.json()["token"]);
    EXPECT_EQ(v.session->ConnectionType, c.wantType) << c.type;
    EXPECT_EQ(v.session->ClientPlatform, c.wantPlatform) << c.type;
    EXPECT_EQ(v.session->ClientDeviceId, c.wantDevice) << c.type;
    // The session's connection string equals the installation's own, so the user and password from
    // the request body have left no trace in it.
    EXPECT_EQ(v.session->DSN, inst.mainDSN());
  }
}

TEST_F(Login, MeAfterTheUserWentAndEpochSync) {
  int64_t gone = inst.addUser({.username = "gone", .password = "pw"});
  int64_t idle = inst.addUser({.username = "idle", .password = "pw"});
  std::string goneToken = signIn("gone", "pw");
  std::string idleToken = signIn("idle", "pw");

  // The permission epoch is not bumped, so the session does not count as stale and the deleted
  // user is still answered.
  exec("UPDATE \"user\" SET \"userIsDeleted\" = TRUE WHERE \"userId\" = ?", {gone});
  auto m = me(goneToken);
  ASSERT_EQ(m.status, 200) << m.res.body;
  EXPECT_EQ(m.json()["user"]["username"], "gone");  // the stored profile
  EXPECT_FALSE(m.json()["user"].contains("permissionTokens"));
  // Asked again to show that the first answer did not end the session as a side effect.
  EXPECT_EQ(me(goneToken).status, 200);  // the session survives

  exec("UPDATE \"user\" SET \"userIsActive\" = FALSE WHERE \"userId\" = ?", {idle});
  // Raises the epoch, which marks the profiles held by existing sessions as out of date; the next
  // request of each has to load the user again.
  auth::permissionepoch::Bump();
  // The stale sessions reload their profiles: both are signed out.
  EXPECT_EQ(errorOf(me(idleToken)), "401 invalid session");
  EXPECT_EQ(errorOf(me(goneToken)), "401 invalid session");
  // The repeated request shows that the session is gone for good and not just refused once.
  EXPECT_EQ(errorOf(me(idleToken)), "401 invalid session");
}

// A profile that cannot be read for a moment (the request's time is up, it
// was cut off) answers that request's error and keeps the session: one slow
// moment signs nobody out. The next request reads the profile again.
TEST_F(Login, AReloadThatFailsForATimeOutKeepsTheSession) {
  inst.addUser({.username = "busy", .password = "pw"});
  const std::string token = signIn("busy", "pw");
  // Builds the request by hand, because the context has to be chosen here: the router runs the
  // whole request under it, including the reload of the profile.
  const auto meWithin = [&](const core::Context& ctx) {
    http::Request req;
    req.method = "GET";
    // No router front end splits the target here, so path is filled in as well.
    req.target = req.path = "/api/v1/auth/me";
    req.headers.push_back({"Authorization", "Bearer " + token});
    req.remote_ip = "127.0.0.1";
    http::Response res;
    router->serve(req, res, ctx);
    return res.status_or_200();
  };
  const core::Context cancelled = core::Context::with_cancel(core::Context::background());
  // Cancelled before any request starts, so the outcome does not depend on timing.
  cancelled.cancel();
  // Both contexts have ended before they are used, one by a timeout of zero and one by
  // cancellation, and the two must be treated alike.
  const struct {
    const char* name;
    core::Context ctx;
  } cases[] = {
      {"deadline passed", core::Context::with_timeout(core::Context::background(), std::chrono::nanoseconds(0))},
      {"cancelled", cancelled},
  };
  for (const auto& c : cases) {
    // Bumped for each case: the second request of the previous case has brought the session up to
    // date, and without a new epoch there would be no reload to cut short.
    auth::permissionepoch::Bump();
    const int status = meWithin(c.ctx);
    // A server error and not a 401, which would tell the browser that its session has ended.
    EXPECT_GE(status, 500) << c.name;
    // Uses the same token without signing in again. The reload is still due, and under a normal
    // context it succeeds.
    auto again = me(token);
    EXPECT_EQ(again.status, 200) << c.name << ": " << again.res.body;
    EXPECT_EQ(again.json()["user"]["username"], "busy") << c.name;
  }
}

TEST_F(Login, IdentityKeyIsRequired) {
  // Added while the key is still set, since storing a user needs it.
  inst.addUser({.username = "sara", .password = "pw"});
  {
    core::env::ScopedSet noKey("QORVAN_USER_IDENTITY_KEY", std::nullopt);
    // The identity outlives a change of the environment, so it has to be dropped for the missing
    // key to take effect.
    auth::ResetUserIdentityForTest();
    EXPECT_EQ(errorOf(login(inst.loginBody("sara", "pw"))), "500 identityKeyRequired");
  }
  // Comes after the block has put the key back. Reset any earlier, the identity could again be
  // made without a key, and the sign-in below would fail.
  auth::ResetUserIdentityForTest();
  EXPECT_EQ(login(inst.loginBody("sara", "pw")).status, 200);
}
