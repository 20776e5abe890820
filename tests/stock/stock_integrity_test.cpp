// What every stock document keeps true through the real router, whatever
// runs at the same time: one number per document, stock moved only for live
// items and warehouses, the item's one rule for taking stock out, and a
// deleted document that moved nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/schema.hpp"
#include "stock/stock_docs_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

class StockIntegrity : public testsupport::StockDocs {
 protected:
  void SetUp() override {
    StockDocs::SetUp();
    main = addWarehouse("Main");
    van = addWarehouse("Van");
    loose = addItem("Loose");
    strict = addItem("Strict", false);
  }
  int64_t count(const std::string& sql, db::Params p = {}) { return db()->query_row(ctx(), sql, p)->get_int64(0); }
  int64_t allMovements() { return count("SELECT COUNT(*) FROM \"inventoryMovement\""); }
  std::string path(const std::string& kind, int64_t id) { return "/api/v1/" + kind + "/" + std::to_string(id); }
  // A draft through the route; its id.
  int64_t draft(const std::string& kind, const json& body) { return create(kind, body)["id"]; }
  // One line of the item for every kind; a count finds one less than it
  // expected, so that its post moves stock whatever is on hand.
  json oneLine(int64_t item, double qty) {
    return json::array(
        {{{"itemId", item}, {"qty", qty}, {"qtyDelta", qty}, {"systemQty", qty + 1}, {"countedQty", qty}}});
  }
  int64_t main = 0, van = 0, loose = 0, strict = 0;
};

struct Kind {
  const char* name;
  std::string path;
  json head;  // the header fields besides the lines
  std::string index;
};

std::vector<Kind> kinds(int64_t main, int64_t van) {
  return {
      {"adjustment", "stock-adjustments", {{"warehouseId", main}}, "UNQ_stockAdjustment_liveNo"},
      {"issue", "stock-issue-receipts", {{"warehouseId", main}, {"kind", "Issue"}}, "UNQ_stockIssueReceipt_liveNo"},
      {"receipt", "stock-issue-receipts", {{"warehouseId", main}, {"kind", "Receipt"}}, "UNQ_stockIssueReceipt_liveNo"},
      {"stock take", "stock-takes", {{"warehouseId", main}}, "UNQ_stockTake_liveNo"},
      {"transfer", "stock-transfers", {{"fromWarehouseId", main}, {"toWarehouseId", van}}, "UNQ_stockTransfer_liveNo"}};
}

// Sixteen blank-numbered creates at once, a few rounds: every one answers
// 200 with a number of its own.
TEST_F(StockIntegrity, ConcurrentBlankNumberedCreatesGetDistinctNumbers) {
  constexpr int kClients = 16, kRounds = 3;
  for (const Kind& k : kinds(main, van)) {
    json body = k.head;
    body["lines"] = oneLine(loose, 1);
    std::set<std::string> numbers;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<Reply> replies(kClients);
      std::vector<std::thread> clients;
      for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] { replies[i] = send("POST", "/api/v1/" + k.path, body); });
      }
      for (auto& t : clients) t.join();
      for (const Reply& r : replies) {
        ASSERT_EQ(r.status, 200) << k.name << ": " << r.res.body;
        numbers.insert(r.json()["item"].value("documentNo", ""));
      }
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kClients * kRounds)) << k.name;
    EXPECT_TRUE(db::indexExists(ctx(), db(), k.index)) << k.name;
  }
}

// A typed number a live document bears, in any case, is refused; a deleted
// document's number is free again.
TEST_F(StockIntegrity, ATypedNumberInUseIsRefused) {
  for (const Kind& k : kinds(main, van)) {
    json body = k.head;
    body["lines"] = oneLine(loose, 1);
    body["documentNo"] = std::string("K-") + k.name;
    const int64_t first = draft(k.path, body);
    body["documentNo"] = std::string(" k-") + k.name + " ";
    EXPECT_EQ(refusal(send("POST", "/api/v1/" + k.path, body)), "400 documentNoExists") << k.name;
    json blank = k.head;
    blank["lines"] = oneLine(loose, 1);
    const int64_t other = draft(k.path, blank);
    EXPECT_EQ(refusal(send("PUT", path(k.path, other), body)), "400 documentNoExists") << k.name;
    ASSERT_EQ(call("DELETE", path(k.path, first)).status, 200) << k.name;
    EXPECT_EQ(send("POST", "/api/v1/" + k.path, body).status, 200) << k.name;
  }
}

// Each post names something that is not there: refused with the owner's
// code, and no stock, movement or journal line written.
TEST_F(StockIntegrity, PostingsOnlyToLiveItemsWarehousesAndDetailCards) {
  cards({{41, "21"}}, "aggregate");
  cards({{40, "2101"}, {77, "52"}});
  const int64_t gone = addItem("Gone");
  db()->exec(ctx(), "UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = ?", {gone});
  const int64_t closed = addWarehouse("Closed");
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE WHERE \"warehouseId\" = ?", {closed});
  auto transfer = [&](int64_t to, double freight, int64_t card) {
    return json{{"fromWarehouseId", main},
                {"toWarehouseId", to},
                {"freightAmount", freight},
                {"freightCreditAccountCardId", card},
                {"lines", oneLine(loose, 2)}};
  };
  struct Case {
    const char* name;
    std::string path;
    json body;
    std::string want;
  };
  const Case cases[] = {
      {"adjustment of no item",
       "stock-adjustments",
       {{"warehouseId", main}, {"lines", oneLine(999999, 5)}},
       "400 invalidItem"},
      {"receipt of a deleted item",
       "stock-issue-receipts",
       {{"warehouseId", main}, {"kind", "Receipt"}, {"lines", oneLine(gone, 5)}},
       "400 invalidItem"},
      {"stock take in no warehouse",
       "stock-takes",
       {{"warehouseId", 999999}, {"lines", oneLine(loose, 3)}},
       "400 invalidWarehouse"},
      {"issue from a deleted warehouse",
       "stock-issue-receipts",
       {{"warehouseId", closed}, {"kind", "Issue"}, {"lines", oneLine(loose, 1)}},
       "400 invalidWarehouse"},
      {"transfer to no warehouse", "stock-transfers", transfer(999999, 0, 0), "400 invalidWarehouse"},
      {"freight to no card", "stock-transfers", transfer(van, 10, 999999), "400 invalidAccountCard"},
      {"freight to an aggregate card", "stock-transfers", transfer(van, 10, 41), "400 invalidAccountCard"},
  };
  for (const Case& c : cases) {
    const int64_t id = draft(c.path, c.body);
    EXPECT_EQ(refusal(post(c.path, id)), c.want) << c.name;
    EXPECT_EQ(get(path(c.path, id)).json()["item"]["status"], "Draft") << c.name;
  }
  EXPECT_EQ(allMovements(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemWarehouse\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntryLine\""), 0);
  // The same freight to a live detail card posts.
  const int64_t ok = draft("stock-transfers", transfer(van, 10, 40));
  EXPECT_EQ(post("stock-transfers", ok).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntryLine\""), 2);
}

// Every stock-out follows the item's rule, the one the sales post follows:
// an item that does not accept negative stock gives only what is on hand.
TEST_F(StockIntegrity, EveryStockOutFollowsTheItemsNegativeStockRule) {
  struct Case {
    const char* name;
    std::string path;
    json head;
    double qty;
  };
  const Case outs[] = {
      {"issue", "stock-issue-receipts", {{"warehouseId", main}, {"kind", "Issue"}}, 5},
      {"adjustment down", "stock-adjustments", {{"warehouseId", main}}, -5},
      {"transfer source", "stock-transfers", {{"fromWarehouseId", main}, {"toWarehouseId", van}}, 5},
  };
  setOnHand(strict, main, 2);
  setOnHand(loose, main, 2);
  for (const Case& c : outs) {
    for (const bool accepts : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (accepts ? ", accepts negative" : ", does not"));
      const int64_t item = accepts ? loose : strict;
      const double before = onHand(item, main);
      json body = c.head;
      body["lines"] = oneLine(item, c.qty);
      const int64_t id = draft(c.path, body);
      auto r = post(c.path, id);
      if (accepts) {
        EXPECT_EQ(r.status, 200) << r.res.body;
        EXPECT_DOUBLE_EQ(onHand(item, main), before - 5);
      } else {
        EXPECT_EQ(refusal(r), "400 insufficientStock");
        EXPECT_DOUBLE_EQ(onHand(item, main), 2);
        EXPECT_EQ(movements(body.contains("kind")         ? "stockIssueReceipt"
                            : c.path == "stock-transfers" ? "stockTransfer"
                                                          : "stockAdjustment",
                            id),
                  0);
      }
    }
  }
  // Two at once for the last two units: one gets them, the other is refused.
  json issue{{"warehouseId", main}, {"kind", "Issue"}, {"lines", oneLine(strict, 2)}};
  for (int round = 0; round < 5; ++round) {
    if (round > 0)
      db()->exec(ctx(),
                 "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 2 WHERE "
                 "\"itemWarehouseItemId\" = ?",
                 {strict});
    const int64_t x = draft("stock-issue-receipts", issue), y = draft("stock-issue-receipts", issue);
    auto [rx, ry] =
        together([&] { return post("stock-issue-receipts", x); }, [&] { return post("stock-issue-receipts", y); });
    EXPECT_EQ((rx.status == 200) + (ry.status == 200), 1) << rx.res.body << " / " << ry.res.body;
    for (const Reply* r : {&rx, &ry}) {
      if (r->status != 200) {
        EXPECT_EQ(refusal(*r), "400 insufficientStock");
      }
    }
    EXPECT_DOUBLE_EQ(onHand(strict, main), 0);
  }
  // A count sets what it found, whatever the rule.
  json take{{"warehouseId", main}, {"lines", json::array({{{"itemId", strict}, {"systemQty", 3}, {"countedQty", 1}}})}};
  EXPECT_EQ(post("stock-takes", draft("stock-takes", take)).status, 200);
  EXPECT_DOUBLE_EQ(onHand(strict, main), -2);
}

// A post racing a delete of every stock document kind: either the delete
// wins and nothing moved, or the post wins and the delete is refused.
TEST_F(StockIntegrity, APostRacingADeleteOfEveryKind) {
  for (const Kind& k : kinds(main, van)) {
    json body = k.head;
    body["lines"] = oneLine(loose, 1);
    const std::string source = k.path == "stock-adjustments" ? "stockAdjustment"
                               : k.path == "stock-takes"     ? "stockTake"
                               : k.path == "stock-transfers" ? "stockTransfer"
                                                             : "stockIssueReceipt";
    for (int round = 0; round < 10; ++round) {
      const int64_t id = draft(k.path, body);
      auto [p, d] = together([&] { return post(k.path, id); }, [&] { return call("DELETE", path(k.path, id)); });
      auto doc = get(path(k.path, id));
      if (doc.status == 404) {
        EXPECT_EQ(d.status, 200) << k.name << ": " << d.res.body;
        EXPECT_EQ(movements(source, id), 0) << k.name << ": " << p.res.body;
      } else {
        EXPECT_EQ(doc.json()["item"]["status"], "Posted") << k.name;
        EXPECT_GT(movements(source, id), 0) << k.name;
        EXPECT_EQ(refusal(d), "400 cannotDeletePosted") << k.name;
      }
    }
  }
}

}  // namespace
