// The user administration routes through the real route table, middleware
// and guards, signed in to a real embedded installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/modules.hpp"
#include "auth/user_admin.hpp"
#include "auth/user_identity.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "db/schema.hpp"
#include "session/pool_profile.hpp"
#include "session/session.hpp"
#include "support/http_call.hpp"
#include "support/route_table.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

namespace {

using ts::statusAndMessage;

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

json with(json b, const std::string& key, json value) {
  b[key] = std::move(value);
  return b;
}

// An installation with a full-access administrator and a user who holds
// "users.view" only, both signed in.
class UsersHttp : public ::testing::Test {
 protected:
  void SetUp() override { build(true); }

  // The modules the fixture's router is built from.
  virtual api::Modules modules() const { return api::serverModules(); }

  void build(bool joinTables) {
    routerOf(modules());
    const auto& ctx = inst.ctx();
    auth::ensureUserAdminSchema(ctx, inst.db(), *auth::GetUserIdentity(), app.referenceEnsures);
    if (joinTables) {
      ts::createUserJoinTables(ctx, inst.db());
      branch1 = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
      branch2 = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
      department = insert("INSERT INTO \"department\" (\"departmentTxt\") VALUES ('Sales') RETURNING \"departmentId\"");
      employee = insert(
          "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Sara Ali', 0) "
          "RETURNING \"accountId\"");
    }
    owners = insert(
        "INSERT INTO \"userRole\" (\"userRoleTxt\", \"userRoleFullAccess\") VALUES ('Owners', TRUE) "
        "RETURNING \"userRoleId\"");
    clerk = insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Clerk') RETURNING \"userRoleId\"");
    viewProfile = insert(
        "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('users.view') "
        "RETURNING \"userPermissionId\"");
    adminID = inst.addUser({.username = "root", .password = "root-pw", .roleID = owners});
    viewerID = inst.addUser({.username = "viewer", .password = "view-pw", .roleID = clerk, .permissionID = viewProfile});
    admin = signIn("root", "root-pw");
    viewer = signIn("viewer", "view-pw");
  }

  void routerOf(const api::Modules& modules) { router = api::NewRouter(app, false, modules); }

  int64_t insert(const std::string& sql) { return inst.insertID(sql); }

  std::string signIn(const std::string& user, const std::string& password) {
    return ts::signInThrough(*router, inst, user, password);
  }

  ts::Reply call(const std::string& method, const std::string& path, const std::string& token,
                 const json& body = nullptr) {
    return ts::serve(*router, method, "/api/v1" + path, token, body.is_null() ? "" : body.dump());
  }

  json userBody(const std::string& name, const std::string& password = "pw-1") const {
    return {{"username", name},    {"password", password},       {"roleId", clerk},
            {"branchId", branch1}, {"departmentId", department}, {"employeeId", employee}};
  }

  // Creates through the route and answers the new id.
  int64_t create(const json& body) {
    auto r = call("POST", "/users", admin, body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }

  std::string epochSeenBy(const std::string& token) {
    return call("GET", "/auth/me", token).header("X-Permissions-Epoch");
  }

  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  int64_t branch1 = 0, branch2 = 0, department = 0, employee = 0;
  int64_t owners = 0, clerk = 0, viewProfile = 0, adminID = 0, viewerID = 0;
  std::string admin, viewer;
};

TEST_F(UsersHttp, ViewRightReadsAndNeverWrites) {
  const int64_t target = create(userBody("target"));
  struct Case {
    std::string method, path;
    json body;
    std::string want;
  } cases[] = {
      {"GET", "/users", nullptr, "200 "},
      {"GET", "/users/" + std::to_string(target), nullptr, "200 "},
      {"GET", "/ops/user-admin-audit", nullptr, "200 "},
      {"POST", "/users", userBody("other"), "403 forbiddenOperation"},
      {"PUT", "/users/" + std::to_string(target), userBody("target"), "403 forbiddenOperation"},
      {"DELETE", "/users/" + std::to_string(target), nullptr, "403 forbiddenOperation"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, viewer, c.body);
    EXPECT_EQ(statusAndMessage(r), c.want) << c.method << " " << c.path << " " << r.res.body;
  }
  auto list = call("GET", "/users", viewer).json();
  EXPECT_EQ(list["totalCount"], 3);
  EXPECT_EQ(list["sortBy"], "id");
  auto one = call("GET", "/users/" + std::to_string(target), viewer).json();
  EXPECT_EQ(one["item"]["username"], "target");
  auto audit = call("GET", "/ops/user-admin-audit", viewer).json();
  ASSERT_EQ(audit["items"].size(), 1u);
  EXPECT_EQ(audit["items"][0]["action"], "create");
  EXPECT_EQ(audit["items"][0]["targetId"], target);
  EXPECT_EQ(audit["items"][0]["actorUserId"], adminID);
  // The refused writes changed nothing.
  EXPECT_EQ(call("GET", "/users", viewer).json()["totalCount"], 3);
}

TEST_F(UsersHttp, CreateReadDeleteCodes) {
  auto created = call("POST", "/users", admin, userBody("ahmed"));
  ASSERT_EQ(created.status, 201) << created.res.body;
  json item = created.json()["item"];
  EXPECT_EQ(created.json()["status"], "ok");
  EXPECT_EQ(item["username"], "ahmed");
  EXPECT_EQ(item["branchTxt"], "Main");
  EXPECT_EQ(item["isActive"], true);
  const std::string path = "/users/" + item["id"].dump();

  json noPassword = userBody("nopass");
  noPassword.erase("password");
  const int64_t north = insert("INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseBranchId\") VALUES ('N', " +
                               std::to_string(branch2) + ") RETURNING \"warehouseId\"");
  json otherBranch = userBody("tech");
  otherBranch["technicianWarehouseId"] = north;
  struct Case {
    std::string name, method, path;
    std::string body;
    std::string want;
  } cases[] = {
      {"no password", "POST", "/users", noPassword.dump(), "400 passwordRequired"},
      {"same name in capitals", "POST", "/users", userBody("Ahmed").dump(), "409 usernameExists"},
      {"warehouse of another branch", "POST", "/users", otherBranch.dump(), "400 technicianWarehouseBranchMismatch"},
      {"unknown role", "POST", "/users", with(userBody("x"), "roleId", 4242).dump(), "400 invalidRole"},
      {"body not an object", "POST", "/users", "[1]", "400 invalid request body"},
      {"id as text in the body", "POST", "/users", with(userBody("x"), "roleId", "1").dump(),
       "400 invalid request body"},
      {"id not a number", "GET", "/users/abc", "", "400 invalid id"},
      {"id zero", "DELETE", "/users/0", "", "400 invalid id"},
      {"no such user", "GET", "/users/4242", "", "404 notFound"},
      {"change of no user", "PUT", "/users/4242", userBody("ghost").dump(), "404 notFound"},
  };
  for (const auto& c : cases) {
    auto r = ts::serve(*router, c.method, "/api/v1" + c.path, admin, c.body);
    EXPECT_EQ(statusAndMessage(r), c.want) << c.name << ": " << r.res.body;
  }

  // Deleting frees the name; a second deletion finds nothing.
  EXPECT_EQ(call("DELETE", path, admin).res.body, R"({"status":"ok"})");
  EXPECT_EQ(statusAndMessage(call("DELETE", path, admin)), "404 notFound");
  EXPECT_EQ(statusAndMessage(call("GET", path, admin)), "404 notFound");
  EXPECT_EQ(call("POST", "/users", admin, userBody("Ahmed")).status, 201);
}

TEST_F(UsersHttp, PasswordsOverSeventyTwoBytesAreRefusedAndStoreNothing) {
  // bcrypt reads 72 bytes: a longer password would sign in by its head alone.
  const std::string head(72, 'L');
  const int64_t kept = create(userBody("kept", head));
  const std::string keptPath = "/users/" + std::to_string(kept);
  auto storedHash = [&] {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT \"userPassword\" FROM \"user\" WHERE \"userId\" = ?", {kept})
        ->get_string(0);
  };
  const std::string before = storedHash();
  struct Case {
    const char* name;
    std::string password;
  } cases[] = {
      {"one byte over", head + "-"},
      {"a tail after the head", head + "-secret-tail"},
      {"37 letters of two bytes each", repeated("\xD8\xB3", 37)},
      {"past bcrypt's own limit", std::string(600, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.password.size(), 72u);
    EXPECT_EQ(statusAndMessage(call("POST", "/users", admin, userBody("long", c.password))), "400 passwordTooLong");
    EXPECT_EQ(statusAndMessage(call("PUT", keptPath, admin, userBody("kept", c.password))), "400 passwordTooLong");
  }
  EXPECT_EQ(call("GET", "/users", admin).json()["totalCount"], 3);  // root, viewer and kept
  EXPECT_EQ(storedHash(), before);
  EXPECT_FALSE(signIn("kept", head).empty());
  // Blanks around a password are not part of it.
  EXPECT_EQ(call("PUT", keptPath, admin, userBody("kept", " " + head + " ")).status, 200);
}

TEST_F(UsersHttp, ChangesAndDeletionsSignTheUserOutAndRaiseTheEpoch) {
  const int64_t sara = create(userBody("sara", "sara-pw"));
  const std::string path = "/users/" + std::to_string(sara);
  // One session signed in here, one on another database (not reloaded by
  // this installation, so read straight from the session table).
  auto signedIn = [&] {
    session::UserInfo u;
    u.ID = sara;
    u.Username = "sara";
    auto other =
        app.sessions.Create(u, std::chrono::minutes(5), "127.0.0.1:/elsewhere/other.fdb", "", "embedded", "", "", 0);
    return std::pair{signIn("sara", "sara-pw"), other->Token};
  };
  auto otherAlive = [this](const std::string& token) {
    try {
      app.sessions.Validate(token);
      return true;
    } catch (const core::Error&) {
      return false;
    }
  };

  struct Step {
    std::string name;
    std::function<ts::Reply()> write;
    bool signsOut;
  } steps[] = {
      {"create another", [&] { return call("POST", "/users", admin, userBody("omar")); }, false},
      {"change", [&] { return call("PUT", path, admin, userBody("sara", "sara-pw")); }, true},
      {"delete", [&] { return call("DELETE", path, admin); }, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto [here, elsewhere] = signedIn();
    const std::string before = epochSeenBy(admin);
    auto r = s.write();
    EXPECT_LT(r.status, 300) << r.res.body;
    EXPECT_NE(epochSeenBy(admin), before);
    EXPECT_EQ(otherAlive(elsewhere), !s.signsOut);
    EXPECT_EQ(statusAndMessage(call("GET", "/auth/me", here)), s.signsOut ? "401 invalid session" : "200 ");
    app.sessions.Revoke(elsewhere);
  }
  // The audit lists the writes, oldest first.
  const json audit = call("GET", "/ops/user-admin-audit", admin).json();
  std::vector<std::string> actions;
  for (const auto& i : audit["items"]) actions.push_back(i["action"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"create", "create", "update", "delete"}));
}

TEST_F(UsersHttp, ChangeWithoutProfileOrFlagClearsAndActivates) {
  const int64_t profile = insert(
      "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('ops.fire') "
      "RETURNING \"userPermissionId\"");
  json b = userBody("lina");
  b["permissionId"] = profile;
  b["isActive"] = false;
  auto created = call("POST", "/users", admin, b).json()["item"];
  EXPECT_EQ(created["permissionId"], profile);
  EXPECT_EQ(created["permissionSource"], "direct");
  EXPECT_EQ(created["isActive"], false);

  auto changed = call("PUT", "/users/" + created["id"].dump(), admin, userBody("lina", ""));
  ASSERT_EQ(changed.status, 200) << changed.res.body;
  EXPECT_TRUE(changed.json()["item"]["permissionId"].is_null());
  EXPECT_EQ(changed.json()["item"]["permissionSource"], "none");
  EXPECT_EQ(changed.json()["item"]["isActive"], true);
  // The empty password kept the stored one.
  EXPECT_FALSE(signIn("lina", "pw-1").empty());
}

TEST_F(UsersHttp, MoreReadersThanAttachmentsAllFinish) {
  // A read that took a second attachment inside its transaction would wait
  // on a pool the other readers hold, until the request time-out.
  const int64_t target = create(userBody("target"));
  const int n = 3 * static_cast<int>(app.pools.ActiveProfile().maxOpenConns);
  std::vector<int> statuses(n);
  std::vector<std::thread> readers;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    readers.emplace_back(
        [&, i] { statuses[i] = call("GET", i % 2 ? "/users" : "/users/" + std::to_string(target), admin).status; });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(statuses, std::vector<int>(n, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// No table of the organisation subsystems exists, and the router's modules
// leave the branch owner out: nobody plugged an ensure in for it.
class UsersHttpBare : public UsersHttp {
 protected:
  void SetUp() override { build(false); }
  api::Modules modules() const override {
    api::Modules out = api::serverModules();
    // The party table's ensure makes the branch table too.
    for (auto& m : out) {
      std::erase_if(m.referenceEnsures, [](const auto& e) { return e.check == "branch" || e.check == "account"; });
    }
    return out;
  }
};

TEST_F(UsersHttpBare, MissingBranchTableAnswersInvalidBranchAndMakesNone) {
  json b = {{"username", "amal"}, {"password", "pw"},  {"roleId", clerk},
            {"branchId", 1},      {"departmentId", 1}, {"employeeId", 1}};
  EXPECT_EQ(statusAndMessage(call("POST", "/users", admin, b)), "400 invalidBranch");
  EXPECT_FALSE(db::tableExists(inst.ctx(), inst.db(), "branch"));

  // The route table plugs a module's ensure in: the write then runs it
  // before its transaction, and the check reads the table it made.
  int calls = 0;
  handler::Module owner{.name = "branches", .subsystem = 3};
  owner.referenceEnsures = {{"branch", [&](const core::Context& ctx, const std::shared_ptr<db::Database>& d) {
                               ++calls;
                               if (db::tableExists(ctx, d, "branch")) return;
                               d->exec_ddl(ctx,
                                           "CREATE TABLE \"branch\" (\"branchId\" INTEGER GENERATED BY DEFAULT AS "
                                           "IDENTITY PRIMARY KEY, \"branchTxt\" VARCHAR(222), "
                                           "\"branchIsDeleted\" BOOLEAN)");
                             }}};
  api::Modules modules = this->modules();
  modules.push_back(owner);
  routerOf(modules);
  EXPECT_EQ(statusAndMessage(call("POST", "/users", admin, b)), "400 invalidBranch");
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(db::tableExists(inst.ctx(), inst.db(), "branch"));
  // The department table is still missing: its own code.
  insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
  EXPECT_EQ(statusAndMessage(call("POST", "/users", admin, b)), "400 invalidDepartment");

  owner.referenceEnsures = {{"invoice", nullptr}};
  modules.back() = owner;
  EXPECT_THROW(routerOf(modules), core::Error);
}

}  // namespace
