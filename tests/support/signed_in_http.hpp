#pragma once
// A router with the server's modules and a user signed in on a fresh
// installation, for HTTP tests of protected rows (route policy off).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "core/env.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

namespace qorvan::testsupport {

// A request and the "<status> <message>" its refusal carries.
struct RequestCase {
  const char* name;
  std::string method, target;
  std::string body;
  std::string want;
};

class SignedInHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    router = api::NewRouter(app, false, modules());
    // A role listing every menu entry: every screen of the installation's
    // activity that needs no token.
    inst.addUser({.username = "amira", .password = "pass-word-1", .roleID = addEveryMenuRole(inst, "Staff")});
    auto r = call("POST", "/api/v1/auth/login", inst.loginBody("amira", "pass-word-1").dump(), false);
    ASSERT_EQ(r.status, 200) << r.res.body;
    token = r.json().value("token", "");
  }

  // The modules the router is built from.
  virtual api::Modules modules() const { return api::serverModules(); }

  Reply call(const std::string& method, const std::string& target, const std::string& body = {}, bool signedIn = true) {
    Call c;
    c.method = method;
    c.target = target;
    c.body = body;
    if (!body.empty()) c.headers.push_back({"Content-Type", "application/json"});
    if (signedIn) c.headers.push_back({"Authorization", "Bearer " + token});
    return serve(*router, c);
  }
  Reply get(const std::string& target) { return call("GET", target); }
  Reply send(const std::string& method, const std::string& target, const nlohmann::json& body) {
    return call(method, target, body.dump());
  }
  // "<status> <message>" of an error reply.
  static std::string refusal(const Reply& r) { return std::to_string(r.status) + " " + r.json().value("message", ""); }
  void expectRefusals(const std::vector<RequestCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(refusal(call(c.method, c.target, c.body)), c.want) << c.name;
  }

  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App app;
  SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  std::string token;
};

}  // namespace qorvan::testsupport
