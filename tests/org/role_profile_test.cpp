// Roles and permission profiles through their text-master routes.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "auth/permission_epoch.hpp"
#include "org/org_routes_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::OrgRoutes;
using testsupport::refusal;

namespace {

// Each request made through send carries the rights in adminTokens at that moment, so a test sets
// what the administrator may grant by assigning that vector before it sends. Requests that need
// full access go through call with a session of their own.
class RolesAndProfiles : public OrgRoutes {
 protected:
  // The sessions have no user rows to reload from once a write raises the
  // epoch, so every request signs in afresh at the current epoch.
  testsupport::Reply send(const std::string& method, const std::string& target, const json& body = nullptr) {
    // A null body goes out as an empty string; dumping it would send the text "null" instead.
    return call(method, target, signIn(adminTokens), body.is_null() ? std::string() : body.dump());
  }
  std::vector<std::string> adminTokens{"users.manage"};
};

TEST_F(RolesAndProfiles, ProfileWritesStoreTheResolvedTextAndTokens) {
  // The administrator holds these tokens, so may grant them.
  adminTokens = {"users.manage", "maintenance.ticket.work", "hospital.admit", "restaurant.fire", "ops.fire"};
  // The first text is split into its two tokens, which come back in alphabetical order and joined
  // by a comma. The second gives no text, so the text is made from the requested token; the token
  // list also gains ops.fire, which the text doesn't show.
  struct Case {
    json body;
    std::string txt;
    std::vector<std::string> tokens;
  } cases[] = {
      {{{"txt", "maintenance.ticket.work hospital.admit"}},
       "hospital.admit,maintenance.ticket.work",
       {"hospital.admit", "maintenance.ticket.work"}},
      {{{"txt", ""}, {"permissionTokens", {"restaurant.fire"}}}, "restaurant.fire", {"ops.fire", "restaurant.fire"}},
  };
  for (const auto& c : cases) {
    auto r = send("POST", "/api/v1/user-permissions", c.body);
    ASSERT_EQ(r.status, 201) << c.body.dump() << " " << r.res.body;
    EXPECT_EQ(r.json()["item"]["txt"], c.txt);
    EXPECT_EQ(r.json()["item"]["permissionTokens"], json(c.tokens));
  }
  EXPECT_EQ(send("POST", "/api/v1/user-permissions", {{"txt", std::string(223, 'a')}}).json(), refusal("nameTooLong"));
  EXPECT_EQ(send("POST", "/api/v1/user-permissions", {{"txt", ""}}).json(), refusal("nameRequired"));
  // Only the two accepted cases may be counted: the refused posts leave no row behind.
  const json list = send("GET", "/api/v1/user-permissions").json();
  EXPECT_EQ(list["totalCount"], 2);
}

TEST_F(RolesAndProfiles, FullAccessAndTheEpoch) {
  // Builds a full access session straight in the session store, stamped with the current epoch. It
  // is called again for each request because a profile write raises the epoch and an earlier token
  // would carry the old one.
  auto full = [&] {
    session::UserInfo u;
    u.ID = 8;
    u.Username = "root";
    u.FullAccess = true;
    auto s = app.sessions.Create(u, std::chrono::nanoseconds(0), dsnOf(mainDb), dsnOf(filesDb), "embedded", "web", "",
                                 auth::permissionepoch::Current());
    tokens.push_back(s->Token);
    return s->Token;
  };
  const uint64_t before = auth::permissionepoch::Current();
  auto r = call("POST", "/api/v1/user-permissions", full(), json{{"txt", ""}, {"fullAccess", true}}.dump());
  ASSERT_EQ(r.status, 201) << r.res.body;
  // An empty text is accepted here, though it is refused without tokens or full access, because
  // full access supplies the text "*" itself.
  EXPECT_EQ(r.json()["item"], (json{{"id", 1}, {"txt", "*"}, {"permissionTokens", {"*"}}, {"fullAccess", true}}));
  EXPECT_GT(auth::permissionepoch::Current(), before);
  const json listed = send("GET", "/api/v1/user-permissions").json()["items"][0];
  EXPECT_EQ(listed["permissionCode"], "full-access");

  auto role = call("POST", "/api/v1/user-roles", full(), json{{"txt", "Desk"}, {"fullAccess", true}}.dump());
  ASSERT_EQ(role.status, 201) << role.res.body;
  const std::string id = std::to_string(role.json()["item"]["id"].get<int64_t>());
  // Read after the role is created, so that only the rename is measured. The rename leaves
  // fullAccess out of its body, and the role must keep it: a missing flag isn't taken as false.
  const uint64_t quiet = auth::permissionepoch::Current();
  auto renamed = call("PUT", "/api/v1/user-roles/" + id, full(), json{{"txt", "Front desk"}}.dump());
  EXPECT_EQ(renamed.json()["item"]["fullAccess"], true);
  EXPECT_EQ(auth::permissionepoch::Current(), quiet);
}

TEST_F(RolesAndProfiles, AnAdministratorWithoutFullAccessGrantsNoMore) {
  const int64_t kitchen = send("POST", "/api/v1/user-roles", {{"txt", "Desk"}}).json()["item"]["id"];
  // Names count as well as flags: " Admin ", "administrator" and the text "all" are refused
  // without any fullAccess flag, the last although the administrator holds the one token it lists.
  struct Case {
    std::string method, target;
    json body;
  } cases[] = {
      {"POST", "/api/v1/user-roles", {{"txt", " Admin "}}},
      {"POST", "/api/v1/user-roles", {{"txt", "Clerks"}, {"fullAccess", true}}},
      {"PUT", "/api/v1/user-roles/" + std::to_string(kitchen), {{"txt", "administrator"}}},
      {"PUT", "/api/v1/user-roles/" + std::to_string(kitchen), {{"txt", "Kitchen"}}},
      {"POST", "/api/v1/user-permissions", {{"txt", "x"}, {"fullAccess", true}}},
      {"POST", "/api/v1/user-permissions", {{"txt", "x"}, {"permissionTokens", {"*"}}}},
      {"POST", "/api/v1/user-permissions", {{"txt", "all"}, {"permissionTokens", {"users.manage"}}}},
  };
  for (const auto& c : cases) {
    auto r = send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, 403) << c.method << " " << c.body.dump() << " " << r.res.body;
    EXPECT_EQ(r.json(), refusal("forbiddenOperation")) << c.body.dump();
  }
  const json roles = send("GET", "/api/v1/user-roles").json();
  // The clerk's own role and the one he made.
  EXPECT_EQ(roles["totalCount"], 2);
  // "Desk" still being there shows that neither refused rename changed the role.
  std::set<std::string> names;
  for (const auto& i : roles["items"]) names.insert(i["txt"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"Desk", "Front office"}));
  EXPECT_EQ(send("GET", "/api/v1/user-permissions").json()["totalCount"], 0);
  // No profile exists at this point, yet the usage of id 5 is answered with zeros and not with an
  // error.
  EXPECT_EQ(send("GET", "/api/v1/user-permissions/5/usage").json(),
            (json{{"status", "ok"}, {"userCount", 0}, {"roleLinkCount", 0}}));
}

}  // namespace
