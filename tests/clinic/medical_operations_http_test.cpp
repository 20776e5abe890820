// The medical operations catalogue through the real router: suggested
// codes, the write checks, the figures worked out from the services, the
// children kept in step, and one code per live operation under racing
// creates.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Drives the catalogue's routes with one body that sums two services, and checks the reply's
// figures, the refusals and what a later read gives back. SetUp puts services A and B, an insurer
// and a department straight into the database, and op() builds a valid body on them, so a test
// names just the fields it changes. Codes carry state inside a test: suggested() and the duplicate
// checks depend on the operations written before them, so the order of the requests matters.
class Operations : public ClinicHttp {
 protected:
  void SetUp() override {
    ClinicHttp::SetUp();
    ASSERT_EQ(get("/api/v1/medical-operations").status, 200);
    ASSERT_EQ(get("/api/v1/services").status, 200);
    a = service("A", 100, 60);
    b = service("B", 50, 20);
    insurer = party("Insurer", 4);
    dept = id("INSERT INTO \"department\" (\"departmentTxt\") VALUES ('Surgery') RETURNING \"departmentId\"");
  }
  // Inserted directly, so the price and cost are exactly what the expected figures are worked out
  // from.
  int64_t service(const std::string& code, double price, double cost) {
    return id(
        "INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceDirectSalePrice\", \"serviceDirectCost\") "
        "VALUES (?, ?, ?, ?) RETURNING \"serviceId\"",
        {code, "Service " + code, price, cost});
  }
  // B is sent without a quantity, which counts as 1, so the plain body is worth 2 x 100 + 50 = 250
  // and costs 2 x 60 + 20 = 140. The update replaces whole top-level keys: a "services" in more
  // takes the place of both services and is not merged with them.
  json op(const std::string& code, json more = json::object()) {
    json body = {{"code", code},
                 {"txt", "Operation " + code},
                 {"allDepartments", true},
                 {"services", json::array({{{"serviceId", a}, {"quantity", 2}}, {{"serviceId", b}}})}};
    body.update(more);
    return body;
  }
  std::string suggested() { return get("/api/v1/medical-operations/suggest-code").json().value("code", ""); }
  int64_t a = 0, b = 0, insurer = 0, dept = 0;
};

TEST_F(Operations, CodesFiguresAndRefusals) {
  EXPECT_EQ(suggested(), "MO-001");
  auto made = send("POST", "/api/v1/medical-operations",
                   op("MO-007", {{"contractPrices", json::array({{{"contractAccountId", insurer}, {"price", 180}}})}}));
  ASSERT_EQ(made.status, 201) << made.res.body;
  const json item = made.json()["item"];
  // The sale price falls back to the services' 250 as no special price is set, so the profit is
  // 250 - 140 = 110. The insurer's profit is taken from its own price: 180 - 140 = 40.
  EXPECT_DOUBLE_EQ(item.value("calculatedServicesPrice", 0.0), 250);
  EXPECT_DOUBLE_EQ(item.value("calculatedServicesCost", 0.0), 140);
  EXPECT_DOUBLE_EQ(item.value("actualSalePrice", 0.0), 250);
  EXPECT_DOUBLE_EQ(item.value("actualProfit", 0.0), 110);
  EXPECT_DOUBLE_EQ(item["contractPrices"][0].value("profit", 0.0), 40);
  const int64_t first = item.value("id", int64_t{0});
  // Small letters and a trailing space still count towards the next number, while MO-A1 has no
  // number to count. The highest is then 12, and the suggestion is MO-013; the gaps below are not
  // filled.
  ASSERT_EQ(send("POST", "/api/v1/medical-operations", op("mo-012 ")).status, 201);
  ASSERT_EQ(send("POST", "/api/v1/medical-operations", op("MO-A1")).status, 201);
  EXPECT_EQ(suggested(), "MO-013");
  auto special =
      send("POST", "/api/v1/medical-operations", op("SP-1", {{"isSpecialPrice", true}, {"specialPrice", 200}}));
  EXPECT_DOUBLE_EQ(special.json()["item"].value("actualSalePrice", 0.0), 200);
  EXPECT_DOUBLE_EQ(special.json()["item"].value("actualProfit", 0.0), 60);
  // Without isSpecialPrice the 300 is accepted but reads back as 0. The default of -1 makes a
  // reply without the field fail too.
  auto unflagged = send("POST", "/api/v1/medical-operations", op("SP-2", {{"specialPrice", 300}}));
  EXPECT_DOUBLE_EQ(unflagged.json()["item"].value("specialPrice", -1.0), 0);
  // A code only by case apart passes; a deleted one is free again.
  ASSERT_EQ(send("POST", "/api/v1/medical-operations", op("mo-007")).status, 201);
  // The small-letter mo-007 stays live here, so the next create shows that it does not block
  // MO-007. Deleting the same id again finds nothing, even though its code is in use once more.
  ASSERT_EQ(call("DELETE", "/api/v1/medical-operations/" + std::to_string(first)).status, 200);
  ASSERT_EQ(send("POST", "/api/v1/medical-operations", op("MO-007")).status, 201);
  EXPECT_EQ(refusal(call("DELETE", "/api/v1/medical-operations/" + std::to_string(first))), "404 notFound");

  const std::string other = std::to_string(insurer);
  struct Case {
    const char* name;
    json body;
    std::string want;
  } cases[] = {
      {"all departments and one", op("X1", {{"departmentId", 5}}), "400 departmentMutuallyExclusive"},
      {"no department", op("X2", {{"allDepartments", false}}), "400 departmentRequired"},
      {"a negative special price", op("X3", {{"specialPrice", -1}}), "400 invalidSpecialPrice"},
      {"quantity 0", op("X4", {{"services", json::array({{{"serviceId", a}, {"quantity", 0}}})}}),
       "400 invalidQuantity"},
      {"one service twice", op("X5", {{"services", json::array({{{"serviceId", a}}, {{"serviceId", a}}})}}),
       "409 duplicateService"},
      {"no services", op("X6", {{"services", json::array()}}), "400 servicesRequired"},
      {"a live code", op("MO-007"), "409 codeExists"},
      {"no name", op("X7", {{"txt", " "}}), "400 nameRequired"},
      {"a wrong type", op("X8", {{"services", "a"}}), "400 invalidRequestBody"},
  };
  // Each body breaks one rule of an otherwise valid operation. "A live code" relies on the MO-007
  // created again above, and the negative special price is refused even with its flag unset.
  for (const auto& c : cases) EXPECT_EQ(refusal(send("POST", "/api/v1/medical-operations", c.body)), c.want) << c.name;

  // One department's list leaves the all-departments operations out; abc is ignored.
  ASSERT_EQ(
      send("POST", "/api/v1/medical-operations", op("D-1", {{"allDepartments", false}, {"departmentId", dept}})).status,
      201);
  // Just D-1 names this department, hence exactly 1.
  EXPECT_EQ(get("/api/v1/medical-operations?departmentId=" + std::to_string(dept)).json().value("totalCount", 0), 1);
  EXPECT_GT(get("/api/v1/medical-operations?departmentId=abc").json().value("totalCount", 0), 1);
  (void)other;
}

TEST_F(Operations, ChildrenFollowTheirLists) {
  auto made = send("POST", "/api/v1/medical-operations", op("K-1"));
  const json item = made.json()["item"];
  const int64_t opID = item.value("id", int64_t{0});
  auto other = send("POST", "/api/v1/medical-operations", op("K-2")).json()["item"];
  // A child id that exists but belongs to K-2, so the refusal below is about ownership and not
  // about an unknown id.
  const int64_t foreign = other["services"][0].value("id", int64_t{0});
  const std::string p = "/api/v1/medical-operations/" + std::to_string(opID);
  EXPECT_EQ(refusal(send("PUT", p, op("K-1", {{"services", json::array({{{"id", foreign}, {"serviceId", a}}})}}))),
            "400 invalidChildId");
  // Keep A as it is, drop B.
  const int64_t keep = item["services"][0].value("id", int64_t{0});
  // The list sent is the whole list: B is missing from it and goes, while A is matched by its id
  // and takes quantity 1, giving 1 x 100.
  auto updated =
      send("PUT", p, op("K-1", {{"services", json::array({{{"id", keep}, {"serviceId", a}, {"quantity", 1}}})}}));
  ASSERT_EQ(updated.status, 200) << updated.res.body;
  EXPECT_EQ(updated.json()["item"].value("servicesCount", 0), 1);
  EXPECT_DOUBLE_EQ(updated.json()["item"].value("calculatedServicesPrice", 0.0), 100);
  // The only service deleted from the catalogue: still counted, no figures.
  exec("UPDATE \"service\" SET \"serviceIsDeleted\" = TRUE WHERE \"serviceId\" = ?", {a});
  // The count comes from the operation's own children, the price from live services, so one stays
  // 1 while the other drops to 0.
  auto read = get(p).json()["item"];
  EXPECT_EQ(read.value("servicesCount", 0), 1);
  EXPECT_DOUBLE_EQ(read.value("calculatedServicesPrice", -1.0), 0);
  EXPECT_FALSE(read.contains("services"));
  EXPECT_EQ(refusal(get("/api/v1/medical-operations?all=yes&pageSize=5")).substr(0, 3), "200");
}

TEST_F(Operations, TwoCreatesOfOneCode) {
  // One lucky order of the threads proves little, so the race is run ten times, each with a code
  // not used before.
  for (int i = 0; i < 10; ++i) {
    const std::string code = "RACE-" + std::to_string(i);
    // A multiset keeps equal statuses apart: two creates that both pass give {201, 201}, which a
    // set would fold into one.
    std::multiset<int> got;
    std::mutex mu;
    auto create = [&] {
      auto r = send("POST", "/api/v1/medical-operations", op(code));
      // Both threads insert into got, so the lock covers the insert but not the request, which
      // must stay free to overlap.
      std::lock_guard<std::mutex> g(mu);
      got.insert(r.status);
    };
    std::thread t1(create), t2(create);
    t1.join();
    t2.join();
    EXPECT_EQ(got, (std::multiset<int>{201, 409})) << i;
  }
}

}  // namespace
}  // namespace qorvan::testsupport
