#pragma once
// The banking rows through the real router, with a signed-in session: a few
// shorthands over the organisation fixture.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "org/org_routes_fixture.hpp"
#include "support/http_call.hpp"

namespace qorvan::testsupport {

class BankingRoutes : public OrgRoutes {
 protected:
  void SetUp() override {
    OrgRoutes::SetUp();
    tok = signIn({});
  }
  Reply send(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
    return call(method, "/api/v1" + path, tok, body.is_null() ? std::string() : body.dump());
  }
  // The id of a created row; fails the test when the create did not answer
  // with an item.
  int64_t created(const std::string& path, const nlohmann::json& body) {
    Reply r = send("POST", path, body);
    EXPECT_TRUE(r.status == 200 || r.status == 201) << path << " " << r.res.body;
    // An error reply has no item: 0, not a throw (writers run on threads).
    const nlohmann::json j = r.json();
    return j.is_object() && j.contains("item") && j["item"].is_object() ? j["item"].value("id", int64_t{0}) : 0;
  }
  // A statement committed on its own, on a connection of the test's.
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_write());
    tx.exec(ctx, sql, params);
    tx.commit();
  }
  static std::string urlEncoded(const std::string& s) { return testsupport::urlEncoded(s); }
  std::string tok;
};

}  // namespace qorvan::testsupport
