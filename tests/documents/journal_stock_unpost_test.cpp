// Manual journals and the four stock documents back to "Draft" through the
// real router: which ones may go back, what comes back on hand, and what
// blocks a transfer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "db/schema.hpp"
#include "ledger/journal_schema.hpp"
#include "org/branches.hpp"
#include "org/currencies.hpp"
#include "stock/stock_docs_fixture.hpp"
#include "stock/stock_document_schema.hpp"
#include "support/detail_cards.hpp"
#include "workshop/server/schema.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Sends posted journals and stock documents back to draft over HTTP and compares the replies with
// what the database holds. The journal fixture writes entries straight into the ledger tables,
// while the stock fixture creates and posts through the API. An unposting of stock is judged by
// two records together: the quantity on hand and the sum of the movements not marked deleted,
// which have to shift by the same amount. The transfer fixture adds links that can block the way
// back, and the later stock tests repeat the calls under held locks and in parallel.
class JournalUnpost : public testsupport::SignedInHttp {
 protected:
  // The schemas come before the inserts, and the currency before the branch, because the branch
  // stores the currency's id. Cards 501 and 502 are the accounts that the journal lines below
  // refer to.
  void SetUp() override {
    SignedInHttp::SetUp();
    org::ensureBranchSchema(ctx(), db());
    org::ensureCurrencySchema(ctx(), db());
    ledger::ensureJournalManualSchema(ctx(), db());
    testsupport::detailCards(ctx(), db(), {501, 502});
    const int64_t riyal = inst.insertID(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", \"currencyType\") "
        "VALUES ('Riyal', 'SAR', 1, 0) RETURNING \"currencyId\"");
    branch = inst.insertID(
        "INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultCurrencyId\") VALUES ('Main', ?) RETURNING \"branchId\"",
        {riyal});
  }
  const core::Context& ctx() const { return inst.ctx(); }
  const std::shared_ptr<db::Database>& db() const { return inst.db(); }

  // An entry as stored, with two lines of 10.
  int64_t stored(const std::string& sourceType, std::optional<std::string> status, bool isDeleted = false) {
    // Written directly so that a test can have entries that are deleted, have no status or use
    // another letter case. An empty optional is stored as NULL, which is distinct from an empty
    // string in the table.
    const int64_t id = inst.insertID(
        "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntrySourceType\", \"journalEntrySourceId\", "
        "\"journalEntryStatus\", \"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryIsDeleted\") "
        "VALUES (?, ?, 0, ?, 10, 10, ?) RETURNING \"journalEntryId\"",
        {"JE-9-" + std::to_string(++stored_), sourceType, status ? db::Value(*status) : db::Value(), isDeleted});
    // Card 501 gets a debit of 10 and card 502 a credit of 10, so the lines balance and agree with
    // the totals stored on the entry.
    for (int64_t card : {501, 502}) {
      db()->exec(ctx(),
                 "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
                 "\"journalEntryLineDebit\", \"journalEntryLineCredit\") VALUES (?, ?, ?, ?)",
                 {id, card, card == 501 ? 10 : 0, card == 502 ? 10 : 0});
    }
    return id;
  }
  testsupport::Reply unpost(const std::string& id) { return call("POST", "/api/v1/journals/" + id + "/unpost"); }
  // NULL and an empty status both read as an empty string, because COALESCE replaces NULL before
  // the text is fetched.
  std::string storedStatus(int64_t id) {
    return db()
        ->query_row(ctx(),
                    "SELECT COALESCE(\"journalEntryStatus\", '') FROM \"journalEntry\" WHERE \"journalEntryId\" = ?",
                    {id})
        ->get_string(0);
  }

  int64_t branch = 0;
  // Raised before each use, so entries are numbered JE-9-1, JE-9-2 and so on, without repeats
  // inside a test.
  int stored_ = 0;
};

// An entry has to be manual, posted and not deleted to go back. The refused cases each miss one or
// more of these, and the refusals at the end are about the id itself.
TEST_F(JournalUnpost, OnlyAPostedManualJournalGoesBack) {
  struct Case {
    const char* name;
    std::string sourceType;
    std::optional<std::string> status;
    bool isDeleted;
    std::string want;  // "" for 200
  };
  // The last row shows that source type and status are compared without regard to case. A missing
  // status, empty or NULL, counts as not posted.
  const Case cases[] = {
      {"manual draft", "Manual", std::string("Draft"), false, "400 documentLocked"},
      {"manual without status", "Manual", std::string(""), false, "400 documentLocked"},
      {"manual with NULL status", "Manual", std::nullopt, false, "400 documentLocked"},
      {"posted sales invoice entry", "salesInvoice", std::string("Posted"), false, "400 documentLocked"},
      {"document entry without status", "receiptVoucher", std::nullopt, false, "400 documentLocked"},
      {"deleted manual journal", "Manual", std::string("Posted"), true, "404 notFound"},
      {"stored lower case", "manual", std::string("posted"), false, ""},
  };
  for (const auto& c : cases) {
    const int64_t id = stored(c.sourceType, c.status, c.isDeleted);
    // Read before the request, so a refusal can be shown to leave the stored status as it was.
    const std::string before = storedStatus(id);
    auto r = unpost(std::to_string(id));
    if (!c.want.empty()) {
      EXPECT_EQ(refusal(r), c.want) << c.name;
      EXPECT_EQ(storedStatus(id), before) << c.name;
      continue;
    }
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(r.json()["item"]["status"], "Draft") << c.name;
    // rfind with position 0 tests for a prefix. The entry keeps a number of its series when it
    // returns to draft.
    EXPECT_EQ(r.json()["item"]["documentNo"].get<std::string>().rfind("JE-9-", 0), 0u) << c.name;
    EXPECT_EQ(r.json()["item"]["debitTotal"], 10) << c.name;
    EXPECT_EQ(r.json()["item"]["lines"].size(), 2u) << c.name;
    EXPECT_EQ(storedStatus(id), "Draft") << c.name;
  }
  // "12abc" must be refused as a whole and not read as 12. 4294967297 is 2^32 + 1, which would
  // become 1 if cut to 32 bits and could then hit a real journal; the 404 shows that it does not.
  expectRefusals({
      {"text id", "POST", "/api/v1/journals/12abc/unpost", "", "400 invalidId"},
      {"id 0", "POST", "/api/v1/journals/0/unpost", "", "400 invalidId"},
      {"missing", "POST", "/api/v1/journals/999/unpost", "", "404 notFound"},
      {"beyond any id", "POST", "/api/v1/journals/4294967297/unpost", "", "404 notFound"},
  });
}

// Takes a journal made through the API round twice, so anything left over from the first unposting
// that blocked a second posting would show.
TEST_F(JournalUnpost, AJournalPostedUnpostedAndPostedAgainKeepsItsLines) {
  auto r = send("POST", "/api/v1/journals",
                {{"branchId", branch},
                 {"docDate", "2026-05-01"},
                 {"lines", json::array({{{"accountCardId", 501}, {"docDebit", 40}, {"docCredit", 0}},
                                        {{"accountCardId", 502}, {"docDebit", 0}, {"docCredit", 40}}})}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const std::string id = std::to_string(r.json()["item"]["id"].get<int64_t>());
  for (int round = 0; round < 2; ++round) {
    auto posted = call("POST", "/api/v1/journals/" + id + "/post");
    ASSERT_EQ(posted.status, 200) << posted.res.body;
    auto back = unpost(id);
    ASSERT_EQ(back.status, 200) << back.res.body;
    EXPECT_EQ(back.json()["item"]["status"], "Draft");
    EXPECT_EQ(back.json()["item"]["creditTotal"], 40);
    // The refusal must also leave the draft usable, because the next round posts it again.
    EXPECT_EQ(refusal(unpost(id)), "400 documentLocked") << "a draft does not go back twice";
  }
  // Editable again.
  EXPECT_EQ(call("DELETE", "/api/v1/journals/" + id).status, 200);
}

// Adds two warehouses and two items to the stock fixture. Stock on hand starts at zero, and a test
// that needs more sets it.
class StockUnpost : public testsupport::StockDocs {
 protected:
  void SetUp() override {
    StockDocs::SetUp();
    main = addWarehouse("Main");
    van = addWarehouse("Van");
    a = addItem("Apple");
    b = addItem("Bread");
  }
  // Creates the document, posts it and returns its id. The check is not fatal because the function
  // returns a value, so a failed post is reported and the caller continues with a draft.
  int64_t posted(const std::string& path, json body) {
    const int64_t id = create(path, body)["id"];
    auto r = post(path, id);
    EXPECT_EQ(r.status, 200) << path << " " << r.res.body;
    return id;
  }
  testsupport::Reply unpost(const std::string& path, int64_t id) {
    return call("POST", "/api/v1/" + path + "/" + std::to_string(id) + "/unpost");
  }
  // IS DISTINCT FROM TRUE counts rows whose flag is NULL as live, where a plain <> TRUE would
  // leave them out. The fixture's movements() also counts the rows marked deleted.
  int64_t liveMovements(const std::string& sourceType, int64_t id) {
    return db()
        ->query_row(ctx(),
                    "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = ? AND "
                    "\"inventoryMovementSourceId\" = ? AND \"inventoryMovementIsDeleted\" IS DISTINCT FROM TRUE",
                    {sourceType, id})
        ->get_int64(0);
  }
  int64_t main = 0, van = 0, a = 0, b = 0;
};

// Each case is posted, unposted, unposted again in vain, posted anew and unposted. The cases share
// one starting stock, so each has to end where it began.
TEST_F(StockUnpost, EachDocumentGivesBackWhatItsPostMoved) {
  struct Case {
    const char* path;
    const char* sourceType;
    json body;
    double wantApple, wantBread;  // on hand in Main after the post
  };
  // This sets the quantity without a movement, which is why movedSum is expected to be 0 while 10
  // are on hand.
  setOnHand(a, main, 10);
  setOnHand(b, main, 10);
  // The adjustment gives 10 - 4 = 6 and 10 + 2 = 12. The issue takes 3 units at a rate of 2, so 10
  // - 6 = 4 apples. The take books the difference 7 - 10 = -3 and leaves 7, and bread, counted as
  // expected, stays at 10.
  const Case cases[] = {
      {"stock-adjustments",
       "stockAdjustment",
       {{"warehouseId", main},
        {"lines", json::array({{{"itemId", a}, {"qtyDelta", -4}}, {{"itemId", b}, {"qtyDelta", 2}}})}},
       6,
       12},
      {"stock-issue-receipts",
       "stockIssueReceipt",
       {{"warehouseId", main},
        {"kind", "Issue"},
        {"lines", json::array({{{"itemId", a}, {"qty", 3}, {"conversionRate", 2}}})}},
       4,
       10},
      {"stock-takes",
       "stockTake",
       {{"warehouseId", main},
        {"lines", json::array({{{"itemId", a}, {"systemQty", 10}, {"countedQty", 7}},
                               {{"itemId", b}, {"systemQty", 10}, {"countedQty", 10}}})}},
       7,
       10},
  };
  for (const auto& c : cases) {
    const int64_t id = posted(c.path, c.body);
    EXPECT_DOUBLE_EQ(onHand(a, main), c.wantApple) << c.path;
    EXPECT_DOUBLE_EQ(onHand(b, main), c.wantBread) << c.path;
    auto r = unpost(c.path, id);
    ASSERT_EQ(r.status, 200) << c.path << " " << r.res.body;
    EXPECT_EQ(r.json()["item"]["status"], "Draft") << c.path;
    EXPECT_EQ(r.json()["item"]["lines"].size(), c.body["lines"].size()) << c.path << ": lines kept";
    EXPECT_DOUBLE_EQ(onHand(a, main), 10) << c.path;
    EXPECT_DOUBLE_EQ(onHand(b, main), 10) << c.path;
    // The movements are no longer live, and their sum is back to 0 along with the quantity.
    // Restoring one without the other would let the two records drift apart.
    EXPECT_EQ(liveMovements(c.sourceType, id), 0) << c.path;
    EXPECT_DOUBLE_EQ(movedSum(a, main), 0) << c.path;
    // A second unposting must not give the stock back again: for the adjustment that would make 14
    // apples out of 10.
    EXPECT_EQ(refusal(unpost(c.path, id)), "400 notPosted") << c.path << ": the second unposting";
    EXPECT_DOUBLE_EQ(onHand(a, main), 10) << c.path;
    // A draft again: edited and posted anew.
    auto again = post(c.path, id);
    ASSERT_EQ(again.status, 200) << c.path << " " << again.res.body;
    EXPECT_DOUBLE_EQ(onHand(a, main), c.wantApple) << c.path;
    // Puts the stock back to 10 and 10, which the next case's expected numbers start from.
    ASSERT_EQ(unpost(c.path, id).status, 200) << c.path;
  }
}

// A count equal to the system quantity moves nothing, so a posted take may have no movements.
// Unposting must go by the document's status and not take missing movements for a draft.
TEST_F(StockUnpost, ATakeWithoutMovementsReturnsToDraft) {
  setOnHand(a, main, 5);
  const int64_t id =
      posted("stock-takes",
             {{"warehouseId", main}, {"lines", json::array({{{"itemId", a}, {"systemQty", 5}, {"countedQty", 5}}})}});
  // Guards the premise: if posting wrote a movement here, the rest would test the ordinary case.
  ASSERT_EQ(movements("stockTake", id), 0);
  auto r = unpost("stock-takes", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Draft");
  EXPECT_EQ(r.json()["item"]["lines"][0]["countedQty"], 5);
  EXPECT_DOUBLE_EQ(onHand(a, main), 5);
}

// Needs one draft and one posted adjustment that is then marked deleted in the table. Both carry
// +1 for the same item, so the final quantity tells whether either was moved by the refused calls.
TEST_F(StockUnpost, Refusals) {
  const int64_t draft = create("stock-adjustments", {{"warehouseId", main},
                                                     {"lines", json::array({{{"itemId", a}, {"qtyDelta", 1}}})}})["id"];
  const int64_t gone =
      posted("stock-adjustments", {{"warehouseId", main}, {"lines", json::array({{{"itemId", a}, {"qtyDelta", 1}}})}});
  db()->exec(ctx(), "UPDATE \"stockAdjustment\" SET \"stockAdjustmentIsDeleted\" = TRUE WHERE \"stockAdjustmentId\" = ?",
             {gone});
  const std::string d = std::to_string(draft);
  // The deleted document is still stored as posted and yet gives 404, so the deleted flag
  // outweighs the status.
  expectRefusals({
      {"text id", "POST", "/api/v1/stock-adjustments/12abc/unpost", "", "400 invalidId"},
      {"negative id", "POST", "/api/v1/stock-takes/-3/unpost", "", "400 invalidId"},
      {"draft", "POST", "/api/v1/stock-adjustments/" + d + "/unpost", "", "400 notPosted"},
      {"deleted", "POST", "/api/v1/stock-adjustments/" + std::to_string(gone) + "/unpost", "", "404 notFound"},
      {"missing", "POST", "/api/v1/stock-issue-receipts/999/unpost", "", "404 notFound"},
      {"beyond any id", "POST", "/api/v1/stock-transfers/4294967297/unpost", "", "404 notFound"},
  });
  // Only the deleted document was ever posted, so 1 is its quantity; a draft counted by mistake
  // would make it 2.
  EXPECT_DOUBLE_EQ(onHand(a, main), 1) << "the deleted one's movement stays";
}

TEST_F(StockUnpost, ASteadyUnpostingRunsNoSchemaWork) {
  const json body = {{"warehouseId", main}, {"lines", json::array({{{"itemId", a}, {"qtyDelta", 2}}})}};
  const int64_t adjustment = posted("stock-adjustments", body);
  const int64_t transfer =
      posted("stock-transfers",
             {{"fromWarehouseId", main}, {"toWarehouseId", van}, {"lines", json::array({{{"itemId", a}, {"qty", 1}}})}});
  // The first round may still create what the unposting needs, so only the second is held to zero
  // schema statements.
  for (int round = 0; round < 2; ++round) {
    const uint64_t ddl = db::schemaDDLCount();
    ASSERT_EQ(unpost("stock-adjustments", adjustment).status, 200);
    ASSERT_EQ(unpost("stock-transfers", transfer).status, 200);
    if (round == 1) {
      EXPECT_EQ(db::schemaDDLCount(), ddl) << "the second round is steady";
    }
    // Posting again gives the next round something to unpost. It comes after the count is
    // compared, so schema work done by a post is not charged to the unposting.
    ASSERT_EQ(post("stock-adjustments", adjustment).status, 200);
    ASSERT_EQ(post("stock-transfers", transfer).status, 200);
  }
}

// Another transaction holds one row the unposting needs, once at the document and once at a line's
// stock. The second case matters more: work done before that row is reached has to be rolled back
// as a whole.
TEST_F(StockUnpost, ALockNotHadInTimeIsRecordLockedAndNothingIsKept) {
  setOnHand(a, main, 10);
  setOnHand(b, main, 10);
  const int64_t id =
      posted("stock-adjustments",
             {{"warehouseId", main},
              {"lines", json::array({{{"itemId", a}, {"qtyDelta", -4}}, {{"itemId", b}, {"qtyDelta", -4}}})}});
  struct Case {
    const char* name;
    std::string held;  // the row another transaction holds
  };
  const Case cases[] = {
      {"the document's row", "SELECT \"stockAdjustmentId\" FROM \"stockAdjustment\" WHERE \"stockAdjustmentId\" = " +
                                 std::to_string(id) + " WITH LOCK"},
      {"the second line's on-hand row",
       "SELECT \"itemWarehouseId\" FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = " + std::to_string(b) +
           " WITH LOCK"},
  };
  for (const auto& c : cases) {
    db::Tx holder = db()->begin(ctx(), db::TxOptions::with_lock_timeout(1));
    // The query has to return a row, since WITH LOCK locks the rows it fetches; without one
    // nothing would be held and the refusal below could not occur.
    ASSERT_TRUE(holder.query_row(ctx(), c.held)) << c.name;
    EXPECT_EQ(refusal(unpost("stock-adjustments", id)), "409 recordLocked") << c.name;
    // Released before the checks, so that the reads below and the next case do not meet this lock.
    holder.rollback();
    // Still 10 - 4 = 6 for both items, with both movements live. An apple line given back alone
    // would read 10.
    EXPECT_DOUBLE_EQ(onHand(a, main), 6) << c.name;
    EXPECT_DOUBLE_EQ(onHand(b, main), 6) << c.name;
    EXPECT_EQ(liveMovements("stockAdjustment", id), 2) << c.name;
    EXPECT_EQ(get("/api/v1/stock-adjustments/" + std::to_string(id)).json()["item"]["status"], "Posted") << c.name;
  }
  // The two refused attempts must not leave a lock of their own behind, or this one would fail
  // too.
  EXPECT_EQ(unpost("stock-adjustments", id).status, 200) << "free again";
}

// Each round posts a new adjustment of -5, which leaves 95, and then unposts it from two sides at
// once. One success gives 100; two would give 105.
TEST_F(StockUnpost, TwoUnpostingsOfOneAdjustmentMoveStockBackOnce) {
  setOnHand(a, main, 100);
  const json body = {{"warehouseId", main}, {"lines", json::array({{{"itemId", a}, {"qtyDelta", -5}}})}};
  for (int round = 0; round < 20; ++round) {
    const int64_t id = posted("stock-adjustments", body);
    auto [x, y] =
        together([&] { return unpost("stock-adjustments", id); }, [&] { return unpost("stock-adjustments", id); });
    const bool xWon = x.status == 200;
    // The two outcomes must differ, so this fails when both succeed and also when neither does.
    ASSERT_NE(xWon, y.status == 200) << "round " << round << ": " << x.res.body << " / " << y.res.body;
    const std::string loser = refusal(xWon ? y : x);
    // The loser either reads the document after the winner is done and finds a draft, or does not
    // get the row in time. Which one it is depends on timing, so both are accepted.
    EXPECT_TRUE(loser == "400 notPosted" || loser == "409 recordLocked") << "round " << round << ": " << loser;
    ASSERT_DOUBLE_EQ(onHand(a, main), 100) << "round " << round;
    ASSERT_DOUBLE_EQ(movedSum(a, main), 0) << "round " << round;
  }
}

// The two requests concern different documents but the same stock rows. No stock is set
// beforehand, so on hand can be compared with the sum of movements directly, and a lost update
// would make them differ.
TEST_F(StockUnpost, AnUnpostingRacingAPostOfAnotherDocumentKeepsOnHandWithTheLedger) {
  const json lines = json::array({{{"itemId", a}, {"qtyDelta", -3}}, {{"itemId", b}, {"qtyDelta", 2}}});
  for (int round = 0; round < 20; ++round) {
    const int64_t done = posted("stock-adjustments", {{"warehouseId", main}, {"lines", lines}});
    const int64_t next = create("stock-adjustments", {{"warehouseId", main}, {"lines", lines}})["id"];
    auto [x, y] =
        together([&] { return unpost("stock-adjustments", done); }, [&] { return post("stock-adjustments", next); });
    // Both must succeed: sharing a stock row with another document is a reason to wait, not to
    // refuse.
    EXPECT_EQ(x.status, 200) << "round " << round << ": " << x.res.body;
    EXPECT_EQ(y.status, 200) << "round " << round << ": " << y.res.body;
    ASSERT_DOUBLE_EQ(onHand(a, main), movedSum(a, main)) << "round " << round;
    ASSERT_DOUBLE_EQ(onHand(b, main), movedSum(b, main)) << "round " << round;
  }
  // In each round the first document returns to nothing and the second leaves -3, so twenty rounds
  // give -60. Stock below zero is allowed here.
  EXPECT_DOUBLE_EQ(onHand(a, main), -60);
}

TEST_F(StockUnpost, DocumentsNamingTheSameItemsInOppositeOrdersQueueAndKeepOnHandWithTheLedger) {
  // Eight items; one document names them forwards, the other backwards, so
  // rows taken in line order would meet in the middle, each held by one.
  std::vector<int64_t> items = {a, b};
  for (int i = 0; i < 6; ++i) items.push_back(addItem("Item " + std::to_string(i)));
  json forwards = json::array(), backwards = json::array();
  // Index 0 pairs the first item with the last, so with eight items the two documents start at
  // opposite ends and cross between the fourth and the fifth.
  for (size_t i = 0; i < items.size(); ++i) {
    forwards.push_back({{"itemId", items[i]}, {"qtyDelta", -3}});
    backwards.push_back({{"itemId", items[items.size() - 1 - i]}, {"qtyDelta", 2}});
  }
  const std::string path = "stock-adjustments";
  struct Case {
    const char* name;
    bool unposting;  // the forwards document goes back instead of being posted
  };
  const Case cases[] = {{"two posts", false}, {"an unposting and a post", true}};
  // Both cases run this many rounds on the same items, so the closing sum is 15 * -1 + 15 * 2 = 15
  // for each item.
  constexpr int kRounds = 15;
  for (const auto& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      const json forwardsDoc = {{"warehouseId", main}, {"lines", forwards}};
      // The forwards document is posted beforehand only when it is to be unposted; otherwise its
      // post is one of the two racing calls.
      const int64_t x = c.unposting ? posted(path, forwardsDoc) : create(path, forwardsDoc)["id"].get<int64_t>();
      const int64_t y = create(path, {{"warehouseId", main}, {"lines", backwards}})["id"];
      auto [rx, ry] =
          together([&] { return c.unposting ? unpost(path, x) : post(path, x); }, [&] { return post(path, y); });
      // Two requests each waiting for a row the other holds would end with at least one refused,
      // so a 200 from both is what shows that they queue.
      ASSERT_EQ(rx.status, 200) << c.name << ", round " << round << ": " << rx.res.body;
      ASSERT_EQ(ry.status, 200) << c.name << ", round " << round << ": " << ry.res.body;
      for (int64_t item : items)
        ASSERT_DOUBLE_EQ(onHand(item, main), movedSum(item, main)) << c.name << ", round " << round;
    }
  }
  // Two posts leave -3 + 2 a round; an unposting and a post leave 2.
  for (int64_t item : items) EXPECT_DOUBLE_EQ(onHand(item, main), kRounds * (-3 + 2) + kRounds * 2);
}

class TransferUnpost : public StockUnpost {
 protected:
  // Moves apples from Main to Van. Main needs no stock beforehand, since quantities may go below
  // zero.
  int64_t postedTransfer(double qty) {
    return posted("stock-transfers", {{"fromWarehouseId", main},
                                      {"toWarehouseId", van},
                                      {"lines", json::array({{{"itemId", a}, {"qty", qty}}})}});
  }
  // The workshop's request table with the columns the transfer reads.
  // The workshop's own table: once it exists, posts run the workshop's
  // schema steps, which expect its real shape.
  void requestTable() { workshop::ensureMaintenanceWave3Schema(ctx(), db()); }
  // Sets the link directly and does not check that the request exists, which lets a test point a
  // transfer at a missing one.
  void link(int64_t transfer, int64_t request) {
    db()->exec(
        ctx(),
        "UPDATE \"stockTransfer\" SET \"stockTransferMaintenanceMaterialRequestId\" = ? WHERE \"stockTransferId\" = ?",
        {request, transfer});
  }
};

// The destination used part of the goods before the transfer went back. The unposting takes the
// full quantity back and does not stop at what is left there.
TEST_F(TransferUnpost, BothSidesGoBackAndTheDestinationMayGoNegative) {
  setOnHand(a, main, 10);
  const int64_t id = postedTransfer(10);
  EXPECT_DOUBLE_EQ(onHand(a, main), 0);
  EXPECT_DOUBLE_EQ(onHand(a, van), 10);
  // The van sold 4 meanwhile.
  const int64_t sold =
      posted("stock-adjustments", {{"warehouseId", van}, {"lines", json::array({{{"itemId", a}, {"qtyDelta", -4}}})}});
  auto r = unpost("stock-transfers", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Draft");
  EXPECT_DOUBLE_EQ(onHand(a, main), 10);
  // Van had 10, sold 4 and gives back 10, which leaves -4. The sale's movement is untouched, so
  // the sum of live movements below is -4 as well.
  EXPECT_DOUBLE_EQ(onHand(a, van), -4);
  EXPECT_EQ(liveMovements("stockTransfer", id), 0);
  EXPECT_EQ(movements("stockTransfer", id), 2) << "both kept, marked deleted";
  EXPECT_EQ(liveMovements("stockAdjustment", sold), 1);
  EXPECT_DOUBLE_EQ(movedSum(a, van), -4);
  EXPECT_EQ(refusal(unpost("stock-transfers", id)), "400 notPosted");
}

TEST_F(TransferUnpost, FreightAndAnApprovedRequestBlock) {
  // The test writes the link columns with its own SQL, so they have to exist before the first
  // case.
  stock::ensureStockTransferLinkColumns(ctx(), db());
  struct Case {
    const char* name;
    std::optional<std::string> requestStatus;  // nothing: no request row
    bool requestDeleted;
    bool freight;
    std::string want;  // "" for 200
  };
  // The order matters: the first case needs the request table to be absent, and once a later case
  // creates it, it stays. Letter case does not matter for an approved status, and marking the
  // request deleted does not lift the block.
  const Case cases[] = {
      {"no request table", std::nullopt, false, false, ""},
      {"freight entry", std::nullopt, false, true, "400 freightJournalBlocksUnpost"},
      {"approved request", std::string("approved"), false, false, "400 materialRequestBlocksUnpost"},
      {"approved and deleted", std::string("Approved"), true, false, "400 materialRequestBlocksUnpost"},
      {"pending request", std::string("Pending"), false, false, ""},
      {"missing request", std::nullopt, false, false, ""},
  };
  int64_t request = 0;
  for (const auto& c : cases) {
    const int64_t id = postedTransfer(1);
    // Raised in every case, with or without a request row, so ids do not repeat. Rows are inserted
    // for 3, 4 and 5, and the last case links to 6, which has none.
    ++request;
    if (c.freight) {
      // No journal entry is made for 77; a value in the link column is enough to block.
      db()->exec(ctx(),
                 "UPDATE \"stockTransfer\" SET \"stockTransferFreightJournalEntryId\" = 77 WHERE \"stockTransferId\" = ?",
                 {id});
    } else {
      if (c.requestStatus) {
        requestTable();
        db()->exec(ctx(),
                   "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestId\", "
                   "\"maintenanceMaterialRequestStatus\", \"maintenanceMaterialRequestIsDeleted\") VALUES (?, ?, ?)",
                   {request, *c.requestStatus, c.requestDeleted});
      }
      link(id, request);
    }
    // Blocked transfers stay posted and keep their unit in Van, so the quantity differs from case
    // to case and has to be read anew before each unposting.
    const double before = onHand(a, van);
    auto r = unpost("stock-transfers", id);
    if (c.want.empty()) {
      EXPECT_EQ(r.status, 200) << c.name << " " << r.res.body;
      EXPECT_DOUBLE_EQ(onHand(a, van), before - 1) << c.name;
    } else {
      EXPECT_EQ(refusal(r), c.want) << c.name;
      EXPECT_DOUBLE_EQ(onHand(a, van), before) << c.name;
      // One movement out of Main and one into Van, both still live after the refusal.
      EXPECT_EQ(liveMovements("stockTransfer", id), 2) << c.name;
    }
  }
}

}  // namespace
