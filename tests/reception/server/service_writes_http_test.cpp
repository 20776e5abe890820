// What a create or update of a service accepts, stores and refuses, through
// the real router.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reception/server/service_write.hpp"
#include "services_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class ServiceWrites : public testsupport::ServicesHttp {};

// "" for a value returned, else the code of the failure.
template <typename F>
std::string failure(F&& fn) {
  // The result of fn is thrown away. An exception of another type is not caught here and fails the
  // test.
  try {
    fn();
    return "";
  } catch (const core::Error& e) {
    return e.code();
  }
}

// A plain TEST without the fixture, because the two checks are called directly and need neither
// server nor rows.
TEST(ServiceChecks, AmountsAndChildIDs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An empty v stands for a field that was not sent. The want is the caller's own code for a bad
  // amount, but a fixed code for one that is too large.
  struct Amount {
    std::optional<double> v;
    bool allowZero;
    std::string want;
  };
  // A missing amount passes where zero is allowed and is refused where it is not. 1e-9 is refused
  // like 0: it is above zero, but at the six decimals of the price columns it becomes 0.000000.
  // NaN needs its own row because comparisons such as v < 0 are false for it, so a range test
  // alone could let it through. The upper limit is inclusive, so 1e12 passes and 1e12 + 0.01 does
  // not.
  const std::vector<Amount> amounts = {
      {std::nullopt, true, ""}, {std::nullopt, false, "bad"},
      {0, false, "bad"},        {1e-9, false, "bad"},
      {-0.5, true, "bad"},      {nan, true, "bad"},
      {1e12, true, ""},         {1e12 + 0.01, true, "numberOutOfRange"},
      {150, true, ""},
  };
  // The -1 is used just in the failure message, for a missing amount.
  for (const auto& a : amounts)
    EXPECT_EQ(failure([&] { reception::validateServiceDecimal(a.v, a.allowZero, "bad"); }), a.want)
        << a.v.value_or(-1) << " zero " << a.allowZero;
  // The last argument stands in for a missing amount. 2.5 is exact in binary, so it can be
  // compared without a tolerance.
  EXPECT_EQ(reception::validateServiceDecimal(std::nullopt, true, "bad", 2.5).to_double(), 2.5);

  // One set is shared by all rows below, so their order matters: 7 is accepted the first time and
  // is a duplicate the second time.
  std::set<int64_t> seen;
  // A missing id and 0 both mean a new row, so they may repeat. The upper bound is that of a
  // 32-bit INTEGER: 2147483647 is accepted and one more is refused.
  const std::vector<std::pair<std::optional<int64_t>, std::string>> ids = {{std::nullopt, ""},
                                                                           {0, ""},
                                                                           {0, ""},
                                                                           {7, ""},
                                                                           {7, "duplicateChildId"},
                                                                           {-1, "invalidChildId"},
                                                                           {2147483648LL, "invalidChildId"},
                                                                           {2147483647LL, ""}};
  for (const auto& [id, want] : ids)
    EXPECT_EQ(failure([&] { reception::normalizeServiceChildID(id, seen); }), want) << id.value_or(-99);
  // New rows and refused ids leave no trace in the set; otherwise a second 0 would count as a
  // duplicate.
  EXPECT_EQ(seen, (std::set<int64_t>{7, 2147483647LL}));
}

// Both ends belong to the range. That is why 0 to 5 and 5 to 10 overlap at 5 in the cases below,
// unless the type or the unit differs.
json rule(int64_t type, const std::string& unit, double from, double to) {
  return {{"serviceClientTypeId", type}, {"ageUnit", unit}, {"ageFrom", from}, {"ageTo", to}};
}
// Without more, the phase has no number, and two such phases get the same default and collide.
// Keys in more win over those set here, so a case can override the name too.
json phase(const std::string& name, const json& more = json::object()) {
  json p = {{"txt", name}};
  p.update(more);
  return p;
}

// The cases share one database and run from top to bottom. The repeated X1 is refused just because
// the first case stored it, so a new case needs a code of its own unless the clash is what it
// tests.
TEST_F(ServiceWrites, EachCheckAnswersItsCodeInOrder) {
  struct Case {
    const char* name;
    json body;
    std::string want;  // "<status> <message>"; "201 " for a create
  };
  // Sent with a Value component in R1, which is accepted but must not store the choice.
  const json choice = json::array({{{"txt", "Positive"}}});
  // Some cases break two rules to show which check comes first. The unknown contract party sent
  // twice answers 409 for the duplicate, not 400 for the missing account. The order kind ignores
  // case while the result type does not: LAB is accepted and value is refused. In M4 the unit
  // exists but belongs to the second item, so finding the unit row is not enough. In M3 the same
  // item is accepted twice, because uniqueness holds within one phase.
  const std::vector<Case> cases = {
      {"code trimmed", svc(" X1 "), "201 "},
      {"the same code again", svc("X1"), "409 codeExists"},
      {"the code in other letters is another code", svc("x1"), "201 "},
      {"blank code", svc(" "), "400 codeRequired"},
      {"blank name", svc("N0", {{"txt", " "}}), "400 nameRequired"},
      {"all departments with one", svc("D1", {{"departmentId", dept[2]}}), "400 departmentMutuallyExclusive"},
      {"all departments with 0", svc("D2", {{"departmentId", 0}}), "201 "},
      {"no department without the flag", svc("D3", {{"allDepartments", false}}), "400 departmentRequired"},
      {"a department that is no row", svc("D4", {{"allDepartments", false}, {"departmentId", 999}}),
       "400 invalidDepartment"},
      {"one department", svc("D5", {{"allDepartments", false}, {"departmentId", dept[0]}}), "201 "},
      {"negative display order", svc("O1", {{"displayOrder", -1}}), "400 invalidDisplayOrder"},
      {"the largest display order", svc("O2", {{"displayOrder", 2147483647}}), "201 "},
      {"colour in mixed case", svc("C1", {{"color", "#a1B2c3"}}), "201 "},
      {"colour of five digits", svc("C2", {{"color", "#a1b2c"}}), "400 invalidColor"},
      {"colour without #", svc("C3", {{"color", "a1b2c3"}}), "400 invalidColor"},
      {"order kind in capitals", svc("K1", {{"defaultOrderKind", "LAB"}}), "201 "},
      {"another order kind", svc("K2", {{"defaultOrderKind", "xray"}}), "400 invalidDefaultOrderKind"},
      {"percent above 100", svc("P1", {{"maxDiscountPercent", 150}}), "201 "},
      // 1e12 passes the check, but DECIMAL(18,6) holds twelve whole digits.
      {"exactly 1e12", svc("P2", {{"directSalePrice", 1e12}}), "400 dataError"},
      {"twelve whole digits", svc("P5", {{"directSalePrice", 999999999999.5}}), "201 "},
      {"just above 1e12", svc("P3", {{"directCost", 1000000000000.5}}), "400 numberOutOfRange"},
      {"negative cost", svc("P4", {{"directCost", -1}}), "400 invalidDirectCost"},
      {"Value component sent with choices",
       svc("R1", {{"resultComponents", {{{"txt", "Hb"}, {"resultType", "Value"}, {"choices", choice}}}}}), "201 "},
      {"Choice component without choices",
       svc("R2", {{"resultComponents", {{{"txt", "Hb"}, {"resultType", "Choice"}}}}}), "400 choicesRequired"},
      {"result type in lower case", svc("R3", {{"resultComponents", {{{"txt", "Hb"}, {"resultType", "value"}}}}}),
       "400 invalidResultType"},
      {"touching age ranges of one type and unit",
       svc("A1", {{"resultComponents",
                   {{{"txt", "Hb"},
                     {"resultType", "Value"},
                     {"rules", {rule(adults, "Year", 0, 5), rule(adults, "Year", 5, 10)}}}}}}),
       "409 ageRangeOverlap"},
      {"the same ranges in years and months",
       svc("A2", {{"resultComponents",
                   {{{"txt", "Hb"},
                     {"resultType", "Value"},
                     {"rules", {rule(adults, "Year", 0, 5), rule(adults, "Month", 5, 10)}}}}}}),
       "201 "},
      {"age from above age to",
       svc("A3",
           {{"resultComponents", {{{"txt", "Hb"}, {"resultType", "Value"}, {"rules", {rule(adults, "Year", 10, 5)}}}}}}),
       "400 invalidAgeRange"},
      {"a client type that is no row",
       svc("A4",
           {{"resultComponents", {{{"txt", "Hb"}, {"resultType", "Value"}, {"rules", {rule(999, "Year", 0, 5)}}}}}}),
       "400 invalidServiceClientType"},
      {"two prices for one unknown party, before it is looked up",
       svc("CP1", {{"contractPrices", {{{"contractAccountId", 9999}}, {{"contractAccountId", 9999}}}}}),
       "409 duplicateContractAccount"},
      {"a customer as contract party", svc("CP2", {{"contractPrices", {{{"contractAccountId", customer}}}}}),
       "400 invalidContractAccount"},
      {"a supplier as contract party", svc("CP3", {{"contractPrices", {{{"contractAccountId", supplier}}}}}),
       "400 invalidContractAccount"},
      {"a contract party", svc("CP4", {{"contractPrices", {{{"contractAccountId", contractParty}, {"price", 9}}}}}),
       "201 "},
      {"two phases without numbers", svc("F1", {{"phases", {phase("a", {{"executionOrder", 1}}), phase("b")}}}),
       "409 duplicatePhaseNumber"},
      {"material of quantity 0",
       svc("M1", {{"phases", {phase("a", {{"materials", {{{"itemId", item}, {"itemUnitId", unit}, {"qty", 0}}}}})}}}),
       "400 invalidQty"},
      {"one item twice in a phase",
       svc("M2", {{"phases",
                   {phase("a", {{"materials",
                                 {{{"itemId", item}, {"itemUnitId", unit}, {"qty", 1}},
                                  {{"itemId", item}, {"itemUnitId", unit}, {"qty", 2}}}}})}}}),
       "409 duplicateItem"},
      {"one item in two phases",
       svc("M3", {{"phases",
                   {phase("a", {{"materials", {{{"itemId", item}, {"itemUnitId", unit}, {"qty", 1}}}}}),
                    phase("b", {{"phaseNumber", 2},
                                {"executionOrder", 2},
                                {"materials", {{{"itemId", item}, {"itemUnitId", unit}, {"qty", 1}}}}})}}}),
       "201 "},
      {"a unit row of another item",
       svc("M4", {{"phases", {phase("a", {{"materials", {{{"itemId", item}, {"itemUnitId", unit2}, {"qty", 1}}}}})}}}),
       "400 invalidItemUnit"},
      {"child id -1", svc("I1", {{"contractPrices", {{{"id", -1}, {"contractAccountId", contractParty}}}}}),
       "400 invalidChildId"},
      {"one child id twice",
       svc("I2", {{"phases", {phase("a", {{"id", 5}}), phase("b", {{"id", 5}, {"phaseNumber", 2}})}}}),
       "400 duplicateChildId"},
      {"a name longer than its column", svc("L1", {{"txt", std::string(223, 'n')}}), "400 dataError"},
      {"a number as the code", json{{"code", 5}, {"txt", "A"}}, "400 invalidRequestBody"},
  };
  for (const auto& c : cases) {
    auto r = send("POST", "/api/v1/services", c.body);
    // The case name goes into the message, since the loop does not stop at the first mismatch.
    EXPECT_EQ(refusal(r), c.want) << c.name << ": " << r.res.body;
    if (r.status >= 400) {
      // This covers the dataError cases too, where a value passed the checks and failed later: the
      // client gets the code without the detail behind it.
      EXPECT_FALSE(r.json().contains("technicalDetail")) << c.name;
    }
  }
  // What the accepted ones stored, and that the refused ones stored nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"service\" WHERE \"serviceCode\" = 'X1'"), 1);
  // The kind was sent as LAB, so this shows that the stored spelling is the fixed one and not the
  // client's.
  EXPECT_EQ(text("SELECT \"serviceDefaultOrderKind\" FROM \"service\" WHERE \"serviceCode\" = 'K1'"), "Lab");
  // These were refused at different points: D1 by a check of the service's own fields, A1 and M2
  // over their child lists, L1 and P2 as dataError. None of them may leave a service row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"service\" WHERE \"serviceCode\" IN ('L1', 'M2', 'A1', 'D1', 'P2')"), 0);
  // The 0 holds while no accepted case sends a Choice component with choices. Adding one to the
  // list means changing this number.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"serviceResultComponentChoice\""), 0);  // the Value component keeps none
  // The text is passed through call as it stands, because send takes a json value and so could not
  // carry a broken body.
  EXPECT_EQ(call("POST", "/api/v1/services", "{not json").json().value("message", ""), "invalidRequestBody");
}

TEST_F(ServiceWrites, AnUpdateKeepsItsOwnCodeButNotAnothers) {
  const int64_t a = create(svc("U1"));
  create(svc("U2"));
  // The code is already in the table, on the row being updated, so the search for duplicates has
  // to leave that row out.
  EXPECT_EQ(refusal(send("PUT", path(a), svc("U1", {{"txt", "Renamed"}}))), "200 ");
  EXPECT_EQ(refusal(send("PUT", path(a), svc("U2"))), "409 codeExists");
  // The refused update carried another name as well, so reading Renamed shows that none of it was
  // written.
  EXPECT_EQ(read(a)["txt"], "Renamed");
  // A deleted service gives its code free.
  ASSERT_EQ(call("DELETE", path(a)).status, 200);
  // The earlier U1 was created and deleted through the same routes, so the check for a taken code
  // must look at live services alone.
  EXPECT_EQ(refusal(send("POST", "/api/v1/services", svc("U1"))), "201 ");
}

}  // namespace
