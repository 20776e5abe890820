// Role menus and role-to-profile links through the real route table,
// middleware and guards, signed in to a real embedded installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "api/modules.hpp"
#include "auth/permission_profiles.hpp"
#include "auth/permission_store.hpp"
#include "auth/user_admin.hpp"
#include "auth/user_identity.hpp"
#include "db/schema.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

namespace {

using ts::statusAndMessage;

// A full-access administrator, an actor holding only "ops.settings", and a
// clerk without a role of his own menus.
class RoleMenusLinksHttp : public ::testing::Test {
 protected:
  // The order matters: roles and profiles come first because users refer to their ids, and signing
  // in comes last because it needs both the router and the stored users.
  void SetUp() override {
    router = api::NewRouter(app, false, api::serverModules());
    // This role carries the full-access flag, from which the administrator's unrestricted menus
    // follow.
    owners = ts::prepareOwnersRole(inst);
    clerk = insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Clerk') RETURNING \"userRoleId\"");
    // The only source of tokens for the "ops" user, since the clerk role is given none.
    opsProfile = profile("Ops desk", {"ops.settings"});
    adminID = inst.addUser({.username = "root", .password = "root-pw", .roleID = owners});
    opsID = inst.addUser({.username = "ops", .password = "ops-pw", .roleID = clerk, .permissionID = opsProfile});
    // Has neither role nor profile, which is what the menu test needs for an answer with a null
    // role id.
    loneID = inst.addUser({.username = "lone", .password = "lone-pw"});
    admin = signIn("root", "root-pw");
    ops = signIn("ops", "ops-pw");
    lone = signIn("lone", "lone-pw");
  }

  // The statement must end in a RETURNING clause for the id, as the ones in this fixture do.
  int64_t insert(const std::string& sql, db::Params params = {}) { return inst.insertID(sql, std::move(params)); }
  // Commits its own transaction, so that the requests made afterwards see the change.
  void exec(const std::string& sql, db::Params params = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    tx.exec(inst.ctx(), sql, std::move(params));
    tx.commit();
  }
  // Inserts the profile row first because the token rows hang on its id. It writes to the database
  // directly, so a test can create a profile whose tokens an actor would not be allowed to hand
  // out.
  int64_t profile(const std::string& txt, const std::vector<std::string>& tokens) {
    const int64_t id = insert(
        "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) RETURNING "
        "\"userPermissionId\"",
        {txt});
    auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), id, tokens, std::nullopt);
    return id;
  }
  // The new role has no tokens, no menus and no full-access flag until a test adds them.
  int64_t role(const std::string& txt) {
    return insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES (?) RETURNING \"userRoleId\"", {txt});
  }
  // Goes past the routes and their grant check, so any starting state can be set up.
  void roleTokens(int64_t roleID, const std::vector<std::string>& tokens) {
    auth::syncRoleTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), roleID, tokens, std::nullopt);
  }
  // Reads the stored rows instead of a reply, so tests can tell what was really written.
  std::vector<std::string> roleTokenRows(int64_t roleID) {
    return auth::loadRoleTokenRows(inst.ctx(), inst.db(), roleID);
  }

  std::string signIn(const std::string& user, const std::string& password) {
    return ts::signInThrough(*router, inst, user, password);
  }
  // Sends the body unchanged, which lets the refusal cases pass broken JSON.
  ts::Reply call(const std::string& method, const std::string& path, const std::string& token,
                 const std::string& body = "") {
    return ts::serve(*router, method, "/api/v1" + path, token, body);
  }
  // A string literal would convert equally well to either overload and be ambiguous, so raw bodies
  // are passed as std::string.
  ts::Reply call(const std::string& method, const std::string& path, const std::string& token, const json& body) {
    return call(method, path, token, body.dump());
  }
  // Fetches the newest entry through the audit route, always as the administrator. With no entries
  // it returns a null value, so a comparison on it fails instead of reading past an empty array.
  json lastAudit() {
    auto items = call("GET", "/ops/user-admin-audit?sortDir=desc", admin).json()["items"];
    return items.empty() ? json() : items[0];
  }

  // Declaration order matters here: the installation is built on the app, and the router, declared
  // after both, is destroyed before them.
  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  int64_t owners = 0, clerk = 0, opsProfile = 0, adminID = 0, opsID = 0, loneID = 0;
  std::string admin, ops, lone;
};

TEST_F(RoleMenusLinksHttp, RefusalsComeBeforeTheDatabase) {
  struct Case {
    // The last field holds status and message in one string, as statusAndMessage gives them. The
    // id 99999999999 is above 2147483647, the largest 32-bit integer, and is refused in the same
    // way as 0 and "x".
    std::string method, path, body, want;
  } cases[] = {
      {"GET", "/role-menu-permissions?roleId=abc", "", "400 roleIdRequired"},
      {"GET", "/role-menu-permissions?roleId=0", "", "400 roleIdRequired"},
      {"GET", "/role-menu-permissions", "", "400 roleIdRequired"},
      {"PUT", "/role-menu-permissions/0", R"({"menuIds":[]})", "400 invalidId"},
      {"PUT", "/role-menu-permissions/x", R"({"menuIds":[]})", "400 invalidId"},
      {"PUT", "/role-menu-permissions/99999999999", R"({"menuIds":[]})", "400 invalidId"},
      {"PUT", "/role-menu-permissions/5", "{broken", "400 invalidBody"},
      {"PUT", "/role-menu-permissions/5", R"({"menuIds":"sales-pos"})", "400 invalidBody"},
      {"PUT", "/role-menu-permissions/5", R"({"menuIds":[1]})", "400 invalidBody"},
      {"GET", "/role-permission-links/0", "", "400 invalidId"},
      {"PUT", "/role-permission-links/-3", R"({"permissionId":1})", "400 invalidId"},
      {"PUT", "/role-permission-links/3", "[", "400 invalidBody"},
      {"PUT", "/role-permission-links/3", R"({"permissionId":"one"})", "400 invalidBody"},
      {"PUT", "/role-permission-links/3", R"({"applyToUsersWithoutDirectPermission":1})", "400 invalidBody"},
      // the guards: reads need "users.manage", writes that or "ops.settings"
      {"GET", "/role-menu-permissions?roleId=5", "", "403 forbiddenOperation"},
      {"GET", "/role-permission-links", "", "403 forbiddenOperation"},
  };
  for (const auto& c : cases) {
    // The expected status also picks the actor: 403 rows are sent as "ops", who lacks
    // "users.manage", and 400 rows as the administrator, so that no guard hides the validation
    // error.
    auto r = call(c.method, c.path, c.want.rfind("403", 0) == 0 ? ops : admin, c.body);
    EXPECT_EQ(statusAndMessage(r), c.want) << c.method << " " << c.path << " " << r.res.body;
  }
  // After all these requests the menu table is still absent, so none of them got as far as
  // preparing it.
  EXPECT_FALSE(db::tableExists(inst.ctx(), inst.db(), "roleMenuPermission"));
}

TEST_F(RoleMenusLinksHttp, MenuPutKeepsEachTrimmedFormOnceAndAudits) {
  // Of the four entries two remain: " sales-pos" trims to the second entry and merges with it, the
  // blank one is dropped, and "Sales-pos" stays apart because case counts. The reply is sorted,
  // with the capital letter first.
  auto r =
      call("PUT", "/role-menu-permissions/5", admin, json{{"menuIds", {" sales-pos", "sales-pos", "", "Sales-pos"}}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json(),
            json::parse(R"({"status":"ok","roleId":5,"unrestricted":false,"menuIds":["Sales-pos","sales-pos"]})"));
  auto audit = lastAudit();
  EXPECT_EQ(audit["action"], "roleMenuMatrix");
  EXPECT_EQ(audit["targetId"], 5);
  // Counts what was kept, 2, not the four entries sent.
  EXPECT_EQ(audit["detail"], "menus=2 unrestricted=false");
  // Blanks around the id in the query are accepted.
  EXPECT_EQ(call("GET", "/role-menu-permissions?roleId= 5 ", admin).json()["menuIds"], json({"Sales-pos", "sales-pos"}));

  // An empty list removes the rows but does not lift the restriction: the role ends with no menus,
  // not with all of them.
  r = call("PUT", "/role-menu-permissions/5", admin, json{{"menuIds", json::array()}});
  EXPECT_EQ(r.json(), json::parse(R"({"status":"ok","roleId":5,"unrestricted":false,"menuIds":[]})"));
  EXPECT_EQ(lastAudit()["detail"], "menus=0 unrestricted=false");
  // No key is an empty list; a role without rows is unrestricted only by
  // its full-access flag.
  EXPECT_EQ(call("PUT", "/role-menu-permissions/5", admin, std::string("{}")).json()["unrestricted"], false);
  EXPECT_EQ(call("GET", "/role-menu-permissions?roleId=777", admin).json(),
            json::parse(R"({"status":"ok","roleId":777,"unrestricted":false,"menuIds":[]})"));
}

TEST_F(RoleMenusLinksHttp, AllowedMenusFollowTheRoleInTheDatabase) {
  // A user without any role is not restricted at all, unlike a role without rows.
  EXPECT_EQ(call("GET", "/me/allowed-menus", lone).json(),
            json::parse(R"({"status":"ok","roleId":null,"unrestricted":true,"menuIds":[]})"));
  const int64_t cashier = role("Cashier");
  // The two roles get different menus, so the answer shows which role was used.
  ASSERT_EQ(call("PUT", "/role-menu-permissions/" + std::to_string(clerk), admin, json{{"menuIds", {"sales-pos"}}}).status,
            200);
  ASSERT_EQ(call("PUT", "/role-menu-permissions/" + std::to_string(cashier), admin,
                 json{{"menuIds", {"item-list", "customer-list"}}})
                .status,
            200);
  auto mine = call("GET", "/me/allowed-menus", ops).json();
  EXPECT_EQ(mine["roleId"], clerk);
  EXPECT_EQ(mine["menuIds"], json({"sales-pos"}));
  // Changes the role behind the back of the existing sign-in. The next call uses the same session
  // token and must already show the new role, so the menus cannot depend on a role remembered at
  // sign-in.
  exec("UPDATE \"user\" SET \"userRoleId\" = ? WHERE \"userId\" = ?", {cashier, opsID});
  mine = call("GET", "/me/allowed-menus", ops).json();
  EXPECT_EQ(mine["roleId"], cashier);
  EXPECT_EQ(mine["unrestricted"], false);
  // Sorted by name, not in the order in which they were sent.
  EXPECT_EQ(mine["menuIds"], json({"customer-list", "item-list"}));
  // The full-access administrator's role has no rows: unrestricted.
  EXPECT_EQ(call("GET", "/me/allowed-menus", admin).json()["unrestricted"], true);

  auto summary = call("GET", "/role-menu-permissions/summary", admin).json()["items"];
  // The fixture's two roles and the cashier; roles without menu rows are listed too.
  ASSERT_EQ(summary.size(), 3u);
  std::vector<int64_t> ids;
  for (const auto& it : summary) ids.push_back(it["roleId"]);
  EXPECT_EQ(ids, (std::vector<int64_t>{owners, clerk, cashier}));
  EXPECT_EQ(summary[0], json({{"roleId", owners},
                              {"roleTxt", "Owners"},
                              {"roleFullAccess", true},
                              {"unrestricted", true},
                              {"menuCount", 0}}));
  EXPECT_EQ(summary[2]["menuCount"], 2);
  EXPECT_EQ(summary[2]["unrestricted"], false);
}

// The role's matrix and its user's own menus say the same: unrestricted by
// the full-access flag alone, with rows or without.
TEST_F(RoleMenusLinksHttp, TheMatrixAndTheUsersMenusFollowTheFullAccessFlag) {
  // Each row names a role and the session token of a user who has it, so the role's matrix and
  // that user's own menus can be compared.
  const struct {
    const char* name;
    int64_t roleID;
    std::string token;
    std::vector<std::string> menus;
    bool want;
  } cases[] = {
      {"no rows, no flag", clerk, ops, {}, false},
      {"rows, no flag", clerk, ops, {"sales-pos"}, false},
      {"no rows, the flag", owners, admin, {}, true},
      {"rows, the flag", owners, admin, {"item-list"}, true},
  };
  for (const auto& c : cases) {
    const std::string path = "/role-menu-permissions/" + std::to_string(c.roleID);
    // Always sends a list, even an empty one, so a case does not depend on rows left by the one
    // before.
    auto put = call("PUT", path, admin, json{{"menuIds", c.menus}});
    ASSERT_EQ(put.status, 200) << c.name << ": " << put.res.body;
    EXPECT_EQ(put.json()["unrestricted"], c.want) << c.name;
    // The matrix read and the user's own view must repeat what the PUT reply said.
    EXPECT_EQ(call("GET", "/role-menu-permissions?roleId=" + std::to_string(c.roleID), admin).json()["unrestricted"],
              c.want)
        << c.name;
    EXPECT_EQ(call("GET", "/me/allowed-menus", c.token).json()["unrestricted"], c.want) << c.name;
    for (const auto& it : call("GET", "/role-menu-permissions/summary", admin).json()["items"]) {
      if (it["roleId"] == c.roleID) {
        EXPECT_EQ(it["unrestricted"], c.want) << c.name;
      }
    }
  }
}

TEST_F(RoleMenusLinksHttp, MenusThatBringTokensPassTheGrantCheck) {
  const int64_t ward = role("Ward");
  const int64_t nurses = role("Nurses");
  // Stored with capitals on purpose: the check below must still see the role as holding the token
  // that the hospital menu brings.
  roleTokens(nurses, {"Hospital.Admit"});
  // Gives the role one menu, so a refused PUT has something it could wrongly change.
  ASSERT_EQ(call("PUT", "/role-menu-permissions/" + std::to_string(ward), admin, json{{"menuIds", {"sales-pos"}}}).status,
            200);
  // All rows run as "ops", who holds only "ops.settings". A menu passes if the tokens it brings
  // are already held by the role or by the actor. One menu that fails refuses the whole list, even
  // next to the harmless "sales-pos".
  struct Case {
    int64_t roleID;
    std::vector<std::string> menus;
    std::string want;
  } cases[] = {
      {ward, {"hospital-advanced"}, "403 forbiddenOperation"},
      {ward, {"sales-pos", "permissions-hub", "admissions"}, "403 forbiddenOperation"},
      {nurses, {"hospital-advanced"}, "200 "},         // the role holds it already
      {ward, {"kitchen-setup", "item-list"}, "200 "},  // "ops.settings", which the actor holds
      {ward, {"not-a-leaf"}, "200 "},
  };
  for (const auto& c : cases) {
    const std::string path = "/role-menu-permissions/" + std::to_string(c.roleID);
    // Read as the administrator because "ops" may write menus but not read them. It is read again
    // for each case, since accepted cases change the matrix.
    const json before = call("GET", "/role-menu-permissions?roleId=" + std::to_string(c.roleID), admin).json();
    auto r = call("PUT", path, ops, json{{"menuIds", c.menus}});
    EXPECT_EQ(statusAndMessage(r), c.want) << path << " " << json(c.menus).dump();
    if (r.status != 200) {
      // A refusal must leave the matrix exactly as it was, with no part of the list stored.
      EXPECT_EQ(call("GET", "/role-menu-permissions?roleId=" + std::to_string(c.roleID), admin).json(), before);
    }
  }
  // A full-access actor may give any menu.
  EXPECT_EQ(call("PUT", "/role-menu-permissions/" + std::to_string(ward), admin,
                 json{{"menuIds", {"hospital-advanced"}}})
                .status,
            200);
}

TEST_F(RoleMenusLinksHttp, LinkPutReplacesTheRoleTokensAndClearRetiresThem) {
  const int64_t desk = role("Desk");
  // Gives the role a token outside the new profile, so that replacing can be told from merging.
  roleTokens(desk, {"old.token"});
  const int64_t kitchen = profile("Kitchen", {"ops.fire", "ops.kds"});
  const std::string path = "/role-permission-links/" + std::to_string(desk);
  auto r = call("PUT", path, admin, json{{"permissionId", kitchen}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json(), json({{"status", "ok"},
                            {"roleId", desk},
                            {"permissionId", kitchen},
                            {"roleTxt", "Desk"},
                            {"permissionTxt", "Kitchen"},
                            {"permissionTokens", {"ops.fire", "ops.kds"}}}));
  // "old.token" is gone: linking makes the role's tokens equal to the profile's.
  EXPECT_EQ(roleTokenRows(desk), (std::vector<std::string>{"ops.fire", "ops.kds"}));
  // Reading the link gives the same object as the PUT that set it.
  EXPECT_EQ(call("GET", path, admin).json(), r.json());
  EXPECT_EQ(lastAudit()["detail"], "permissionId=" + std::to_string(kitchen) + " code=- tokenCount=2 fullAccess=false");

  // An explicit null clears the link.
  r = call("PUT", path, admin, json{{"permissionId", nullptr}});
  EXPECT_EQ(r.json(), json({{"status", "ok"}, {"roleId", desk}, {"permissionId", nullptr}}));
  // The tokens go with the link; leaving them would let the role keep rights from a profile it no
  // longer has.
  EXPECT_TRUE(roleTokenRows(desk).empty());
  EXPECT_EQ(lastAudit()["detail"], "cleared");
  // The read after clearing carries two text fields that the PUT reply leaves out.
  EXPECT_EQ(
      call("GET", path, admin).json(),
      json({{"status", "ok"}, {"roleId", desk}, {"permissionId", nullptr}, {"roleTxt", ""}, {"permissionTxt", ""}}));

  // A role that does not exist still gets the link; a full-access profile says so.
  const int64_t all = profile("Everything", {"*"});
  // The key "fullAccess" appears because the profile holds "*"; the reply for the kitchen profile
  // above has no such key.
  r = call("PUT", "/role-permission-links/4242", admin, json{{"permissionId", all}});
  EXPECT_EQ(r.json()["roleTxt"], "");
  EXPECT_EQ(r.json()["fullAccess"], true);
}

TEST_F(RoleMenusLinksHttp, LinkGivesTheProfileOnlyToUsersWithoutOne) {
  const int64_t desk = role("Desk");
  const int64_t kitchen = profile("Kitchen", {"ops.fire"});
  // Three users share the role and differ only in their own profile: none, a real one, and a
  // stored 0.
  const int64_t bare = inst.addUser({.username = "bare", .password = "pw", .roleID = desk});
  const int64_t own = inst.addUser({.username = "own", .password = "pw", .roleID = desk, .permissionID = opsProfile});
  const int64_t zero = inst.addUser({.username = "zero", .password = "pw", .roleID = desk});
  // Written by hand to get a 0 instead of null. The two are not the same to the server: the 0
  // counts as a value of its own and must survive.
  exec("UPDATE \"user\" SET \"userPermissionId\" = 0 WHERE \"userId\" = ?", {zero});
  auto r = call("PUT", "/role-permission-links/" + std::to_string(desk), admin,
                json{{"permissionId", kitchen}, {"applyToUsersWithoutDirectPermission", true}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // Looks only for this part of the detail, so the rest of the text may change without breaking
  // the test.
  EXPECT_NE(lastAudit()["detail"].get<std::string>().find(" applyToRoleUsers=true"), std::string::npos);
  // Reads the column in a fresh read-only transaction and gives an optional, so null can be told
  // from 0.
  auto permOf = [&](int64_t user) {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_only());
    return tx.query_row(inst.ctx(), "SELECT \"userPermissionId\" FROM \"user\" WHERE \"userId\" = ?", {user})
        ->opt_int64("userPermissionId");
  };
  // Only the user whose column was null receives the profile.
  EXPECT_EQ(permOf(bare), kitchen);
  EXPECT_EQ(permOf(own), opsProfile);
  EXPECT_EQ(permOf(zero), 0);
}

TEST_F(RoleMenusLinksHttp, LinkRefusesWhatTheActorMayNotGrant) {
  const int64_t desk = role("Desk");
  roleTokens(desk, {"old.token"});
  const int64_t ward = profile("Ward", {"hospital.admit"});
  struct Case {
    // Points at one of the fixture's session tokens, so each row chooses who is asking.
    std::string* token;
    // Profile ids are held as JSON and go into the request body as they are.
    json permissionId;
    std::string want;
  } cases[] = {
      {&ops, ward, "403 forbiddenOperation"},
      {&ops, 999999, "403 forbiddenOperation"},
      {&admin, 999999, "403 forbiddenOperation"},
      {&ops, opsProfile, "200 "},
  };
  // The accepted row has to stay last, because it replaces the tokens that the refused rows are
  // checked against. An id with no profile gets the same 403 as a forbidden one, even for the
  // full-access administrator.
  for (const auto& c : cases) {
    auto r =
        call("PUT", "/role-permission-links/" + std::to_string(desk), *c.token, json{{"permissionId", c.permissionId}});
    EXPECT_EQ(statusAndMessage(r), c.want) << c.permissionId;
    if (r.status == 403) {
      // A refused link must not touch the role's tokens.
      EXPECT_EQ(roleTokenRows(desk), std::vector<std::string>{"old.token"});
    }
  }
}

TEST_F(RoleMenusLinksHttp, AFailedTokenStepKeepsTheOldLinkAndTokens) {
  const int64_t desk = role("Desk");
  const int64_t kitchen = profile("Kitchen", {"ops.fire"});
  // Two tokens, of which only "boom" will be rejected, so the failure can come when part of the
  // work is already done.
  const int64_t broken = profile("Broken", {"ops.kds", "boom"});
  const std::string path = "/role-permission-links/" + std::to_string(desk);
  // A working link has to exist first, otherwise there would be nothing to fall back to.
  ASSERT_EQ(call("PUT", path, admin, json{{"permissionId", kitchen}}).status, 200);
  // The rule sits on the role's token table, not on the profile's, so the profile above can hold
  // "boom" and only copying it to the role fails.
  exec("ALTER TABLE \"userRoleToken\" ADD CONSTRAINT \"CK_roleTokenNoBoom\" CHECK (\"userRoleTokenToken\" <> 'boom')");
  EXPECT_EQ(call("PUT", path, admin, json{{"permissionId", broken}}).status, 500);
  // Link and tokens must change together or not at all. If the link were saved on its own, this
  // would show the broken profile, and the check below could find "ops.kds" or no rows.
  EXPECT_EQ(call("GET", path, admin).json()["permissionId"], kitchen);
  EXPECT_EQ(roleTokenRows(desk), std::vector<std::string>{"ops.fire"});
}

TEST_F(RoleMenusLinksHttp, LinkListSortsSearchesAndBoundsAll) {
  const int64_t desk = role("Desk");
  const int64_t kitchen = profile("Kitchen", {"ops.fire"});
  // Only this role gets a link, so a search by profile name can find no other.
  ASSERT_EQ(call("PUT", "/role-permission-links/" + std::to_string(desk), admin, json{{"permissionId", kitchen}}).status,
            200);
  // The reply repeats the sort key as it was sent, "Role" included, while an unknown key such as
  // "name" falls back to "id". Searching ignores case and matches anywhere in the text, in the
  // role name ("lerk" finds Clerk) or in the linked profile's name ("KITCH" finds Desk).
  struct Case {
    std::string query, sortBy;
    std::vector<int64_t> roles;
  } cases[] = {
      {"", "id", {owners, clerk, desk}},
      {"?sortBy=Role", "Role", {clerk, desk, owners}},
      {"?sortBy=role&sortDir=desc", "role", {owners, desk, clerk}},
      {"?sortBy=name", "id", {owners, clerk, desk}},
      {"?search=KITCH", "id", {desk}},
      {"?search=lerk", "id", {clerk}},
  };
  for (const auto& c : cases) {
    auto j = call("GET", "/role-permission-links" + c.query, admin).json();
    EXPECT_EQ(j["sortBy"], c.sortBy) << c.query;
    std::vector<int64_t> got;
    for (const auto& it : j["items"]) got.push_back(it["roleId"]);
    EXPECT_EQ(got, c.roles) << c.query;
    EXPECT_EQ(j["totalCount"], c.roles.size()) << c.query;
  }
  // The listed item also carries the tokens of the linked profile.
  auto withLink = call("GET", "/role-permission-links?search=desk", admin).json()["items"][0];
  EXPECT_EQ(withLink["permissionTokens"], json({"ops.fire"}));
  // With all=true and no hits the page size is 1, not 0.
  auto none = call("GET", "/role-permission-links?search=nothing-here&all=true", admin).json();
  EXPECT_EQ(none["page"], 1);
  EXPECT_EQ(none["pageSize"], 1);
  EXPECT_TRUE(none["items"].empty());

  // Three roles exist already, so 9997 more bring the total to exactly 10000. The loop runs inside
  // the database as one statement, which saves thousands of separate inserts.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 9997) DO BEGIN "
      "INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('bulk'); i = i + 1; END END");
  // The limit itself still passes.
  EXPECT_EQ(call("GET", "/role-permission-links?all=true", admin).json()["totalCount"], 10000);
  // The 10001st role tips it over: the request is refused outright, not cut short.
  role("one more");
  EXPECT_EQ(statusAndMessage(call("GET", "/role-permission-links?all=true", admin)), "400 allTooLarge");
}

}  // namespace
