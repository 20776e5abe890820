// Stock takes from the warehouse preview to the post, and the stocktaking
// report over posted takes.
#include <gtest/gtest.h>

#include "stock/stock_docs_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

class StockTakes : public testsupport::StockDocs {
 protected:
  void SetUp() override {
    StockDocs::SetUp();
    wh = addWarehouse("Main");
    a = addItem("Apple");
    b = addItem("Bread");
    c = addItem("Cheese");
  }
  json take(json lines) { return create("stock-takes", {{"warehouseId", wh}, {"lines", std::move(lines)}}); }
  json line(int64_t item, double system, double counted, double rate = 0) {
    return {{"itemId", item}, {"systemQty", system}, {"countedQty", counted}, {"conversionRate", rate}};
  }
  int64_t postedTake(json lines) {
    const int64_t id = take(std::move(lines))["id"];
    EXPECT_EQ(post("stock-takes", id).status, 200);
    return id;
  }
  int64_t wh = 0, a = 0, b = 0, c = 0;
};

TEST_F(StockTakes, PreviewListsTheNonZeroQuantitiesByName) {
  setOnHand(c, wh, -2);
  setOnHand(b, wh, 0);
  setOnHand(a, wh, 5);
  auto r = get("/api/v1/stock-takes/preview-warehouse/" + std::to_string(wh));
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json lines = r.json()["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["itemTxt"], "Apple");
  EXPECT_EQ(lines[0]["systemQty"], 5);
  EXPECT_EQ(lines[0]["countedQty"], 5);
  EXPECT_EQ(lines[0]["sortOrder"], 1);
  EXPECT_EQ(lines[1]["itemTxt"], "Cheese");
  EXPECT_EQ(lines[1]["systemQty"], -2);
  EXPECT_EQ(lines[1]["sortOrder"], 2);
  EXPECT_EQ(r.json()["warehouseId"], wh);
  EXPECT_EQ(refusal(get("/api/v1/stock-takes/preview-warehouse/x")), "400 warehouseRequired");
}

TEST_F(StockTakes, SaveFixesTheDifference) {
  setOnHand(c, wh, 4);
  json doc = take(json::array({line(a, 10, 7), line(b, 10, 7, 12), line(c, 0, 4), line(0, 1, 1)}));
  EXPECT_EQ(doc["documentNo"], "TK-001");
  ASSERT_EQ(doc["lines"].size(), 3u);
  EXPECT_EQ(doc["lines"][0]["qtyBase"], -3);
  EXPECT_EQ(doc["lines"][0]["variance"], -3);
  EXPECT_EQ(doc["lines"][1]["qtyBase"], -36);
  EXPECT_EQ(doc["lines"][2]["systemQty"], 4);
  EXPECT_EQ(doc["lines"][2]["qtyBase"], 0);
  EXPECT_EQ(refusal(send("POST", "/api/v1/stock-takes", {{"warehouseId", wh}, {"lines", json::array({line(0, 1, 2)})}})),
            "400 linesRequired");
}

TEST_F(StockTakes, PostAppliesTheSavedDifference) {
  setOnHand(a, wh, 10);
  const int64_t id = take(json::array({line(a, 10, 8)}))["id"];
  db()->exec(ctx(), "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = \"itemWarehouseQuantity\" - 3");
  ASSERT_EQ(post("stock-takes", id).status, 200);
  EXPECT_DOUBLE_EQ(onHand(a, wh), 5);
  EXPECT_EQ(refusal(post("stock-takes", id)), "400 alreadyPosted");

  const int64_t even = take(json::array({line(b, 3, 3), line(c, 2, 2)}))["id"];
  auto r = post("stock-takes", even);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Posted");
  EXPECT_EQ(movements("stockTake", even), 0);
}

TEST_F(StockTakes, ReportOfPostedTakes) {
  take(json::array({line(a, 1, 9)}));  // a draft adds nothing
  const int64_t id = postedTake(json::array({line(a, 10, 12), line(b, 5, 3), line(c, 4, 4)}));
  auto r = get("/api/v1/reports/stocktaking");
  ASSERT_EQ(r.status, 200) << r.res.body;
  json s = r.json()["summary"];
  EXPECT_EQ(s["rowCount"], 3);
  EXPECT_EQ(s["takeCount"], 1);
  EXPECT_EQ(s["variancePlus"], 2);
  EXPECT_EQ(s["varianceMinus"], -2);
  EXPECT_EQ(s["note"], "postedStockTakesOnly");
  EXPECT_EQ(r.json()["items"][0]["variance"], 2);
  EXPECT_EQ(r.json()["items"][1]["variance"], -2);
  EXPECT_EQ(r.json()["items"][0]["takeId"], id);

  EXPECT_EQ(get("/api/v1/reports/stocktaking?variancesOnly=TRUE").json()["summary"]["rowCount"], 2);
  EXPECT_EQ(get("/api/v1/reports/stocktaking?variancesOnly=yes").json()["summary"]["rowCount"], 3);
  auto page2 = get("/api/v1/reports/stocktaking?page=2&pageSize=1").json();
  EXPECT_EQ(page2["items"][0]["variance"], -2);
  EXPECT_EQ(page2["summary"]["rowCount"], 3);

  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST('2024-05-31 23:30:00' AS TIMESTAMP)");
  EXPECT_EQ(get("/api/v1/reports/stocktaking?from=2024-05-01&to=2024-05-31").json()["summary"]["rowCount"], 3);
  EXPECT_EQ(get("/api/v1/reports/stocktaking?from=2024-06-01").json()["summary"]["rowCount"], 0);
  json loose = get("/api/v1/reports/stocktaking?from=01/05/2024").json()["summary"];
  EXPECT_EQ(loose["rowCount"], 3);
  EXPECT_EQ(loose["from"], "01/05/2024");
}

}  // namespace
