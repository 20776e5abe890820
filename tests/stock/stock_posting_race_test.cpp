// Posts that meet each other or an edit: a document's lines move stock once,
// and a failing line leaves nothing behind.
#include <gtest/gtest.h>

#include <thread>

#include "stock/stock_docs_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Sends competing requests, or a post that fails part-way, to the stock issue and receipt routes,
// then compares the replies with the document, its movements and the on-hand quantity left behind.
// Each test starts from the one warehouse and item made in SetUp and creates its drafts first, so
// the posts, edits and deletes are what compete. Which request wins is left open: the checks
// accept either outcome, but document and movements must agree on it.
class StockPostingRace : public testsupport::StockDocs {
 protected:
  void SetUp() override {
    StockDocs::SetUp();
    wh = addWarehouse("Main");
    item = addItem("Apple");
  }
  json receipt(double qty, int lines = 1) {
    json l = json::array();
    for (int i = 0; i < lines; ++i)
      l.push_back({{"itemId", item}, {"qty", qty}, {"notes", "line " + std::to_string(i + 1)}});
    return create("stock-issue-receipts", {{"kind", "in"}, {"warehouseId", wh}, {"lines", l}});
  }
  int64_t wh = 0, item = 0;
};

// The header's lock not had in time is the database's lock error (500); the
// stock ledger answers an on-hand row not had in time with its coded 409.
bool refusedAsRace(const testsupport::Reply& r) {
  // A reply object without a message gives an empty string, which matches neither code and so is
  // not taken for a lost race.
  const std::string m = r.json().value("message", "");
  return (r.status == 400 && m == "alreadyPosted") || ((r.status == 500 || r.status == 409) && m == "recordLocked");
}

TEST_F(StockPostingRace, TwoPostsOfOneDraftApplyItOnce) {
  for (int round = 0; round < 20; ++round) {
    const int64_t id = receipt(1)["id"];
    auto [x, y] =
        together([&] { return post("stock-issue-receipts", id); }, [&] { return post("stock-issue-receipts", id); });
    // Each comparison adds 0 or 1: a sum of 2 means both posts claim success, 0 that both were
    // refused.
    const int ok = (x.status == 200) + (y.status == 200);
    EXPECT_EQ(ok, 1) << x.res.body << " / " << y.res.body;
    EXPECT_TRUE(x.status == 200 || refusedAsRace(x)) << x.res.body;
    EXPECT_TRUE(y.status == 200 || refusedAsRace(y)) << y.res.body;
    EXPECT_EQ(movements("stockIssueReceipt", id), 1);
  }
  // Twenty rounds of one unit each; a round applied twice would show here as 21.
  EXPECT_DOUBLE_EQ(onHand(item, wh), 20);
}

TEST_F(StockPostingRace, TwoIssuesOfTheLastUnitBothPass) {
  setOnHand(item, wh, 1);
  // On-hand goes back to zero so that the unit comes from a posted receipt with a movement behind
  // it. Both sums then reach 1 - 1 - 1 = -1.
  db()->exec(ctx(), "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 0");
  ASSERT_EQ(post("stock-issue-receipts", receipt(1)["id"]).status, 200);
  auto issue = [&] {
    return create("stock-issue-receipts",
                  {{"kind", "out"}, {"warehouseId", wh}, {"lines", json::array({{{"itemId", item}, {"qty", 1}}})}});
  };
  const int64_t first = issue()["id"], second = issue()["id"];
  auto [x, y] = together([&] { return post("stock-issue-receipts", first); },
                         [&] { return post("stock-issue-receipts", second); });
  EXPECT_EQ(x.status, 200) << x.res.body;
  EXPECT_EQ(y.status, 200) << y.res.body;
  EXPECT_DOUBLE_EQ(onHand(item, wh), -1);
  EXPECT_DOUBLE_EQ(movedSum(item, wh), -1);
}

TEST_F(StockPostingRace, APostRacingAnEditOrADeleteKeepsMovementsAndLinesTogether) {
  for (int round = 0; round < 10; ++round) {
    const int64_t id = receipt(2, 3)["id"];
    const std::string path = "/api/v1/stock-issue-receipts/" + std::to_string(id);
    const bool del = round % 2 == 1;
    auto [p, e] = together([&] { return post("stock-issue-receipts", id); },
                           [&] {
                             if (del) return call("DELETE", path);
                             return send("PUT", path,
                                         {{"kind", "in"},
                                          {"warehouseId", wh},
                                          {"lines", json::array({{{"itemId", item}, {"qty", 7}}})}});
                           });
    auto doc = get(path);
    if (doc.status == 404) {  // deleted first: nothing moved
      EXPECT_NE(p.status, 200);
      EXPECT_EQ(movements("stockIssueReceipt", id), 0);
      continue;
    }
    // Hides the fixture's item id: from here to the end of the round, item is the document.
    json item = doc.json()["item"];
    if (item["status"] != "Posted") {
      EXPECT_EQ(movements("stockIssueReceipt", id), 0);
      continue;
    }
    // Either three lines of 2 or the edit's single line of 7 may have been posted. Comparing both
    // count and sum with the stored lines catches movements of one version beside lines of the
    // other.
    double lines = 0;
    for (const auto& l : item["lines"]) lines += l["qtyBase"].get<double>();
    auto moved = db()->query_row(ctx(),
                                 "SELECT COUNT(*), SUM(\"inventoryMovementQtyBase\") FROM \"inventoryMovement\" WHERE "
                                 "\"inventoryMovementSourceId\" = ? AND \"inventoryMovementSourceType\" = "
                                 "'stockIssueReceipt'",
                                 {id});
    EXPECT_EQ(moved->get_int64(0), static_cast<int64_t>(item["lines"].size()));
    EXPECT_DOUBLE_EQ(moved->get_double(1), lines);
    EXPECT_FALSE(del && e.status == 200) << "a posted document was deleted";
  }
}

TEST_F(StockPostingRace, AFailingLineLeavesNothing) {
  const int64_t id = receipt(1, 10)["id"];
  // Created before the trigger, whose body names it.
  db()->exec_ddl(ctx(), "CREATE EXCEPTION \"stockTestFail\" 'the fifth line fails'");
  db()->exec_ddl(ctx(),
                 "CREATE TRIGGER \"stockTestFifth\" FOR \"inventoryMovement\" BEFORE INSERT AS BEGIN "
                 "IF (NEW.\"inventoryMovementNotes\" = 'line 5') THEN EXCEPTION \"stockTestFail\"; END");
  // The error is raised inside the post's own insert, so whatever the post wrote for other lines
  // must be undone with it.
  EXPECT_EQ(post("stock-issue-receipts", id).status, 500);
  EXPECT_DOUBLE_EQ(onHand(item, wh), 0);
  EXPECT_EQ(movements("stockIssueReceipt", id), 0);
  EXPECT_EQ(get("/api/v1/stock-issue-receipts/" + std::to_string(id)).json()["item"]["status"], "Draft");
}

}  // namespace
