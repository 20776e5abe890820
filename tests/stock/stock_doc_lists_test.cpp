// The three stock document lists share their filters and their order.
#include <gtest/gtest.h>

#include "stock/stock_docs_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Runs the same queries over the lists of adjustments, issue-receipts and stock takes, so that one
// expectation covers all three. Each round creates four documents through the route, posts the
// last, then checks the counts and id order that the filters and sorts give. The item and
// warehouse are made first, since the lines and headers name them. A second test fills the stock
// take table by SQL to pass the row cap.
struct ListKind {
  const char* path;
  const char* kind;  // "" for documents without kinds
  json line;
};

class StockDocLists : public testsupport::StockDocs {
 protected:
  void SetUp() override {
    StockDocs::SetUp();
    wh = addWarehouse("Main");
    item = addItem("Apple");
  }
  int64_t wh = 0, item = 0;
};

TEST_F(StockDocLists, FiltersAndOrder) {
  const std::vector<ListKind> lists = {{"stock-adjustments", "", {{"qtyDelta", 1}}},
                                       {"stock-issue-receipts", "in", {{"qty", 1}}},
                                       {"stock-takes", "", {{"systemQty", 1}, {"countedQty", 2}}}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.path);
    const std::string base = std::string("/api/v1/") + l.path;
    json line = l.line;
    line["itemId"] = item;
    std::vector<int64_t> ids;
    for (const char* number : {"B-2", "A-9", "B-3", "C-1"}) {
      json body = {{"documentNo", number}, {"warehouseId", wh}, {"lines", json::array({line})}};
      if (*l.kind) body["kind"] = l.kind;
      ids.push_back(create(l.path, body)["id"]);
    }
    ASSERT_EQ(post(l.path, ids[3]).status, 200);

    auto count = [&](const std::string& query) { return get(base + query).json()["totalCount"].get<int>(); };
    EXPECT_EQ(count("?status=Posted"), 1);
    EXPECT_EQ(count("?status=posted"), 0);
    // A warehouse id that is not a positive number drops the filter, so all four rows stay; a
    // well-formed id that matches nothing gives none.
    EXPECT_EQ(count("?warehouseId=abc"), 4);
    EXPECT_EQ(count("?warehouseId=-3"), 4);
    EXPECT_EQ(count("?warehouseId=99999999999"), 0);
    EXPECT_EQ(count("?warehouseId=" + std::to_string(wh + 1)), 0);
    EXPECT_EQ(count("?dateFrom=2024/01/31"), 4);
    EXPECT_EQ(count("?dateTo=2024-01-31"), 0);
    EXPECT_EQ(count("?search=main"), 4);
    EXPECT_EQ(count("?search=a-9"), 1);
    EXPECT_EQ(refusal(get(base + "?dateFrom=2024-13-01")), "400 invalidDateFrom");
    EXPECT_EQ(refusal(get(base + "?dateTo=31/12/2024")), "400 invalidDateTo");

    auto order = [&](const std::string& query) {
      std::vector<int64_t> out;
      const json items = get(base + query).json()["items"];
      for (const auto& row : items) out.push_back(row["id"]);
      return out;
    };
    // Descending by number: C-1, B-3, B-2, A-9.
    EXPECT_EQ(order("?sortBy=DocumentNo&sortDir=DESC"), (std::vector<int64_t>{ids[3], ids[2], ids[0], ids[1]}));
    // An unknown sort key is not refused; the rows come in the order they were created.
    EXPECT_EQ(order("?sortBy=price"), ids);
    EXPECT_EQ(order("?sortBy=status&sortDir=asc").front(), ids[2]);  // Draft first, newest id first
    EXPECT_EQ(get(base).json()["items"][0]["lineCount"], 1);
  }
}

TEST_F(StockDocLists, AllIsCappedAtTenThousandRows) {
  // Read first so that the table the raw insert writes to is there.
  ASSERT_EQ(get("/api/v1/stock-takes").status, 200);
  // Counts i from 0 to 10000, which makes 10001 rows, one above the cap.
  db()->exec(ctx(),
             "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10001) DO BEGIN "
             "INSERT INTO \"stockTake\" (\"stockTakeDocumentNo\", \"stockTakeStatus\") VALUES ('TK-' || :i, 'Draft'); "
             "i = i + 1; END END");
  EXPECT_EQ(refusal(get("/api/v1/stock-takes?all=true")), "400 allTooLarge");
  EXPECT_EQ(get("/api/v1/stock-takes?pageSize=5").json()["items"].size(), 5u);
}

}  // namespace
