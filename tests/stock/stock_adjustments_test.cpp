// Stock adjustments and issues and receipts through the real router: saving,
// the numbers, the line rules, posting and deleting.
#include <gtest/gtest.h>

#include "stock/stock_docs_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Saves adjustments, issues and receipts through the router, posts some of them, and checks the
// replies, the stock on hand and the rows written. Setup plants one warehouse and two items, and
// the builders put that warehouse into each document they send. A saved document is a draft and
// moves no stock; posting turns its lines into movements, and a posted adjustment refuses edits, a
// second post and deletion. The tests for issues and receipts inherit this setup, so both kinds of
// document run over the same warehouse and items.
class StockAdjustments : public testsupport::StockDocs {
 protected:
  void SetUp() override {
    StockDocs::SetUp();
    wh = addWarehouse("Main");
    a = addItem("Apple");
    b = addItem("Bread");
  }
  // An empty number asks the server to give the next one. The lines may be empty too: an
  // adjustment can be saved without lines, though not posted.
  json adjustment(json lines, std::string number = "") {
    return create("stock-adjustments", {{"documentNo", number}, {"warehouseId", wh}, {"lines", std::move(lines)}});
  }
  int64_t wh = 0, a = 0, b = 0;
};

TEST_F(StockAdjustments, NumbersAndTheLinesASaveKeeps) {
  // The first base is worked out as -2 * 12 = -24, while the second line sends its own base of
  // -30, which wins over the product. The third line has no quantity and the fourth no item, so
  // both are dropped and three remain.
  json first = adjustment(json::array({{{"itemId", a}, {"qtyDelta", -2}, {"conversionRate", 12}},
                                       {{"itemId", a}, {"qtyDelta", -2}, {"conversionRate", 12}, {"qtyBase", -30}},
                                       {{"itemId", b}, {"qtyDelta", 0}},
                                       {{"itemId", 0}, {"qtyDelta", 5}},
                                       {{"itemId", b}, {"qtyDelta", 1}}}));
  EXPECT_EQ(first["documentNo"], "SA-001");
  EXPECT_EQ(first["status"], "Draft");
  // Stops the test on a wrong count, since the checks below index up to the third line.
  ASSERT_EQ(first["lines"].size(), 3u);
  EXPECT_EQ(first["lineCount"], 3);
  EXPECT_EQ(first["lines"][0]["qtyBase"], -24);
  EXPECT_EQ(first["lines"][1]["qtyBase"], -30);
  EXPECT_EQ(first["lines"][0]["itemTxt"], "Apple");
  EXPECT_EQ(first["lines"][2]["sortOrder"], 5);  // dropped lines keep their places
  EXPECT_EQ(adjustment(json::array(), "  ADJ-7 ")["documentNo"], "ADJ-7");
  // The next number follows the highest one in use whatever its prefix: 7 from ADJ-7 beats 1 from
  // SA-001, which gives 8 under the usual prefix.
  EXPECT_EQ(get("/api/v1/stock-adjustments/suggest-code").json()["code"], "SA-008");  // ADJ-7 counts too

  // A second save replaces the lines; the first set stays, marked deleted.
  const std::string path = "/api/v1/stock-adjustments/" + std::to_string(first["id"].get<int64_t>());
  // No documentNo is sent, so the document does not keep SA-001 but takes the next free number,
  // SA-008.
  auto r = send("PUT", path, {{"warehouseId", wh}, {"lines", json::array({{{"itemId", b}, {"qtyDelta", 4}}})}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["lines"].size(), 1u);
  EXPECT_EQ(r.json()["item"]["documentNo"], "SA-008");
  // Three lines of the first save and one of the second make 4. The ADJ-7 document was saved
  // without lines and adds none.
  EXPECT_EQ(db()->query_row(ctx(), "SELECT COUNT(*) FROM \"stockAdjustmentLine\"")->get_int64(0), 4);
}

TEST_F(StockAdjustments, Refusals) {
  json draft = adjustment(json::array({{{"itemId", a}, {"qtyDelta", 1}}}));
  const std::string id = std::to_string(draft["id"].get<int64_t>());
  // The status is written in lower case, while replies say "Posted", so the refusals below also
  // show that the check ignores case.
  db()->exec(ctx(),
             "UPDATE \"stockAdjustment\" SET \"stockAdjustmentStatus\" = 'posted' WHERE \"stockAdjustmentId\" = ?",
             {draft["id"].get<int64_t>()});
  // A body that would pass on a draft, so the refusal of the update can only come from the status.
  const json body = {{"warehouseId", wh}, {"lines", json::array({{{"itemId", a}, {"qtyDelta", 1}}})}};
  // An id that is no number, or 0, is invalid. One too large for a 32-bit column is simply not
  // found and must not surface as a database error.
  expectRefusals({
      {"no warehouse", "POST", "/api/v1/stock-adjustments", json{{"warehouseId", 0}}.dump(), "400 warehouseRequired"},
      {"unreadable body", "POST", "/api/v1/stock-adjustments", "{\"warehouseId\":\"x\"}", "400 dataError"},
      {"update of a posted one", "PUT", "/api/v1/stock-adjustments/" + id, body.dump(), "400 alreadyPosted"},
      {"post of a posted one", "POST", "/api/v1/stock-adjustments/" + id + "/post", "", "400 alreadyPosted"},
      {"delete of a posted one", "DELETE", "/api/v1/stock-adjustments/" + id, "", "400 cannotDeletePosted"},
      {"id abc", "GET", "/api/v1/stock-adjustments/abc", "", "400 invalidId"},
      {"id 0 post", "POST", "/api/v1/stock-adjustments/0/post", "", "400 invalidId"},
      {"missing", "GET", "/api/v1/stock-adjustments/999", "", "404 notFound"},
      {"huge id", "PUT", "/api/v1/stock-adjustments/99999999999", body.dump(), "404 notFound"},
  });
}

TEST_F(StockAdjustments, PostMovesEachLineOnceAndDeleteHidesADraft) {
  setOnHand(a, wh, 2);
  // The quantity is not zero as sent but rounds to 0 at six places, so posting finds nothing to
  // move and the document stays a draft.
  json zero = adjustment(json::array({{{"itemId", a}, {"qtyDelta", 0.0000004}}}));
  EXPECT_EQ(refusal(post("stock-adjustments", zero["id"])), "400 linesRequired");
  EXPECT_EQ(get("/api/v1/stock-adjustments/" + std::to_string(zero["id"].get<int64_t>())).json()["item"]["status"],
            "Draft");
  EXPECT_EQ(refusal(post("stock-adjustments", adjustment(json::array())["id"])), "400 linesRequired");

  json doc = adjustment(json::array({{{"itemId", a}, {"qtyDelta", -5}}, {{"itemId", b}, {"qtyDelta", 3}}}));
  const int64_t id = doc["id"];
  auto r = post("stock-adjustments", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Posted");
  // Stock may go below zero: 2 - 5 = -3. Bread had no stock set and ends at 3.
  EXPECT_DOUBLE_EQ(onHand(a, wh), -3);
  EXPECT_DOUBLE_EQ(onHand(b, wh), 3);
  // One movement for each of the two lines. The sign of the quantity gives the direction, so the
  // -5 of Apple is written as "Out".
  EXPECT_EQ(movements("stockAdjustment", id), 2);
  auto dir = db()->query_row(ctx(),
                             "SELECT \"inventoryMovementDirection\" FROM \"inventoryMovement\" WHERE "
                             "\"inventoryMovementItemId\" = ?",
                             {a});
  EXPECT_EQ(dir->get_string(0), "Out");

  // The draft whose posting was refused can still be deleted. Afterwards it is gone both by id and
  // from the list.
  const std::string path = "/api/v1/stock-adjustments/" + std::to_string(zero["id"].get<int64_t>());
  EXPECT_EQ(call("DELETE", path).status, 200);
  EXPECT_EQ(refusal(get(path)), "404 notFound");
  const json items = get("/api/v1/stock-adjustments").json()["items"];
  for (const auto& row : items) EXPECT_NE(row["id"], zero["id"]);
}

class StockIssueReceipts : public StockAdjustments {
 protected:
  // The kind is passed on as given, so tests can send the other spellings the server accepts.
  json document(std::string kind, json lines, std::string number = "") {
    return create("stock-issue-receipts",
                  {{"documentNo", number}, {"kind", kind}, {"warehouseId", wh}, {"lines", std::move(lines)}});
  }
  json one(int64_t item, double qty) { return json::array({{{"itemId", item}, {"qty", qty}}}); }
};

TEST_F(StockIssueReceipts, KindsAndNumbers) {
  EXPECT_EQ(get("/api/v1/stock-issue-receipts/suggest-code").json()["code"], "SR-001");
  // The kind is trimmed and its synonyms are mapped to one stored word: " out " becomes Issue, and
  // the Arabic word below becomes Receipt.
  json issue = document(" out ", one(a, 1));
  EXPECT_EQ(issue["kind"], "Issue");
  EXPECT_EQ(issue["documentNo"], "SI-001");
  json receipt = document("توريد", one(a, 1));
  EXPECT_EQ(receipt["kind"], "Receipt");
  // Issues and receipts share one run of numbers and differ in prefix only, so the receipt after
  // SI-001 is SR-002.
  EXPECT_EQ(receipt["documentNo"], "SR-002");
  // Neither this body nor the next has lines, yet the messages name the kind and the warehouse:
  // those two are checked before the lines.
  EXPECT_EQ(refusal(send("POST", "/api/v1/stock-issue-receipts", {{"kind", "transfer"}, {"warehouseId", wh}})),
            "400 kindRequired");
  EXPECT_EQ(refusal(send("POST", "/api/v1/stock-issue-receipts", {{"kind", "in"}})), "400 warehouseRequired");

  document("Issue", one(a, 1), "SI-005");
  document("Receipt", one(a, 1), "SR-003");
  // The highest number counts, not the latest: SR-003 was saved last, but SI-005 makes the next
  // one 6.
  EXPECT_EQ(document("in", one(a, 1))["documentNo"], "SR-006");
  EXPECT_EQ(get("/api/v1/stock-issue-receipts/suggest-code?kind=issue").json()["code"], "SI-007");
  // The list filter wants the stored word and does not map synonyms as a save does. "out" finds
  // nothing, while "Issue" finds SI-001 and SI-005.
  EXPECT_EQ(get("/api/v1/stock-issue-receipts?kind=out").json()["totalCount"], 0);
  EXPECT_EQ(get("/api/v1/stock-issue-receipts?kind=Issue").json()["totalCount"], 2);
}

TEST_F(StockIssueReceipts, LinesAndPosting) {
  json doc = document("receipt", json::array({{{"itemId", a}, {"qty", 2}, {"conversionRate", 12}},
                                              {{"itemId", b}, {"qty", 2}, {"conversionRate", 12}, {"qtyBase", 30}}}));
  EXPECT_EQ(doc["lines"][0]["qtyBase"], 24);
  EXPECT_EQ(doc["lines"][1]["qtyBase"], 30);
  const int64_t id = doc["id"];
  const std::string path = "/api/v1/stock-issue-receipts/" + std::to_string(id);

  // A save without a line to keep is refused and changes nothing.
  auto r = send("PUT", path,
                {{"kind", "issue"},
                 {"warehouseId", wh},
                 {"documentNo", "X-1"},
                 {"lines", json::array({{{"itemId", a}, {"qty", 0}}, {{"itemId", 0}, {"qty", 3}}})}});
  // One line has no quantity and the other no item, so none is left. An adjustment may be saved
  // like that, an issue or receipt may not.
  EXPECT_EQ(refusal(r), "400 linesRequired");
  json kept = get(path).json()["item"];
  EXPECT_EQ(kept["documentNo"], doc["documentNo"]);
  EXPECT_EQ(kept["kind"], "Receipt");
  EXPECT_EQ(kept["lines"].size(), 2u);

  ASSERT_EQ(post("stock-issue-receipts", id).status, 200);
  // Stock moves by the base quantity, not by the quantity typed: 2 * 12 = 24 here, and the 30 that
  // was sent for Bread.
  EXPECT_DOUBLE_EQ(onHand(a, wh), 24);
  EXPECT_DOUBLE_EQ(onHand(b, wh), 30);
  EXPECT_EQ(movements("stockIssueReceipt", id), 2);

  json out = document("صرف", one(a, 30));
  ASSERT_EQ(post("stock-issue-receipts", out["id"]).status, 200);
  // An issue takes its positive quantity off the stock, 24 - 30 = -6, and going below zero is
  // allowed here too.
  EXPECT_DOUBLE_EQ(onHand(a, wh), -6);
  // The quantity is above zero as sent, so the save keeps the line, but it is stored as 0 and
  // posting then has nothing to move.
  json tiny = document("in", one(a, 0.0000004));
  EXPECT_EQ(tiny["lines"][0]["qty"], 0);
  EXPECT_EQ(refusal(post("stock-issue-receipts", tiny["id"])), "400 linesRequired");
}

// A line's base is the quantity as sent times the rate, rounded once, with
// every digit of 18 kept; the quantity is stored rounded to 6 places.
TEST_F(StockIssueReceipts, QuantityTimesRateIsExact) {
  // The typed third shows why the base is not taken from the stored quantity: 0.3333333 * 3 =
  // 0.9999999 rounds to 1, while 0.333333 * 3 would give 0.999999. A half rounds up: 0.5 *
  // 0.000001 = 0.0000005 becomes 0.000001.
  const struct {
    const char* name;
    const char* line;
    const char* want;  // stored quantity, rate, base
  } cases[] = {
      {"18 digits", R"("qty":123456789012.345678,"conversionRate":1)", "123456789012.345678 1 123456789012.345678"},
      {"18 digits from a rate", R"("qty":2,"conversionRate":61728394506.172839)",
       "2 61728394506.172839 123456789012.345678"},
      {"0.1 + 0.2 as a client sends it", R"("qty":0.30000000000000004,"conversionRate":10)", "0.3 10 3"},
      {"a typed third", R"("qty":0.3333333,"conversionRate":3)", "0.333333 3 1"},
      {"half a millionth from the product", R"("qty":0.5,"conversionRate":0.000001)", "0.5 0.000001 0.000001"},
      {"half a millionth typed", R"("qty":2.0000005)", "2.000001 1 2.000001"},
  };
  for (const auto& c : cases) {
    // The body is put together as text so that the digits reach the server exactly as written.
    // Going through a json number would turn them into a double first.
    auto r = call("POST", "/api/v1/stock-issue-receipts",
                  R"({"kind":"Receipt","warehouseId":)" + std::to_string(wh) + R"(,"lines":[{"itemId":)" +
                      std::to_string(a) + "," + c.line + "}]}");
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    const json doc = r.json()["item"];
    // The values are read from the table as decimals, because a double in the reply cannot be
    // relied on for all 18 digits.
    auto stored = inst.db()->query_row(inst.ctx(),
                                       "SELECT \"stockIssueReceiptLineQty\", \"stockIssueReceiptLineConversionRate\", "
                                       "\"stockIssueReceiptLineQtyBase\" FROM \"stockIssueReceiptLine\" WHERE "
                                       "\"stockIssueReceiptId\" = ?",
                                       {doc["id"].get<int64_t>()});
    ASSERT_TRUE(stored) << c.name;
    std::string got;
    for (int i = 0; i < 3; ++i) got += (i ? " " : "") + stored->get_decimal(i).to_string();
    EXPECT_EQ(got, c.want) << c.name;
    // The reply must carry the double nearest to the stored decimal, so the two are compared for
    // equality without a tolerance.
    EXPECT_EQ(doc["lines"][0]["qtyBase"].get<double>(), stored->get_decimal(2).to_double()) << c.name;
  }
}

}  // namespace
