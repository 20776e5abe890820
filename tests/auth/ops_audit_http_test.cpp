// The operational capabilities and the permission audit endpoints through
// the real route table, middleware and guards, on a real embedded
// installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "api/modules.hpp"
#include "auth/perm_fixture.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/policy_env.hpp"
#include "core/dsn.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

namespace {

// The complete set of keys the capabilities answer may hold. The first test compares it with the
// returned keys as a set, so a flag added to or dropped from the answer fails there until this
// list follows.
const std::vector<std::string> kFlags = {"canUsersManage",
                                         "canUsersView",
                                         "canPosSupervisor",
                                         "canFire",
                                         "canKds",
                                         "canService",
                                         "canSettle",
                                         "canPrint",
                                         "canReports",
                                         "canFloor",
                                         "canOpsSettings",
                                         "canDeliveryView",
                                         "canDeliveryAssign",
                                         "canDeliveryTransition",
                                         "canDispense",
                                         "canReceptionPay",
                                         "canReceptionDelete",
                                         "canReceptionCancel",
                                         "canReceptionExamOpen",
                                         "canDatabaseBackup",
                                         "canDatabaseRestore"};

// Copies the catalogue's tokens into owned strings and keeps their order. The order matters
// because the answer's token list is compared as a vector, not as a set.
std::vector<std::string> catalogTokens() {
  std::vector<std::string> out;
  for (auto t : auth::opsPermissionCatalogTokens()) out.emplace_back(t);
  return out;
}

// Requests go through the real router while the tests plant rows and sessions directly. Member
// order carries the lifetimes: the environment comes before the app, the installation takes a
// reference to the app, and the router is built last, in SetUp. Destruction runs the other way, so
// the router goes before the app it was built on.
class OpsAuditHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The marks outlive a single fixture, so they are cleared at both ends. Each test then starts
    // with the catalogue upkeep still to be done, whichever test ran before it in the process.
    auth::testing::resetOpsPermissionCatalogMarks();
    router = api::NewRouter(app, false, api::serverModules());
  }
  void TearDown() override { auth::testing::resetOpsPermissionCatalogMarks(); }

  // A session holding exactly this profile, on the installation's database
  // unless another address is given.
  std::string sessionFor(session::UserInfo u, std::string dsn = {}) {
    // A profile without an ID gets 9001, 9002 and so on. The ID must be settled before the name,
    // which is built from it. The profile is taken by value, so the caller's copy stays unnumbered
    // and can be used for another session.
    if (u.ID == 0) u.ID = 9000 + static_cast<int64_t>(++made);
    if (u.Username.empty()) u.Username = "user" + std::to_string(u.ID);
    // Bypasses sign-in: the session holds the given profile as it stands, with no user row behind
    // it, and is stamped with the epoch current at this moment.
    return app.sessions
        .Create(u, std::chrono::nanoseconds(0), dsn.empty() ? inst.mainDSN() : dsn, "", "embedded", "web", "",
                auth::permissionepoch::Current())
        ->Token;
  }
  ts::Reply call(const std::string& method, const std::string& path, const std::string& token) {
    return ts::serve(*router, method, "/api/v1" + path, token);
  }
  // Reads the first column of the first row without checking that there is one, so the statement
  // has to return a row, as COUNT(*) does.
  int64_t count(const std::string& sql, db::Params p = {}) {
    return inst.db()->query_row(inst.ctx(), sql, p)->get_int64(0);
  }
  // Stores a profile's text and its token rows separately. The two may disagree, which the storage
  // repair rounds rely on. With no tokens, no sync is run.
  int64_t profile(const std::string& txt, const std::vector<std::string>& tokens) {
    const int64_t id =
        inst.insertID("INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) RETURNING \"userPermissionId\"",
                      {txt});
    if (!tokens.empty()) {
      auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), id, tokens, std::nullopt);
    }
    return id;
  }
  // Returns the newest audit line, or a null value when the trail is empty. Call it right after
  // the action under test, since a later audited action would take the first place.
  json lastAudit(const std::string& token) {
    auto items = call("GET", "/ops/user-admin-audit?sortDir=desc", token).json()["items"];
    return items.empty() ? json() : items[0];
  }

  auth::testing::PolicyEnv env{{{"QORVAN_ROUTE_POLICY_MODE", "off"}}};
  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  int made = 0;
};

// Runs one request per case and checks flags, tokens and the bypass counter together. The role
// text alone opens nothing by default; with the bypass switch on it opens everything, and the uses
// are counted.
TEST_F(OpsAuditHttp, CapabilitiesFollowTheSessionProfile) {
  const std::vector<std::string> all = catalogTokens();
  const std::vector<std::string> opsFive = {"ops.fire", "ops.kds", "ops.print", "ops.service", "ops.settings"};
  auto userWith = [](std::vector<std::string> tokens, bool full = false, std::string role = {}) {
    session::UserInfo u;
    u.Tokens = std::move(tokens);
    u.FullAccess = full;
    u.Role = std::move(role);
    return u;
  };
  const std::string adminRole = "مسؤول النظام";
  // The flags are exact: those not named must come back false. For "ops.* strict", 6 of the 21 are
  // true and the other 15 are checked as false. Tokens are compared in order.
  struct Case {
    const char* name;
    session::UserInfo user;
    auth::testing::EnvValues env;
    std::set<std::string> flags;  // the true ones; "*" for all
    std::vector<std::string> tokens;
    uint64_t bypassUses;
  } cases[] = {
      {"full access", userWith({}, true), {}, {"*"}, all, 0},
      {"ops.* strict",
       userWith({"ops.*"}),
       {},
       {"canFire", "canKds", "canService", "canPrint", "canOpsSettings", "canPosSupervisor"},
       opsFive,
       0},
      {"ops.* legacy", userWith({"ops.*"}), {{"QORVAN_STRICT_TOKEN_MATCH", "off"}}, {"*"}, all, 0},
      {"admin word, default", userWith({}, false, adminRole), {}, {}, {}, 0},
      {"admin word, bypass", userWith({}, false, adminRole), {{"QORVAN_ALLOW_ROLE_NAME_BYPASS", "yes"}}, {"*"}, all, 72},
      // The delivery aliases: assign also grants view and transition.
      {"delivery.assign",
       userWith({"delivery.assign"}),
       {},
       {"canDeliveryAssign", "canDeliveryView", "canDeliveryTransition"},
       {"delivery.view", "delivery.assign", "delivery.transition"},
       0},
  };
  for (const auto& c : cases) {
    // The case's switches; the route policy stays off.
    auth::testing::EnvValues values = c.env;
    values.push_back({"QORVAN_ROUTE_POLICY_MODE", "off"});
    // Lives until the end of the iteration, so the session's creation, the request and the counter
    // reads all happen under the case's switches.
    auth::testing::PolicyEnv caseEnv(values);
    const std::string token = sessionFor(c.user);
    // The counter keeps growing from case to case, so only the difference over this request is
    // compared.
    const uint64_t before = auth::NameBypassUsed();
    auto r = call("GET", "/ops/capabilities", token);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    const json j = r.json();
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["branchId"], 0) << c.name;
    std::vector<std::string> keys;
    for (auto& [k, v] : j["capabilities"].items()) keys.push_back(k);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), std::set<std::string>(kFlags.begin(), kFlags.end()));
    for (const auto& f : kFlags) {
      EXPECT_EQ(j["capabilities"][f].get<bool>(), c.flags.count("*") > 0 || c.flags.count(f) > 0) << c.name << " " << f;
    }
    EXPECT_EQ(j["tokens"].get<std::vector<std::string>>(), c.tokens) << c.name;
    // The number in the answer must already include the uses made by this same request. The direct
    // read below must give the same difference, so nothing may be counted after the answer took
    // its number.
    EXPECT_EQ(j["permissionEnforcement"]["nameBypassUsed"].get<uint64_t>() - before, c.bypassUses) << c.name;
    EXPECT_EQ(auth::NameBypassUsed() - before, c.bypassUses) << c.name;
  }
}

// The first request on a fresh database does the upkeep, and the second shows it is not repeated.
// The branch number is taken from the session in both.
TEST_F(OpsAuditHttp, CapabilitiesBranchAndTheCatalogUpkeep) {
  // Firebird keeps the case of quoted names, so the system table is searched with the exact
  // spelling. This check must precede any request, because the rest of the test relies on an
  // untouched database.
  ASSERT_EQ(count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'userPermissionToken'"), 0)
      << "a fresh database";
  session::UserInfo inBranch;
  inBranch.BranchID = 3;
  session::UserInfo zeroBranch;
  zeroBranch.BranchID = 0;
  auto r = call("GET", "/ops/capabilities", sessionFor(inBranch));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["branchId"], 3);
  {
    // After the first success the upkeep reads nothing.
    auth::testing::StatementCount sent;
    // The session is created inside the counted scope too, so neither that nor the request may
    // send a statement.
    EXPECT_EQ(call("GET", "/ops/capabilities", sessionFor(zeroBranch)).json()["branchId"], 0);
    EXPECT_EQ(sent.total(), 0u);
  }
  // IS DISTINCT FROM TRUE also counts rows whose deleted flag is NULL; a comparison with FALSE
  // would leave them out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\" WHERE \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE"),
            61);
  // With an empty token the answer is 401, unlike the 403 given to a signed-in user who lacks the
  // right.
  EXPECT_EQ(call("GET", "/ops/capabilities", "").status, 401);
}

// The ops.settings token opens both reads but none of the three repairs, and ops.fire does not
// open even the report.
TEST_F(OpsAuditHttp, GuardsAndThePreviewWithoutADatabase) {
  session::UserInfo ops;
  ops.Tokens = {"ops.settings"};
  const std::string token = sessionFor(ops);
  EXPECT_EQ(call("GET", "/ops/permission-audit", token).status, 200);
  EXPECT_EQ(call("GET", "/ops/permission-audit/enforcement-preview", token).status, 200);
  for (const char* path : {"/ops/permission-audit/reconcile", "/ops/permission-audit/repair-dual-read",
                           "/ops/permission-audit/menu-align"}) {
    EXPECT_EQ(ts::statusAndMessage(call("POST", path, token)), "403 forbiddenOperation") << path;
  }
  session::UserInfo clerk;
  clerk.Tokens = {"ops.fire"};
  EXPECT_EQ(ts::statusAndMessage(call("GET", "/ops/permission-audit", sessionFor(clerk))), "403 forbiddenOperation");

  // A session whose database cannot be opened: the preview still answers,
  // the others answer the opener's refusal and nothing more.
  auto creds = core::firebird::DefaultCredentials();
  // The path lies under a directory named after the main file plus ".missing", which the test
  // never creates, so opening it fails. Credentials and address form are the usual ones, leaving
  // the path as the cause.
  const std::string gone = core::firebird::CanonicalDSN(creds.User, creds.Password, "127.0.0.1:3050",
                                                        inst.install().main_path() + ".missing/none.fdb");
  // Creating the session succeeds with this address; the failure shows only when a request needs
  // the database.
  const std::string lost = sessionFor(ops, gone);
  auto p = call("GET", "/ops/permission-audit/enforcement-preview", lost);
  ASSERT_EQ(p.status, 200) << p.res.body;
  const json j = p.json();
  EXPECT_EQ(j["status"], "ok");
  EXPECT_TRUE(j["snapshot"].contains("wouldDenyByToken"));
  EXPECT_EQ(j["snapshot"]["enforceWaves"].size(), 11u);
  EXPECT_TRUE(j["permissionEnforcement"].contains("nameBypassUsed"));
  for (const char* path : {"/ops/capabilities", "/ops/permission-audit"}) {
    auto r = call("GET", path, lost);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.json()["status"], "error") << path;
    // A failed answer must not carry a flag list that a client could take for real rights.
    EXPECT_FALSE(r.json().contains("capabilities")) << path;
  }
}

// Each repair answers its counts and a fresh report, raises the epoch (the
// other sessions reload their profiles) and leaves its line in the trail.
TEST_F(OpsAuditHttp, RepairsRaiseTheEpochAndAudit) {
  const int64_t owners = ts::prepareOwnersRole(inst);
  inst.addUser({.username = "root", .password = "root-pw", .roleID = owners});
  // The clerk is a stored user with a stored profile and a real sign-in, because the test changes
  // the profile's rows and expects the live session to pick them up.
  const int64_t desk = profile("Desk", {"ops.fire"});
  inst.addUser({.username = "desk", .password = "desk-pw", .permissionID = desk});
  const std::string admin = ts::signInThrough(*router, inst, "root", "root-pw");
  const std::string clerk = ts::signInThrough(*router, inst, "desk", "desk-pw");
  int64_t edited = 0;

  // The keys must be present in the answer, and a first key of "repair" also selects the storage
  // check below. The last two rows are the same call, so the second run can show that nothing is
  // left to repair.
  struct Case {
    const char* path;
    const char* action;
    std::vector<std::string> keys;
  } cases[] = {
      {"/ops/permission-audit/reconcile", "permissionReconcile", {"menuPresetRoles", "menuParityRoleTokens"}},
      {"/ops/permission-audit/menu-align", "permissionMenuAlign", {"menuPresetRoles", "menuParityRoleTokens"}},
      {"/ops/permission-audit/repair-dual-read", "permissionTokenStorageRepair", {"repair"}},
      {"/ops/permission-audit/repair-dual-read", "permissionTokenStorageRepair", {"repair"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    ++round;
    // Rows edited away from a token-list text, for the first storage repair.
    if (round == 3) edited = profile("ops.kds,ops.print", {"ops.kds"});
    // Read before the repair, through the clerk's own session, to have a value that the later
    // header must differ from.
    const std::string epochBefore = call("GET", "/auth/me", clerk).header("X-Permissions-Epoch");
    // A change the clerk's session only sees once it reloads.
    auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), desk,
                                            {round % 2 ? "ops.kds" : "ops.fire"}, std::nullopt);
    auto r = call("POST", c.path, admin);
    ASSERT_EQ(r.status, 200) << c.path << " " << r.res.body;
    const json j = r.json();
    EXPECT_EQ(j["status"], "ok");
    EXPECT_TRUE(j["report"].is_object()) << c.path;
    for (const auto& k : c.keys) EXPECT_TRUE(j.contains(k)) << c.path << " " << k;
    // The desk profile starts with ops.fire and flips each round: ops.kds in 1 and 3, ops.fire in
    // 2 and 4. The expected canKds is therefore true, false, true, false, and a session still
    // holding its old profile fails in every round.
    auto caps = call("GET", "/ops/capabilities", clerk);
    EXPECT_NE(caps.header("X-Permissions-Epoch"), epochBefore) << c.path;
    EXPECT_EQ(caps.json()["capabilities"]["canKds"], round % 2 == 1) << c.path << ": the profile was reloaded";
    const json line = lastAudit(admin);
    EXPECT_EQ(line["action"], c.action);
    EXPECT_EQ(line["targetId"], 0);
    if (c.keys[0] == "repair") {
      const json& s = j["repair"];
      // Built from the answer's own counts, so the trail and the answer must agree. Round 3 gives
      // "backfilled=0 dualResynced=1 roleDriftResynced=0 menuParityRoles=0".
      const std::string detail = "backfilled=" + s["backfilledMissingRows"].dump() +
                                 " dualResynced=" + s["dualReadResynced"].dump() +
                                 " roleDriftResynced=" + s["roleDriftResynced"].dump() +
                                 " menuParityRoles=" + s["menuParityRoleTokens"].dump();
      EXPECT_EQ(line["detail"], detail);
      // The first run puts the edited rows back; the second finds nothing.
      EXPECT_EQ(s, round == 3 ? json({{"backfilledMissingRows", 0},
                                      {"dualReadResynced", 1},
                                      {"roleDriftResynced", 0},
                                      {"menuParityRoleTokens", 0}})
                              : json({{"backfilledMissingRows", 0},
                                      {"dualReadResynced", 0},
                                      {"roleDriftResynced", 0},
                                      {"menuParityRoleTokens", 0}}))
          << round;
    } else if (std::string(c.action) == "permissionReconcile") {
      EXPECT_EQ(line["detail"], "menuParityRoles=" + j["menuParityRoleTokens"].dump() +
                                    " menuPresetRoles=" + j["menuPresetRoles"].dump());
    } else {
      // Same two counts as for the reconcile action, but in the opposite order; the text is
      // compared whole, so the order is part of the check.
      EXPECT_EQ(line["detail"], "menuPresetRoles=" + j["menuPresetRoles"].dump() +
                                    " menuParityRoles=" + j["menuParityRoleTokens"].dump());
    }
  }
  // The profile was planted with the text "ops.kds,ops.print" and only the ops.kds row. Both rows
  // are there after the repair, and since this is read after round 4, the second run has kept
  // them.
  EXPECT_EQ(auth::loadPermissionTokenRows(inst.ctx(), inst.db(), edited),
            (std::vector<std::string>{"ops.kds", "ops.print"}));
}

}  // namespace
