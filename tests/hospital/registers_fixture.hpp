#pragma once
// The hospital's registers on a signed-in owner: parties made by SQL once
// the wave H tables exist, and "<status> <message>" of a reply.
#include "hospital_fixture.hpp"

#include "vouchers/hospital_tables/hospital_tables.hpp"

namespace qorvan::hospital::testing {

class RegistersHttp : public HospitalHttp {
 protected:
  void SetUp() override {
    HospitalHttp::SetUp();
    ensureHospitalWaveHSchema(ctx(), db());
    ensureHospitalExtSchema(ctx(), db());
  }
  int64_t party(const std::string& name) {
    return id(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountIsDeleted\") VALUES (?, 6, FALSE) "
        "RETURNING \"accountId\"",
        {name});
  }
  // 200 answers give their id ("ok <id>"), others "<status> <message>".
  std::string outcome(const testsupport::Reply& r) {
    if (r.status == 200 && r.json().value("status", "") == "ok")
      return r.json().contains("id") ? "ok " + std::to_string(r.json()["id"].get<int64_t>()) : "ok";
    return refusal(r);
  }
  std::string post(const std::string& target, const nlohmann::json& body) { return outcome(as("POST", target, body)); }
  std::string raw(const std::string& method, const std::string& target, const std::string& body) {
    testsupport::Call c;
    c.method = method;
    c.target = "/api/v1" + target;
    c.body = body;
    c.headers.push_back({"Content-Type", "application/json"});
    c.headers.push_back({"Authorization", "Bearer " + owner});
    return outcome(testsupport::serve(*router, c));
  }
  nlohmann::json items(const std::string& target) {
    auto r = as("GET", target);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["items"];
  }
  // The item of the list with that id; null when it is not listed.
  nlohmann::json listed(const std::string& target, int64_t rowID) {
    for (const auto& it : items(target))
      if (it["id"] == rowID) return it;
    return nullptr;
  }
  static int64_t idOf(const std::string& outcome) {
    return outcome.rfind("ok ", 0) == 0 ? std::stoll(outcome.substr(3)) : 0;
  }
};

}  // namespace qorvan::hospital::testing
