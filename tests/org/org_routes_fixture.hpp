#pragma once
// A router with the server's modules over a main and a files database, and
// sessions on them with chosen tokens.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/modules.hpp"
#include "auth/full_access.hpp"
#include "auth/menu_scope.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/role_menus.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "masters/txt_master.hpp"
#include "session/session.hpp"
#include "support/http_call.hpp"
#include "support/temp_db.hpp"

namespace qorvan::testsupport {

using nlohmann::json;

inline json refusal(const std::string& message) { return {{"status", "error"}, {"message", message}}; }

class OrgRoutes : public ::testing::Test {
 protected:
  void SetUp() override { router = api::NewRouter(app, false, api::serverModules()); }
  void TearDown() override {
    for (const auto& t : tokens) app.sessions.Revoke(t);
  }

  static std::string dsnOf(const testsupport::TempDb& d) {
    return core::firebird::CanonicalDSN("sysdba", d.password(), "127.0.0.1:3050", d.path());
  }
  // A session on the main database and, unless told otherwise, the files one.
  std::string signIn(std::vector<std::string> permissionTokens, std::optional<std::string> filesDSN = std::nullopt) {
    return signInAt(1, std::move(permissionTokens), std::move(filesDSN));
  }
  // The same bound to the branch, or to none.
  std::string signInAt(std::optional<int64_t> branch, std::vector<std::string> permissionTokens,
                       std::optional<std::string> filesDSN = std::nullopt) {
    session::UserInfo u;
    u.ID = 7;
    u.Username = "clerk";
    u.BranchID = branch;
    // A role that lists every menu: the screens of the installation's activity.
    u.RoleID = clerkRole();
    u.Tokens = std::move(permissionTokens);
    auto s = app.sessions.Create(u, std::chrono::nanoseconds(0), dsnOf(mainDb), filesDSN.value_or(dsnOf(filesDb)),
                                 "embedded", "web", "", auth::permissionepoch::Current());
    tokens.push_back(s->Token);
    return s->Token;
  }
  // The clerk's role, made once: a role without menu rows reaches only what
  // its tokens open. Its id stands apart from the ids a test's own roles take.
  int64_t clerkRole() {
    if (clerkRoleID) return clerkRoleID;
    org::ensureTxtMasterSchema(ctx, mainDb.db(), org::txtMasterBySlug("user-roles"));
    auth::ensureUserRoleFullAccessSchema(ctx, mainDb.db());
    clerkRoleID = inserted(mainDb,
                           "INSERT INTO \"userRole\" (\"userRoleId\", \"userRoleTxt\", \"userRoleFullAccess\") "
                           "VALUES (900001, 'Front office', FALSE) RETURNING \"userRoleId\"",
                           {});
    auth::ensureRoleMenuPermissionSchema(ctx, mainDb.db());
    auth::replaceRoleMenuPermissions(ctx, mainDb.db(), clerkRoleID, auth::allMenuIDs(), std::nullopt);
    return clerkRoleID;
  }
  // A session whose files database cannot be opened.
  std::string signInFilesDown(std::vector<std::string> permissionTokens = {}) {
    return signIn(std::move(permissionTokens),
                  core::firebird::CanonicalDSN("sysdba", "x", "127.0.0.1:3050", mainDb.dir() + "/none/files.fdb"));
  }

  // A row written straight into a database: an INSERT ... RETURNING in its own write transaction.
  int64_t inserted(const testsupport::TempDb& d, const std::string& sql, std::vector<db::Value> params) {
    db::Tx tx = d->begin(ctx, db::TxOptions::read_write());
    const int64_t id = tx.query_row(ctx, sql, params)->get_int64(0);
    tx.commit();
    return id;
  }

  testsupport::Reply call(const std::string& method, const std::string& target, const std::string& token,
                          const std::string& body = {}, const std::string& type = "application/json") {
    testsupport::Call c;
    c.method = method;
    c.target = target;
    c.body = body;
    c.headers = {{"Authorization", "Bearer " + token}};
    if (!type.empty()) c.headers.push_back({"Content-Type", type});
    return testsupport::serve(*router, c);
  }

  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  core::env::ScopedSet noProfileEnv{"QORVAN_POOL_PROFILE", std::nullopt};
  testsupport::TempDb mainDb{"main.fdb"};
  testsupport::TempDb filesDb{"files.fdb"};
  // After the databases: its pools close before their files go.
  api::App app;
  std::unique_ptr<http::Router> router;
  std::vector<std::string> tokens;
  int64_t clerkRoleID = 0;
  core::Context ctx = core::Context::background();
};

// One session on the main database (no permission tokens) and the SQL
// helpers of tests that plant rows straight into it.
class SignedInRoutes : public OrgRoutes {
 protected:
  void SetUp() override {
    OrgRoutes::SetUp();
    token = signIn({});
  }
  testsupport::Reply req(const std::string& method, const std::string& target, const json& body = nullptr) {
    return call(method, target, token, body.is_null() ? std::string() : body.dump());
  }
  // "<status> <message>" of a reply.
  std::string refusalOf(const std::string& method, const std::string& target, const json& body = nullptr) {
    auto r = req(method, target, body);
    return std::to_string(r.status) + " " + r.json().value("message", "");
  }
  int64_t count(const std::string& sql, db::Params p = {}) { return mainDb.db()->query_row(ctx, sql, p)->get_int64(0); }
  int64_t insert(const std::string& sql, db::Params p = {}) {
    auto tx = mainDb.db()->begin(ctx, db::TxOptions::read_write());
    const int64_t id = tx.query_row(ctx, sql, p)->get_int64(0);
    tx.commit();
    return id;
  }
  void exec(const std::string& sql, db::Params p = {}) { mainDb.db()->exec(ctx, sql, p); }
  // The ids of a page of a list and its total.
  std::pair<std::vector<int64_t>, int64_t> listPage(const std::string& target) {
    auto r = req("GET", target);
    EXPECT_EQ(r.status, 200) << target << " " << r.res.body;
    const json j = r.json();
    std::vector<int64_t> out;
    for (const auto& i : j["items"]) out.push_back(i["id"].get<int64_t>());
    return {out, j.value("totalCount", int64_t{-1})};
  }

  std::string token;
};

}  // namespace qorvan::testsupport
