// Roles and permission profiles through the real route table, middleware and
// guards, with real users signed in to a real embedded installation: codes,
// delete blocks, the last full-access user, the epoch that reaches other
// sessions, and menu parity after a profile's tokens are copied to its roles.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "api/modules.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/permission_store.hpp"
#include "auth/token_lists.hpp"
#include "auth/txt_master_access.hpp"
#include "auth/user_admin.hpp"
#include "auth/user_identity.hpp"
#include "db/id_list.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

namespace {

using ts::statusAndMessage;

// Takes the token text of the first template coded "cashier" and parses it into a list. With no
// such template the list is empty, and the size check in the test that uses it stops there.
std::vector<std::string> cashierTokens() {
  for (const auto& t : auth::opsPermissionTemplates()) {
    if (t.code == "cashier") return auth::ParsePermissionTokens(t.tokens);
  }
  return {};
}

// A full-access administrator (the only one, by the role "Owners") and a
// desk clerk who holds the profile "Desk".
class RoleProfileHttp : public ::testing::Test {
 protected:
  // The order matters: signing in goes through the router, and the users refer to the ids of the
  // roles and the profile, so router, roles and profile come first and the two sign-ins last.
  void SetUp() override {
    router = api::NewRouter(app, false, api::serverModules());
    const auto& ctx = inst.ctx();
    owners = ts::prepareOwnersRole(inst);
    clerk = insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Clerk') RETURNING \"userRoleId\"");
    desk = insert(
        "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('Desk') RETURNING "
        "\"userPermissionId\"");
    // The clerk starts with ops.fire alone, so a later right to read users can come only from a
    // change to this profile.
    auth::syncPermissionTokenRowsFromTokens(ctx, db::Querier(inst.db()), desk, {"ops.fire"}, std::nullopt);
    inst.addUser({.username = "root", .password = "root-pw", .roleID = owners});
    inst.addUser({.username = "desk", .password = "desk-pw", .roleID = clerk, .permissionID = desk});
    admin = signIn("root", "root-pw");
    clerkSession = signIn("desk", "desk-pw");
  }

  int64_t insert(const std::string& sql) { return inst.insertID(sql); }
  std::string signIn(const std::string& user, const std::string& password) {
    return ts::signInThrough(*router, inst, user, password);
  }
  ts::Reply call(const std::string& method, const std::string& path, const std::string& token,
                 const json& body = nullptr) {
    // A null body is sent as an empty string. Dumping it would send the four letters "null"
    // instead.
    return ts::serve(*router, method, "/api/v1" + path, token, body.is_null() ? std::string() : body.dump());
  }
  // Newest first.
  json auditItems() { return call("GET", "/ops/user-admin-audit?all=true&sortDir=desc", admin).json()["items"]; }
  // Reads the list with the administrator's session and returns null when the id is not in it. A
  // reply without "items" gives null too, so a null result proves absence only while that session
  // may read the list.
  json listed(const std::string& slug, int64_t id) {
    const json list = call("GET", "/" + slug + "?all=true", admin).json();
    for (const auto& item : list.value("items", json::array())) {
      if (item["id"] == id) return item;
    }
    return nullptr;
  }

  // The app is declared before the installation built from it. Members are destroyed in reverse
  // order, so the router goes before both of them.
  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  int64_t owners = 0, clerk = 0, desk = 0;
  std::string admin, clerkSession;
};

TEST_F(RoleProfileHttp, TheCashierTemplatesTokensInAnyOrderGetItsCode) {
  std::vector<std::string> tokens = cashierTokens();
  // At least three tokens are needed, because the rotation below moves the start to begin() + 3.
  // Five tokens a b c d e become d e a b c.
  ASSERT_GT(tokens.size(), 2u);
  std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
  std::vector<std::string> rotated = tokens;
  std::rotate(rotated.begin(), rotated.begin() + 3, rotated.end());
  std::vector<std::string> spaced;
  // Each token gets two blanks in front and one behind, so the code is found only if the blanks
  // are not counted as part of a token.
  for (const auto& t : rotated) spaced.push_back("  " + t + " ");
  const std::vector<std::vector<std::string>> orders = {tokens, reversed, rotated, spaced};
  for (std::size_t i = 0; i < orders.size(); ++i) {
    auto r = call("POST", "/user-permissions", admin,
                  json{{"txt", "Till " + std::to_string(i)}, {"permissionTokens", orders[i]}});
    ASSERT_EQ(r.status, 201) << r.res.body;
    EXPECT_EQ(listed("user-permissions", r.json()["item"]["id"])["permissionCode"], "cashier") << json(orders[i]);
  }
  // An update recodes too.
  ASSERT_EQ(call("PUT", "/user-permissions/" + std::to_string(desk), admin,
                 json{{"txt", "Desk"}, {"permissionTokens", reversed}})
                .status,
            200);
  EXPECT_EQ(listed("user-permissions", desk)["permissionCode"], "cashier");
}

// The two profiles are each in use in one way only: "Desk" by a user, "Kitchen" by a role link.
// That shows either use is enough to block the delete.
TEST_F(RoleProfileHttp, AProfileInUseIsNotDeleted) {
  const int64_t linked =
      call("POST", "/user-permissions", admin, json{{"txt", "Kitchen"}, {"permissionTokens", {"ops.kds"}}})
          .json()["item"]["id"];
  const int64_t cooks = call("POST", "/user-roles", admin, json{{"txt", "Cooks"}}).json()["item"]["id"];
  ASSERT_EQ(call("PUT", "/role-permission-links/" + std::to_string(cooks), admin, json{{"permissionId", linked}}).status,
            200);
  struct Case {
    int64_t id;
    json usage;
  } cases[] = {
      {desk, {{"status", "ok"}, {"userCount", 1}, {"roleLinkCount", 0}}},
      {linked, {{"status", "ok"}, {"userCount", 0}, {"roleLinkCount", 1}}},
  };
  for (const auto& c : cases) {
    const std::string path = "/user-permissions/" + std::to_string(c.id);
    // The epoch and the audit count are taken before the DELETE and compared after it, since a
    // blocked delete must leave no audit entry and must not make other sessions reload their
    // rights.
    const uint64_t epoch = auth::permissionepoch::Current();
    const std::size_t audits = auditItems().size();
    auto r = call("DELETE", path, admin);
    EXPECT_EQ(statusAndMessage(r), "409 deleteBlocked") << path;
    EXPECT_EQ(call("GET", path + "/usage", admin).json(), c.usage) << path;
    EXPECT_FALSE(listed("user-permissions", c.id).is_null());
    EXPECT_EQ(auditItems().size(), audits);
    EXPECT_EQ(auth::permissionepoch::Current(), epoch);
  }
  // A role its users hold is deleted.
  EXPECT_EQ(call("DELETE", "/user-roles/" + std::to_string(clerk), admin).status, 200);
  // Index 0 is the newest entry because the audit list is asked for in descending order.
  EXPECT_EQ(auditItems()[0]["action"], "userRoleDelete");
}

TEST_F(RoleProfileHttp, TheOnlyFullAccessRoleOfTheOnlyFullAccessUserStays) {
  const uint64_t epoch = auth::permissionepoch::Current();
  const std::size_t audits = auditItems().size();
  EXPECT_EQ(statusAndMessage(call("DELETE", "/user-roles/" + std::to_string(owners), admin)), "403 forbiddenOperation");
  // Clearing the flag would leave nobody with full access just as deleting the role would, so it
  // must be refused in the same way.
  EXPECT_EQ(statusAndMessage(call("PUT", "/user-roles/" + std::to_string(owners), admin,
                                  json{{"txt", "Former owners"}, {"fullAccess", false}})),
            "403 forbiddenOperation");
  // The whole row is compared, name included: the refused update also carried "Former owners", and
  // no part of it may be stored.
  EXPECT_EQ(listed("user-roles", owners), (json{{"id", owners}, {"txt", "Owners"}, {"fullAccess", true}}));
  EXPECT_EQ(auditItems().size(), audits);
  EXPECT_EQ(auth::permissionepoch::Current(), epoch);
  EXPECT_EQ(call("GET", "/users", admin).status, 200);

  // With a second full-access user by another role the first role may go.
  auto created = call("POST", "/user-roles", admin, json{{"txt", "Chiefs"}, {"fullAccess", true}});
  ASSERT_EQ(created.status, 201) << created.res.body;
  const int64_t chiefs = created.json()["item"]["id"];
  // The second role gets a user before the first role is deleted, so one user with full access
  // remains at every step.
  inst.addUser({.username = "chief", .password = "chief-pw", .roleID = chiefs});
  EXPECT_EQ(call("DELETE", "/user-roles/" + std::to_string(owners), admin).status, 200);
  // The administrator's next request already lacks the role's rights.
  EXPECT_EQ(statusAndMessage(call("GET", "/user-roles", admin)), "403 forbiddenOperation");
  // The old session has just been refused this list, and listed() would turn a reply without items
  // into null. Only a session that may read the list can show that the role is really gone.
  admin = signIn("chief", "chief-pw");
  EXPECT_TRUE(listed("user-roles", owners).is_null());
}

TEST_F(RoleProfileHttp, AProfileWriteReachesOtherSessionsAtTheirNextRequest) {
  auto me = call("GET", "/auth/me", clerkSession);
  ASSERT_EQ(me.status, 200) << me.res.body;
  // The epoch header is kept so that the reply after the profile change can be compared with it.
  const std::string seen = me.header("X-Permissions-Epoch");
  EXPECT_EQ(me.json()["user"]["permissionTokens"], json({"ops.fire"}));
  EXPECT_EQ(statusAndMessage(call("GET", "/users", clerkSession)), "403 forbiddenOperation");

  ASSERT_EQ(call("PUT", "/user-permissions/" + std::to_string(desk), admin,
                 json{{"txt", "Desk"}, {"permissionTokens", {"ops.kds", "users.view"}}})
                .status,
            200);
  me = call("GET", "/auth/me", clerkSession);
  ASSERT_EQ(me.status, 200) << me.res.body;
  EXPECT_NE(me.header("X-Permissions-Epoch"), seen);
  EXPECT_EQ(me.header("X-Permissions-Epoch"), auth::permissionepoch::HeaderValue());
  // Two tokens were sent and three come back, because ops.kds brings restaurant.kds with it. The
  // array comparison also fixes their order.
  EXPECT_EQ(me.json()["user"]["permissionTokens"], json({"ops.kds", "restaurant.kds", "users.view"}));
  // The new right works without a new sign-in.
  EXPECT_EQ(call("GET", "/users", clerkSession).status, 200);
}

TEST_F(RoleProfileHttp, ARoleUpdateWithoutFullAccessKeepsTheFlagQuietly) {
  const std::string path = "/user-roles/" + std::to_string(owners);
  const uint64_t epoch = auth::permissionepoch::Current();
  const std::size_t audits = auditItems().size();
  // The body leaves out fullAccess. The new name must be stored while the flag stays true; reading
  // a missing flag as false would strip the only administrator of the role's rights.
  auto r = call("PUT", path, admin, json{{"txt", "Owners and partners"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json kept = {{"id", owners}, {"txt", "Owners and partners"}, {"fullAccess", true}};
  EXPECT_EQ(r.json()["item"], kept);
  EXPECT_EQ(listed("user-roles", owners), kept);
  EXPECT_EQ(auditItems().size(), audits);
  EXPECT_EQ(auth::permissionepoch::Current(), epoch);

  // Sending the flag, even unchanged, audits and raises the epoch.
  ASSERT_EQ(call("PUT", path, admin, json{{"txt", "Owners"}, {"fullAccess", true}}).status, 200);
  EXPECT_EQ(auditItems()[0]["action"], "userRoleUpdate");
  EXPECT_EQ(auditItems()[0]["detail"], "fullAccess=true");
  EXPECT_GT(auth::permissionepoch::Current(), epoch);
}

TEST_F(RoleProfileHttp, LinkedRolesKeepTheTokensTheirMenusNeed) {
  const int64_t reports = call("POST", "/user-roles", admin, json{{"txt", "Reports desk"}}).json()["item"]["id"];
  const std::string role = std::to_string(reports);
  ASSERT_EQ(call("PUT", "/role-permission-links/" + role, admin, json{{"permissionId", desk}}).status, 200);
  // This menu needs maintenance.reports.read, a token that the profile "Desk" does not hold.
  ASSERT_EQ(call("PUT", "/role-menu-permissions/" + role, admin, json{{"menuIds", {"maintenance-reports"}}}).status,
            200);

  ASSERT_EQ(call("PUT", "/user-permissions/" + std::to_string(desk), admin,
                 json{{"txt", "Desk"}, {"permissionTokens", {"ops.kds"}}})
                .status,
            200);
  // The profile update copies ops.kds and its companion restaurant.kds to the linked role. The
  // menu's own token must survive that copy, or the role would show a menu whose data it may not
  // read. The rows are read from the database directly, without a request.
  EXPECT_EQ(auth::loadRoleTokenRows(inst.ctx(), inst.db(), reports),
            (std::vector<std::string>{"ops.kds", "restaurant.kds", "maintenance.reports.read"}));
}

// Firebird takes the condition over more ids than one IN list holds.
TEST_F(RoleProfileHttp, TheIdListConditionRunsAsOneStatement) {
  std::vector<int64_t> ids;
  // The ids run from desk + 1000 down to desk - 2199, and i = 1000 gives the one that is expected
  // to exist. With at most 1500 ids in a list, 3200 ids need three lists.
  for (int64_t i = 0; i < 3200; ++i) ids.push_back(desk + 1000 - i);
  std::vector<db::Value> params;
  // The condition starts with AND, so the statement needs a WHERE term in front of it; 1 = 1 fills
  // that place without filtering anything.
  const std::string sql =
      "SELECT COUNT(*) FROM \"userPermission\" WHERE 1 = 1" + auth::idListCondition("userPermissionId", ids, params);
  EXPECT_EQ(inst.db()->query_row(inst.ctx(), sql, params)->get_int64(0), 1);
}

// The cases sit on the edges: 1500 ids still fit one list, 1501 open a second, and 3001 split into
// 1500, 1500 and 1.
TEST(ProfileIdListCondition, OneStatementOfInListsOfAtMostFifteenHundred) {
  struct Case {
    std::size_t ids;
    std::size_t lists;
  } cases[] = {{1, 1}, {1500, 1}, {1501, 2}, {3001, 3}};
  for (const auto& c : cases) {
    std::vector<int64_t> ids;
    for (std::size_t i = 0; i < c.ids; ++i) ids.push_back(static_cast<int64_t>(i) * 7 + 1);
    // A parameter already present shows that the function appends to the vector. Its values must
    // follow the earlier ones, because the question marks are bound by position.
    std::vector<db::Value> params{std::string("before")};
    const std::string cond = auth::idListCondition("userPermissionId", ids, params);
    std::size_t lists = 0, marks = 0;
    for (std::size_t at = cond.find("IN ("); at != std::string::npos; at = cond.find("IN (", at + 1)) ++lists;
    for (char ch : cond) marks += ch == '?';
    EXPECT_EQ(lists, c.lists) << c.ids;
    EXPECT_EQ(marks, c.ids) << c.ids;
    EXPECT_EQ(std::count(cond.begin(), cond.end(), '('), std::count(cond.begin(), cond.end(), ')'));
    // Searching backwards from position 0 can match only at the very start, so this is a test of
    // the prefix.
    EXPECT_EQ(cond.rfind(" AND (\"userPermissionId\" IN (?", 0), 0u) << cond.substr(0, 40);
    ASSERT_EQ(params.size(), c.ids + 1);
    EXPECT_EQ(params[0].text(), "before");
    EXPECT_EQ(params[1].as_int64(), 1);
    EXPECT_EQ(params.back().as_int64(), ids.back());
  }
}

}  // namespace

namespace {

TEST_F(RoleProfileHttp, ARoleNameThatExistsIsRefused) {
  ASSERT_EQ(call("POST", "/user-roles", admin, json{{"txt", "Cooks"}}).status, 201);
  // "Porters" is created and deleted again, so its name is free by the time the last case asks for
  // it.
  const int64_t gone = call("POST", "/user-roles", admin, json{{"txt", "Porters"}}).json()["item"]["id"];
  ASSERT_EQ(call("DELETE", "/user-roles/" + std::to_string(gone), admin).status, 200);
  const struct {
    const char* name;
    json body;
    const char* want;
  } cases[] = {
      {"a role made by the route", json{{"txt", "Cooks"}}, "409 nameExists"},
      {"a role stored before", json{{"txt", "Clerk"}}, "409 nameExists"},
      {"in other capitals", json{{"txt", "CLERK"}}, "409 nameExists"},
      {"with spaces around", json{{"txt", "  Owners "}}, "409 nameExists"},
      {"with a type", json{{"txt", "Clerk"}, {"type", 0}}, "409 nameExists"},
      {"the name of a deleted role", json{{"txt", "Porters"}}, "201 "},
  };
  for (const auto& c : cases) {
    const auto r = call("POST", "/user-roles", admin, c.body);
    // A created role is reduced to the fixed text "201 ", so that one string comparison serves
    // both successes and refusals.
    EXPECT_EQ(r.status == 201 ? "201 " : statusAndMessage(r), c.want) << c.name << ": " << r.res.body;
  }
}

}  // namespace
