// The computed price and costs of a service, its children's order and
// joins, and the list's figures against the single read's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class ServiceReads : public testsupport::ServicesHttp {};

// Takes one service through three states and compares its figures after each. The steps build on
// one another, so the order of the cases matters.
TEST_F(ServiceReads, FiguresFollowThePhasesAndTheirMaterials) {
  const int64_t sid = create(svc("CO", {{"directSalePrice", 100}, {"directCost", 30}}));
  // Two units of the material cost 10 to buy and sell for 14, that is 5 and 7 each.
  const json onePhase = {{{"txt", "Clean"},
                          {"phasePrice", 80},
                          {"employeeCost", 10},
                          {"materials", {{{"itemId", item}, {"itemUnitId", unit}, {"qty", 2}}}}}};
  struct Case {
    const char* name;
    std::function<void()> step;
    // service: salePrice, materialsBuyCost, materialsSaleCost, employeeCostTotal, totalCost, companyProfit
    std::vector<double> figures;
  };
  // Without phases the profit is 100 - 30 = 70. With one, the price is the phase's 80 and the cost
  // is 10 for material plus 10 for the employee, leaving 60. The direct figures are still sent but
  // have no effect, and the material's sale value of 14 isn't part of the cost. Once the unit row
  // is gone the material counts as 0, and 80 - 10 leaves 70.
  const std::vector<Case> cases = {
      {"no phases: the direct figures", [] {}, {100, 0, 0, 0, 30, 70}},
      {"one phase: the direct figures no longer count",
       [&] {
         ASSERT_EQ(send("PUT", path(sid),
                        svc("CO", {{"directSalePrice", 100}, {"directCost", 30}, {"phases", onePhase}}))
                       .status,
                   200);
       },
       {80, 10, 14, 10, 20, 60}},
      {"the unit row gone: the material adds nothing",
       [&] { exec("DELETE FROM \"itemUnit\" WHERE \"itemUnitId\" = ?", {unit}); },
       {80, 0, 0, 10, 10, 70}},
  };
  const char* keys[] = {"salePrice",         "materialsBuyCost", "materialsSaleCost",
                        "employeeCostTotal", "totalCost",        "companyProfit"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.step();
    const json one = read(sid);
    // A missing key reads as -1, which no case expects, so it fails instead of passing for a zero.
    for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(one.value(keys[i], -1.0), c.figures[i]) << keys[i];
    // The list carries the same figures and no child lists.
    auto r = get("/api/v1/services?search=CO");
    // Fatal, because the next line takes the first item. The search must find this one service.
    ASSERT_EQ(r.json()["items"].size(), 1u);
    const json row = r.json()["items"][0];
    // The list and the single read must agree exactly, so the JSON values are compared without any
    // tolerance.
    for (const char* k : keys) EXPECT_EQ(row[k], one[k]) << k;
    EXPECT_FALSE(row.contains("phases"));
  }
  // The material row outlives its unit: it is still listed under its item's name, with a null unit
  // and a total of 0.
  const json mat = read(sid)["phases"][0]["materials"][0];
  EXPECT_TRUE(mat["unitId"].is_null());
  EXPECT_EQ(mat["buyTotal"], 0);
  EXPECT_EQ(mat["itemTxt"], "Gauze");
}

TEST_F(ServiceReads, OnePhaseFiguresInDetail) {
  // The same phase as in the test above, here checked at the level of the material and the phase.
  const int64_t sid = create(svc("PH", {{"phases",
                                         {{{"txt", "Clean"},
                                           {"phasePrice", 80},
                                           {"employeeCost", 10},
                                           {"materials", {{{"itemId", item}, {"itemUnitId", unit}, {"qty", 2}}}}}}}}));
  const json p = read(sid)["phases"][0];
  const json m = p["materials"][0];
  EXPECT_EQ(m["buyTotal"], 10);
  EXPECT_EQ(m["saleTotal"], 14);
  // Two of this unit come to 4 of the item's default unit, so one of them holds 2.
  EXPECT_EQ(m["defaultUnitQty"], 4);
  // The request names the item's unit row, while the reply gives the unit that this row points to.
  EXPECT_EQ(m["unitId"], box);
  EXPECT_EQ(m["unitTxt"], "Box");
  EXPECT_EQ(p["materialsBuyCost"], 10);
  EXPECT_EQ(p["materialsSaleCost"], 14);
  // The phase costs 10 for material and 10 for the employee. Its price of 80 less these 20 is the
  // profit below.
  EXPECT_EQ(p["phaseCost"], 20);
  EXPECT_EQ(p["companyProfit"], 60);
}

TEST_F(ServiceReads, ChildrenOrderJoinsAndLeftOutLists) {
  const int64_t bare = create(svc("B0", {{"allDepartments", false}, {"departmentId", dept[1]}}));
  // The department is marked as deleted after the service was saved. The service keeps the id but
  // shows no name for it.
  exec("UPDATE \"department\" SET \"departmentIsDeleted\" = TRUE WHERE \"departmentId\" = ?", {dept[1]});
  const json b = read(bare);
  EXPECT_EQ(b["departmentId"], dept[1]);
  EXPECT_EQ(b["departmentTxt"], "");
  // Lists that were never sent are left out of the reply altogether, not returned empty.
  for (const char* k : {"resultComponents", "contractPrices", "phases"}) EXPECT_FALSE(b.contains(k)) << k;

  // The phases are sent in reverse, so getting them back in the order sent would fail. Phase
  // number and execution order agree on the expected sequence.
  const int64_t sid = create(svc("OR", {{"phases",
                                         {{{"txt", "third"}, {"phaseNumber", 3}, {"executionOrder", 2}},
                                          {{"txt", "second"}, {"phaseNumber", 2}, {"executionOrder", 1}},
                                          {{"txt", "first"}, {"phaseNumber", 1}, {"executionOrder", 0}}}},
                                        {"resultComponents", {{{"txt", "Hb"}, {"resultType", "Value"}}}}}));
  const json s = read(sid);
  std::vector<std::string> names;
  for (const auto& p : s["phases"]) names.push_back(p["txt"]);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
  // One level down it is different: a component or phase that exists carries its empty lists as
  // [].
  EXPECT_EQ(s["resultComponents"][0]["choices"], json::array());
  EXPECT_EQ(s["resultComponents"][0]["rules"], json::array());
  EXPECT_EQ(s["phases"][0]["materials"], json::array());
}

TEST_F(ServiceReads, AListPageCarriesEachServicesOwnFigures) {
  const json mat1 = {{"itemId", item}, {"itemUnitId", unit}, {"qty", 2}};
  const json mat2 = {{"itemId", item2}, {"itemUnitId", unit2}, {"qty", 3}};
  // The creates in a braced list run from left to right, so ids follow the codes L1, L2, L3, the
  // order in which the list is sorted below. The services differ in phases and in the order of
  // their materials, so figures mixed up between rows would show.
  std::vector<int64_t> ids = {
      create(svc("L1", {{"directSalePrice", 9}, {"directCost", 4}})),
      create(svc(
          "L2",
          {{"phases",
            {{{"txt", "a"}, {"phasePrice", 5}, {"materials", {mat1, mat2}}},
             {{"txt", "b"}, {"phaseNumber", 2}, {"executionOrder", 2}, {"employeeCost", 3}, {"materials", {mat2}}}}}})),
      create(svc("L3",
                 {{"phases", {{{"txt", "c"}, {"phasePrice", 40}, {"employeeCost", 1}, {"materials", {mat2, mat1}}}}}})),
  };
  auto r = get("/api/v1/services?sortBy=code");
  const json items = r.json()["items"];
  // Fatal, since the loop indexes three items. It also shows that the list holds no other
  // services.
  ASSERT_EQ(items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const json one = read(ids[i]);
    for (const char* k :
         {"salePrice", "materialsBuyCost", "materialsSaleCost", "employeeCostTotal", "totalCost", "companyProfit"})
      EXPECT_EQ(items[i][k], one[k]) << i << " " << k;
  }
  // Pins one figure by hand, as two equal but wrong reads would pass the loop. The second material
  // is used in both phases and must count twice: 14 + 9 + 9 = 32.
  EXPECT_EQ(items[1]["materialsSaleCost"], 7 * 2 + 3 * 3 + 3 * 3);
}

}  // namespace
