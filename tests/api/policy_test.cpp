// The route policy on the protected road, through the real route table.
#include <gtest/gtest.h>

#include "api/app.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/policy_audit.hpp"
#include "core/env.hpp"
#include "support/route_table.hpp"
#include "session/session.hpp"
#include "support/http_call.hpp"

using namespace qorvan;
using qorvan::testsupport::serve;

namespace {

void ok(http::Ctx& c) { c.json(200, nlohmann::json{{"status", "ok"}}); }

class Policy : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.settings.config.CORS.AllowOrigins = "*";
    app_ = api::NewRouter(
        application_, false,
        testsupport::serverModulesWith({
            // Beside the real role rows, a stand-in in the users-admin area that
            // needs no database.
            testsupport::protectedRow("GET", "/user-roles/policy-probe", ok),
            testsupport::protectedRow("GET", "/database/backups", ok,
                                      {handler::RequireAnyPermission({"database.backup", "database.restore"})}),
        }));
  }
  // Every token signIn handed out is revoked here, so a test needs no cleanup of its own even when
  // one of its expectations fails.
  void TearDown() override {
    for (auto& t : tokens_) application_.sessions.Revoke(t);
  }
  // Makes the session directly in the session store, with the given tokens as its whole permission
  // list, so no user or role row is needed. It is stamped with the current permission epoch.
  std::string signIn(std::vector<std::string> tokens) {
    session::UserInfo u;
    u.ID = 11;
    u.Username = "p11";
    u.BranchID = 1;
    u.Tokens = std::move(tokens);
    auto s = application_.sessions.Create(u, std::chrono::nanoseconds(0), "sysdba:x@127.0.0.1:3050/tmp/none.fdb", "",
                                          "embedded", "web", "", auth::permissionepoch::Current());
    tokens_.push_back(s->Token);
    return s->Token;
  }
  // A label that has not been counted yet reads as 0. Tests compare two readings rather than
  // expect a fixed total, since other requests may already have added to the count.
  uint64_t denies(const std::string& label) {
    for (const auto& r : auth::AuditSnapshotNow().wouldDenyByToken) {
      if (r.token == label) return r.count;
    }
    return 0;
  }

  api::App application_;  // outlives its router
  std::unique_ptr<http::Router> app_;
  std::vector<std::string> tokens_;
};

}  // namespace

TEST_F(Policy, EnforceRefusesUsersAdminWithoutTokens) {
  // The spaces and the capital letter are deliberate: the mode must be trimmed and matched without
  // regard to case, or these requests would not be refused.
  core::env::ScopedSet mode("QORVAN_ROUTE_POLICY_MODE", std::string(" Enforce "));
  core::env::ScopedSet wave("QORVAN_ROUTE_POLICY_ENFORCE_USERS_ADMIN", std::string("1"));
  std::string plain = signIn({"ops.fire"});
  std::string manager = signIn({"users.manage"});
  // Upper case and a trailing slash must not get round the policy. The manager's 200 on the same
  // spelling proves that it reaches the row, so the 403 is about rights and not about routing.
  for (std::string path :
       {"/api/v1/user-roles/policy-probe", "/API/V1/USER-ROLES/POLICY-PROBE", "/api/v1/user-roles/policy-probe/"}) {
    auto r = serve(*app_, "GET", path, plain);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "error"}, {"message", "forbiddenOperation"}})) << path;
    EXPECT_EQ(serve(*app_, "GET", path, manager).status, 200) << path;
  }
}

TEST_F(Policy, DefaultsEnforceWithEveryWaveArmed) {
  core::env::ScopedSet mode("QORVAN_ROUTE_POLICY_MODE", std::nullopt);
  core::env::ScopedSet wave("QORVAN_ROUTE_POLICY_ENFORCE_USERS_ADMIN", std::nullopt);
  std::string plain = signIn({"ops.fire"});
  EXPECT_EQ(serve(*app_, "GET", "/api/v1/user-roles/policy-probe", plain).status, 403);
  // The same router and session now get 200, so the switch takes effect without building the
  // router again.
  core::env::ScopedSet off("QORVAN_ROUTE_POLICY_ENFORCE_USERS_ADMIN", std::string("0"));
  EXPECT_EQ(serve(*app_, "GET", "/api/v1/user-roles/policy-probe", plain).status, 200);
}

TEST_F(Policy, AuditCountsWithoutRefusing) {
  core::env::ScopedSet mode("QORVAN_ROUTE_POLICY_MODE", std::string("audit"));
  std::string plain = signIn({"ops.fire"});
  // The tokens of the row's RequireAnyPermission, joined with "|" in the order SetUp gives them.
  const std::string label = "database.backup|database.restore";
  uint64_t before = denies(label);
  // The policy lets both through; the row's own wrapper still refuses.
  for (int i = 0; i < 2; ++i) {
    auto r = serve(*app_, "GET", "/api/v1/database/backups", plain);
    EXPECT_EQ(r.status, 403);
  }
  // The wrapper would answer 403 with or without the policy, so only the counter shows that the
  // policy judged both calls: a start of 0 must end at 2.
  EXPECT_EQ(denies(label), before + 2);
  // The users-admin row has no wrapper: audit mode hands it on.
  EXPECT_EQ(serve(*app_, "GET", "/api/v1/user-roles/policy-probe", plain).status, 200);
}
