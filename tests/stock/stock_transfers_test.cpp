// Stock transfers through the real router: the save rules, posting out of
// one warehouse into another, the freight journal entry and the workshop's
// material-request link.
#include <gtest/gtest.h>

#include <thread>

#include "ledger/account_card_schema.hpp"
#include "ledger/journal_schema.hpp"
#include "stock/stock_docs_fixture.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_transfer_links.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Replaces the workshop's side of linked transfers for one test.
struct Workshop {
  // The replace call returns the workshop that was installed before, and old keeps it for the
  // destructor. Members initialise in declaration order, so app is bound before old is filled.
  Workshop(handler::App& a, stock::StockTransferWorkshop w)
      : app(a), old(stock::replaceStockTransferWorkshop(a, std::move(w))) {}
  // Runs on scope exit, so the earlier workshop comes back even when a failed ASSERT returns from
  // the test body early. Without it the replacement would stay on the app.
  ~Workshop() { stock::replaceStockTransferWorkshop(app, old); }
  // Held by reference, so the app must outlive this object. A local in the test body meets that,
  // because the fixture is destroyed after the body ends.
  handler::App& app;
  stock::StockTransferWorkshop old;
};

// Gives a test two warehouses and two items. Drafts come either through the API with transfer(),
// or under a fixed id with transferWithID() when the expected text contains that id.
class StockTransfers : public testsupport::StockDocs {
 protected:
  // The base SetUp runs before the four ids are filled, and gtest calls this ahead of the test
  // body, so the helpers can use the ids at once.
  void SetUp() override {
    StockDocs::SetUp();
    main = addWarehouse("Main");
    van = addWarehouse("Van 2");
    a = addItem("Apple");
    b = addItem("Bread");
  }
  // Builds a save request from main to van. The defaults mean no freight and no credit card; a
  // freight above zero with card 0 is refused as freightAccountsRequired, so tests with freight
  // pass both.
  json body(json lines, double freight = 0, int64_t card = 0) {
    return {{"fromWarehouseId", main},
            {"toWarehouseId", van},
            {"freightAmount", freight},
            {"freightCreditAccountCardId", card},
            {"lines", std::move(lines)}};
  }
  // Saves a draft and returns its JSON, from which the tests read the id, the lines and the
  // document number.
  json transfer(json lines, double freight = 0, int64_t card = 0) {
    return create("stock-transfers", body(std::move(lines), freight, card));
  }
  std::string path(int64_t id) { return "/api/v1/stock-transfers/" + std::to_string(id); }
  // Reads the status through the API, so it sees what a client would see. An item without a status
  // field gives an empty string.
  std::string status(int64_t id) { return get(path(id)).json()["item"].value("status", ""); }
  // Takes the first column of the first row without testing for a row, so the statement must
  // always yield one, as COUNT(*) does.
  int64_t count(const std::string& sql, db::Params p = {}) { return db()->query_row(ctx(), sql, p)->get_int64(0); }
  // A transfer row of a chosen id, with one line of 2 apples.
  int64_t transferWithID(int64_t id, double freight, int64_t card, const std::string& freightNotes = "") {
    // The raw INSERT below needs the table, and no transfer request need have run yet in this
    // test, so the schemas are ensured here.
    stock::ensureStockDocumentSchemas(ctx(), db());
    // Only the id, the status and the deleted flag go in by SQL. The PUT that follows fills the
    // rest through the real save rules, so the row differs from an API draft only in how its id
    // was chosen.
    db()->exec(ctx(),
               "INSERT INTO \"stockTransfer\" (\"stockTransferId\", \"stockTransferStatus\", \"stockTransferIsDeleted\") "
               "VALUES (?, 'Draft', FALSE)",
               {id});
    // This local hides the fixture's item id b until the function returns.
    json b = body(json::array({{{"itemId", a}, {"qty", 2}}}), freight, card);
    b["freightNotes"] = freightNotes;
    // EXPECT rather than ASSERT, because ASSERT contains a bare return and does not compile in a
    // function that returns a value.
    EXPECT_EQ(send("PUT", path(id), b).status, 200);
    return id;
  }
  // Writes the link straight into the row, with no check that the request or the ticket exists.
  // Tests pass ticket 0 when they want a request without a ticket. The link columns are ensured
  // first, as the UPDATE names them.
  void link(int64_t id, int64_t request, int64_t ticket) {
    stock::ensureStockTransferLinkColumns(ctx(), db());
    db()->exec(ctx(),
               "UPDATE \"stockTransfer\" SET \"stockTransferMaintenanceMaterialRequestId\" = ?, "
               "\"stockTransferMaintenanceTicketId\" = ? WHERE \"stockTransferId\" = ?",
               {request, ticket, id});
  }
  // Zero until SetUp runs, and 0 also stands for "no item" in a line, so use these only from a
  // test body or a helper called by one.
  int64_t main = 0, van = 0, a = 0, b = 0;
};

TEST_F(StockTransfers, SaveRefusals) {
  const json lines = json::array({{{"itemId", a}, {"qty", 1}}});
  // A valid body with only the target changed, so the equal warehouses are the one thing left to
  // refuse.
  json same = body(lines);
  same["toWarehouseId"] = main;
  // A row holds a label, the method, the path, the body and the expected status with its code. The
  // negative freight carries card 3, so the missing-card rule cannot be what refuses it; the
  // freight of 10 keeps card 0 to trigger exactly that rule.
  expectRefusals({
      {"same warehouses", "POST", "/api/v1/stock-transfers", same.dump(), "400 warehousesMustDiffer"},
      {"no source", "POST", "/api/v1/stock-transfers", json{{"toWarehouseId", van}}.dump(), "400 warehouseRequired"},
      {"freight without card", "POST", "/api/v1/stock-transfers", body(lines, 10).dump(), "400 freightAccountsRequired"},
      {"negative freight", "POST", "/api/v1/stock-transfers", body(lines, -1, 3).dump(), "400 invalidAmount"},
      {"unreadable body", "POST", "/api/v1/stock-transfers", "{\"fromWarehouseId\":\"x\"}", "400 dataError"},
      {"id abc", "PUT", "/api/v1/stock-transfers/abc", body(lines).dump(), "400 invalidId"},
      {"missing", "GET", "/api/v1/stock-transfers/999", "", "404 notFound"},
      {"missing update", "PUT", "/api/v1/stock-transfers/999", body(lines).dump(), "404 notFound"},
  });
  // Counts without a filter on the deleted flag, so a refused save that left even a hidden row
  // would show up here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"stockTransfer\""), 0);
}

TEST_F(StockTransfers, LinesNumbersAndThePost) {
  // Four lines go in and two survive: the one with item 0 and the one with quantity 0 are dropped
  // without an error.
  json t = transfer(json::array({{{"itemId", a}, {"qty", 2}, {"conversionRate", 12}, {"notes", " move "}},
                                 {{"itemId", 0}, {"qty", 5}},
                                 {{"itemId", b}, {"qty", 0}},
                                 {{"itemId", b}, {"qty", 8}}}));
  EXPECT_EQ(t["documentNo"], "ST-001");
  EXPECT_EQ(t["status"], "Draft");
  EXPECT_EQ(t["fromWarehouseTxt"], "Main");
  EXPECT_EQ(t["toWarehouseTxt"], "Van 2");
  EXPECT_EQ(t["freightJournalEntryId"], 0);
  ASSERT_EQ(t["lines"].size(), 2u);
  EXPECT_EQ(t["lineCount"], 2);
  // The base quantity is quantity times conversion rate: 2 × 12 = 24. Stock moves by this figure,
  // as the on-hand checks after the post show.
  EXPECT_EQ(t["lines"][0]["qtyBase"], 24);
  EXPECT_EQ(t["lines"][0]["notes"], "move");
  // The sort order is the line's place in the request, counted from 1. Bread was sent fourth and
  // keeps 4 although it is now the second line.
  EXPECT_EQ(t["lines"][1]["sortOrder"], 4);

  // Bread starts with 5 in Main and 8 leave, which gives the -3 below. Apple gets no opening
  // stock, so it goes from 0 to -24.
  setOnHand(b, main, 5);
  const int64_t id = t["id"];
  auto r = post("stock-transfers", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Posted");
  EXPECT_DOUBLE_EQ(onHand(a, main), -24);
  EXPECT_DOUBLE_EQ(onHand(a, van), 24);
  EXPECT_DOUBLE_EQ(onHand(b, main), -3);  // no stock is checked
  EXPECT_DOUBLE_EQ(onHand(b, van), 8);
  // One movement out and one in for each of the two kept lines: 2 × 2 = 4.
  EXPECT_EQ(movements("stockTransfer", id), 4);
  // The movement rows must add up to the same change as the on-hand figure, since a post writes
  // both.
  EXPECT_DOUBLE_EQ(movedSum(a, main), -24);

  // A body that would save on a draft, so the refused update below can only come from the posted
  // status.
  const std::string again = body(json::array({{{"itemId", a}, {"qty", 1}}})).dump();
  expectRefusals({
      {"second post", "POST", path(id) + "/post", "", "400 alreadyPosted"},
      {"update", "PUT", path(id), again, "400 alreadyPosted"},
      {"delete", "DELETE", path(id), "", "400 cannotDeletePosted"},
  });
  // Still 4, so the refused second post wrote no movements before it stopped.
  EXPECT_EQ(movements("stockTransfer", id), 4);

  // A transfer without lines saves, but does not post.
  json empty = transfer(json::array({{{"itemId", a}, {"qty", 0}}}));
  EXPECT_EQ(empty["lineCount"], 0);
  EXPECT_EQ(refusal(post("stock-transfers", empty["id"])), "400 linesRequired");

  // The next number follows the greatest live one.
  db()->exec(ctx(), "UPDATE \"stockTransfer\" SET \"stockTransferDocumentNo\" = 'ST-009' WHERE \"stockTransferId\" = ?",
             {empty["id"].get<int64_t>()});
  // ST-009 was set by hand on the second transfer, so the next number is 10, not 3 as a count of
  // the rows would give.
  EXPECT_EQ(get("/api/v1/stock-transfers/suggest-code").json()["code"], "ST-010");
  // Asking for a suggestion reserves nothing: the save that follows gets the same ST-010. An empty
  // list of lines is accepted for a draft.
  EXPECT_EQ(transfer(json::array())["documentNo"], "ST-010");

  // Three transfers go to Van 2 by now, but only the first is posted, so the status filter has to
  // narrow the result to one.
  auto list = get("/api/v1/stock-transfers?search=Van&status=Posted");
  ASSERT_EQ(list.status, 200) << list.res.body;
  ASSERT_EQ(list.json()["items"].size(), 1u);
  EXPECT_EQ(list.json()["items"][0]["id"], id);
  EXPECT_EQ(list.json()["items"][0]["lineCount"], 2);
  // Main is only ever the source here, so a filter on the target must find nothing.
  EXPECT_EQ(get("/api/v1/stock-transfers?toWarehouseId=" + std::to_string(main)).json()["totalCount"], 0);
}

// A freight with every digit a DECIMAL(18,6) column holds is stored with
// every digit: a double on the way keeps about 15 of the 18.
TEST_F(StockTransfers, FreightKeepsEveryDigitSent) {
  // The body is put together as text, because a json number would hold the freight as a double and
  // lose digits before the request was sent. The amount has 12 digits before the point and 6 after
  // it, which fills the 18.
  const std::string sent = R"({"fromWarehouseId":)" + std::to_string(main) + R"(,"toWarehouseId":)" +
                           std::to_string(van) +
                           R"(,"freightAmount":123456789012.345678,"freightCreditAccountCardId":7,)"
                           R"("lines":[{"itemId":)" +
                           std::to_string(a) + R"(,"qty":1}]})";
  auto r = call("POST", "/api/v1/stock-transfers", sent);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The cast to text happens in the database, so the check does not pass the value through a
  // double either.
  EXPECT_EQ(db()->query_row(ctx(),
                            "SELECT CAST(\"stockTransferFreightAmount\" AS VARCHAR(40)) FROM \"stockTransfer\" "
                            "WHERE \"stockTransferId\" = ?",
                            {r.json()["item"]["id"].get<int64_t>()})
                ->get_string(0),
            "123456789012.345678");
}

TEST_F(StockTransfers, DeleteHidesADraft) {
  const int64_t id = transfer(json::array({{{"itemId", a}, {"qty", 1}}}))["id"];
  EXPECT_EQ(call("DELETE", path(id)).status, 200);
  EXPECT_EQ(refusal(get(path(id))), "404 notFound");
  // Deleting twice is not a quiet success: the hidden draft answers the second delete the way an
  // unknown id would.
  EXPECT_EQ(refusal(call("DELETE", path(id))), "404 notFound");
}

TEST_F(StockTransfers, FreightEntry) {
  // Pairs of card id and code. Card 40 is the one the request credits; card 77 is picked as the
  // expense side through its code 52, since no request names it.
  cards({{40, "2101"}, {77, "52"}});
  // No freight: no entry.
  const int64_t none = transfer(json::array({{{"itemId", a}, {"qty", 1}}}))["id"];
  ASSERT_EQ(post("stock-transfers", none).status, 200);
  // Looks at the column itself, because the JSON shows an absent entry as 0 and could not tell a
  // stored 0 from NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"stockTransfer\" WHERE \"stockTransferId\" = ? AND "
                  "\"stockTransferFreightJournalEntryId\" IS NULL",
                  {none}),
            1);

  // The id is fixed at 15 because both the entry number and the memo contain it. The blanks around
  // "fuel" must be gone from the memo.
  const int64_t id = transferWithID(15, 12.5, 40, " fuel ");
  auto r = post("stock-transfers", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const int64_t entry = r.json()["item"]["freightJournalEntryId"];
  auto head = db()->query_row(ctx(),
                              "SELECT \"journalEntryDocumentNo\", \"journalEntrySourceType\", \"journalEntryNotes\" "
                              "FROM \"journalEntry\" WHERE \"journalEntryId\" = ?",
                              {entry});
  ASSERT_TRUE(head);
  // The number ends in the transfer's id, not its document number: id 15 gives JE-STFR-15.
  EXPECT_EQ(head->get_string(0), "JE-STFR-15");
  EXPECT_EQ(head->get_string(1), "stockTransferFreight");
  EXPECT_EQ(head->get_string(2), "ST#15 · Main→Van 2 — fuel");
  auto lines = db()->query(ctx(),
                           "SELECT \"journalEntryLineAccountCardId\", \"journalEntryLineDebit\", "
                           "\"journalEntryLineCredit\", \"journalEntryLineNotes\" FROM \"journalEntryLine\" WHERE "
                           "\"journalEntryId\" = ? ORDER BY \"journalEntryLineSortOrder\"",
                           {entry});
  std::vector<std::string> got;
  // Flattens a row to "card debit credit notes" so that one comparison covers the content and the
  // order. std::to_string prints six decimals, so 12.5 reads 12.500000.
  while (lines.next()) {
    got.push_back(std::to_string(lines.get_int64(0)) + " " + std::to_string(lines.get_double(1)) + " " +
                  std::to_string(lines.get_double(2)) + " " + lines.get_string(3));
  }
  // The expense debit comes first and the credit to the requested card second, 12.5 on both sides,
  // so the entry balances. Both lines repeat the memo of the head.
  EXPECT_EQ(got, (std::vector<std::string>{"77 12.500000 0.000000 ST#15 · Main→Van 2 — fuel",
                                           "40 0.000000 12.500000 ST#15 · Main→Van 2 — fuel"}));
}

TEST_F(StockTransfers, AnExistingFreightEntryIsReused) {
  cards({{40, "2101"}, {77, "52"}});
  const int64_t id = transferWithID(16, 3, 40);
  // The entry is tied to the transfer by source type and source id alone. Its number JE-OLD is not
  // the JE-STFR-16 a new entry would get, so a lookup by number would miss it.
  db()->exec(
      ctx(),
      "INSERT INTO \"journalEntry\" (\"journalEntryId\", \"journalEntryDocumentNo\", \"journalEntrySourceType\", "
      "\"journalEntrySourceId\", \"journalEntryIsDeleted\") VALUES (500, 'JE-OLD', 'stockTransferFreight', ?, FALSE)",
      {id});
  auto r = post("stock-transfers", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["freightJournalEntryId"], 500);
  // Still one entry: the post took over 500 and did not book the freight a second time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\""), 1);
}

TEST_F(StockTransfers, NoExpenseCardRefusesThePostAndChangesNothing) {
  // Code 520 only starts with 52 and must not be taken for it; the match is on the whole code.
  cards({{40, "2101"}, {78, "520"}});
  // The exact code exists here but is inactive, which rules it out too. With both near misses in
  // place, no expense card is left.
  db()->exec(ctx(),
             "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardType\", \"accountCardIsActive\") VALUES "
             "('52', 'detail', FALSE)");
  const int64_t id = transferWithID(15, 12.5, 40);
  EXPECT_EQ(refusal(post("stock-transfers", id)), "400 freightAccountsRequired");
  // From here the checks cover what a post would have touched: the status, the movements, the
  // on-hand figure and the journal. A refusal over freight must leave the stock part undone as
  // well.
  EXPECT_EQ(status(id), "Draft");
  EXPECT_EQ(movements("stockTransfer", id), 0);
  EXPECT_DOUBLE_EQ(onHand(a, main), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\""), 0);
}

TEST_F(StockTransfers, UnbuiltWorkshopReadsALinkedRequestAsMissing) {
  // No Workshop is put in place in this test, so the post meets the one the app starts with.
  const int64_t id = transfer(json::array({{{"itemId", a}, {"qty", 1}}}))["id"];
  // Request 7 is stored on the transfer only; this test creates no such request.
  link(id, 7, 31);
  EXPECT_EQ(refusal(post("stock-transfers", id)), "400 materialRequestNotPending");
  EXPECT_EQ(movements("stockTransfer", id), 0);
  // Without the workshop's table the delete leaves the link and goes on.
  EXPECT_EQ(call("DELETE", path(id)).status, 200);
}

// A workshop that lets the post through, with the branch setting of its
// request's branch and what each step saw.
class LinkedTransfers : public StockTransfers {
 protected:
  // The callbacks capture this, so they must not run after the fixture is gone. A Workshop
  // declared in the test body takes them off the app in time.
  stock::StockTransferWorkshop passing() {
    stock::StockTransferWorkshop w;
    w.validate = [this](const core::Context& c, const std::shared_ptr<db::Database>&, db::Tx& tx, int64_t transfer,
                        int64_t, int64_t, int64_t request, int64_t) {
      // Records how many movements the transaction holds at this moment, which shows whether
      // validation comes before the stock is moved.
      seen.push_back("validate " + std::to_string(request) + " moved " + movedIn(c, tx, transfer));
      // Throws a coded error, while finalize throws a plain one built from text. The post has to
      // produce a proper refusal from either kind. The string is read at call time, so a test can
      // change it between posts.
      if (!validateFails.empty()) throw core::Error::coded(validateFails);
    };
    w.finalize = [this](const core::Context& c, const std::shared_ptr<db::Database>&, db::Tx& tx, int64_t transfer,
                        int64_t, int64_t, int64_t request) {
      // Read through the post's own transaction, because the new status is not committed yet and
      // another connection would not be expected to see it.
      auto st = tx.query_row(c, "SELECT \"stockTransferStatus\" FROM \"stockTransfer\" WHERE \"stockTransferId\" = ?",
                             {transfer});
      seen.push_back("finalize " + std::to_string(request) + " " + st->get_string(0));
      if (!finalizeFails.empty()) throw core::Error(finalizeFails);
    };
    // Answers branch 3 for any request, so a setting has an effect only when branchSetting()
    // stores it for branch 3.
    w.requestBranch = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t) -> int64_t { return 3; };
    return w;
  }
  // Counts inside the given transaction, so movements it has written but not committed are
  // included.
  std::string movedIn(const core::Context& c, db::Tx& tx, int64_t transfer) {
    return std::to_string(tx.query_row(c,
                                       "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE "
                                       "\"inventoryMovementSourceType\" = 'stockTransfer' AND "
                                       "\"inventoryMovementSourceId\" = ?",
                                       {transfer})
                              ->get_int64(0));
  }
  void branchSetting(int64_t branch, const std::string& value) {
    // Creates the table as well as the row, so a test can call this only once; a second CREATE
    // TABLE would fail.
    db()->exec_ddl(
        ctx(),
        "CREATE TABLE \"posBranchSetting\" (\"posBranchSettingId\" INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY "
        "KEY, \"posBranchSettingBranchId\" INTEGER NOT NULL, \"posBranchSettingKey\" VARCHAR(222) NOT NULL, "
        "\"posBranchSettingValue\" VARCHAR(222), \"posBranchSettingIsDeleted\" BOOLEAN DEFAULT FALSE, "
        "\"posBranchSettingUserId\" INTEGER, \"posBranchSettingDateTime\" TIMESTAMP)");
    db()->exec(ctx(),
               "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
               "\"posBranchSettingValue\") VALUES (?, 'maintenance.transfer.freightExpenseAccountCardId', ?)",
               {branch, value});
  }
  // One entry per callback, in call order, so a test can compare the whole sequence at once.
  std::vector<std::string> seen;
  // Empty lets the step pass; other text becomes the error it throws.
  std::string validateFails, finalizeFails;
};

TEST_F(LinkedTransfers, TheRequestsBranchSettingAndTheMemo) {
  Workshop shop(app, passing());
  cards({{40, "2101"}, {77, "52"}, {90, "5300"}});
  // Card 90 is set for the request's branch and must win over card 77, which has the code 52 that
  // is used without a setting.
  branchSetting(3, "90");
  const int64_t id = transferWithID(15, 12.5, 40, "fuel");
  link(id, 7, 31);
  auto r = post("stock-transfers", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // Validation ran before any stock moved, and completion ran once the transfer already read
  // Posted. Swapping the steps would change one of these texts.
  EXPECT_EQ(seen, (std::vector<std::string>{"validate 7 moved 0", "finalize 7 Posted"}));
  EXPECT_EQ(r.json()["item"]["maintenanceMaterialRequestId"], 7);
  EXPECT_EQ(r.json()["item"]["maintenanceTicketId"], 31);
  // Needs no filter on the entry, because this test books only one. Sort order 1 is the expense
  // line.
  auto line = db()->query_row(ctx(),
                              "SELECT \"journalEntryLineAccountCardId\", \"journalEntryLineNotes\" FROM "
                              "\"journalEntryLine\" WHERE \"journalEntryLineSortOrder\" = 1");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->get_int64(0), 90);
  // The request and the ticket are put between the warehouses and the notes. Without a link the
  // memo goes straight from the warehouses to the notes.
  EXPECT_EQ(line->get_string(1), "ST#15 · Main→Van 2 · MR#7 · ticket#31 — fuel");
}

TEST_F(LinkedTransfers, AFailingWorkshopStepLeavesTheDraft) {
  Workshop shop(app, passing());
  cards({{40, "2101"}, {77, "52"}});
  struct Case {
    const char* name;
    std::string validate, finalize, want;
  };
  // The cases share one database, but each makes its own draft. As none of them may post, the
  // journal can be counted as a whole and must stay at 0. The last case shows that raw database
  // text reaches the client only as dataError.
  for (const Case& c :
       {Case{"check", "materialRequestAlreadyExecuted", "", "400 materialRequestAlreadyExecuted"},
        Case{"completion", "", "materialRequestWarehouseMismatch", "400 materialRequestWarehouseMismatch"},
        Case{"raw database text", "", "Dynamic SQL Error\nSQL error code = -204", "400 dataError"}}) {
    validateFails = c.validate;
    finalizeFails = c.finalize;
    // Freight 4 on card 40 makes a journal entry due, so finding none proves something. The
    // completion step fails after the status was set to Posted, so the Draft read back shows the
    // change was undone.
    const int64_t id = create("stock-transfers", body(json::array({{{"itemId", a}, {"qty", 2}}}), 4, 40))["id"];
    link(id, 7, 0);
    EXPECT_EQ(refusal(post("stock-transfers", id)), c.want) << c.name;
    EXPECT_EQ(status(id), "Draft") << c.name;
    EXPECT_EQ(movements("stockTransfer", id), 0) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\""), 0) << c.name;
  }
  EXPECT_DOUBLE_EQ(onHand(a, main), 0);
}

TEST_F(LinkedTransfers, DeletingALinkedDraftClearsTheRequestsLink) {
  // The inserts below give values by position, so they depend on this column order: id, status,
  // transfer, deleted flag, user.
  db()->exec_ddl(ctx(),
                 "CREATE TABLE \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestId\" INTEGER PRIMARY KEY, "
                 "\"maintenanceMaterialRequestStatus\" VARCHAR(222), \"maintenanceMaterialRequestStockTransferId\" INTEGER, "
                 "\"maintenanceMaterialRequestIsDeleted\" BOOLEAN DEFAULT FALSE, \"maintenanceMaterialRequestUserId\" "
                 "INTEGER)");
  const int64_t id = transfer(json::array({{{"itemId", a}, {"qty", 1}}}))["id"];
  const int64_t gone = transfer(json::array({{{"itemId", a}, {"qty", 1}}}))["id"];
  db()->exec(ctx(), "INSERT INTO \"maintenanceMaterialRequest\" VALUES (7, 'Pending', ?, FALSE, NULL)", {id});
  // Differs from request 7 in its deleted flag, which is what decides that its link stays.
  db()->exec(ctx(), "INSERT INTO \"maintenanceMaterialRequest\" VALUES (8, 'Pending', ?, TRUE, NULL)", {gone});
  link(id, 7, 0);
  link(gone, 8, 0);
  ASSERT_EQ(call("DELETE", path(id)).status, 200);
  ASSERT_EQ(call("DELETE", path(gone)).status, 200);  // a deleted request is passed over
  // The link is cleared and the status stays Pending. The user was inserted as NULL, so a value
  // above 0 shows that the delete stamped the row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceMaterialRequest\" WHERE \"maintenanceMaterialRequestId\" = 7 "
                  "AND \"maintenanceMaterialRequestStockTransferId\" IS NULL AND "
                  "\"maintenanceMaterialRequestStatus\" = 'Pending' AND \"maintenanceMaterialRequestUserId\" > 0"),
            1);
  // Request 8 still points at its transfer although that transfer is now deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceMaterialRequest\" WHERE \"maintenanceMaterialRequestId\" = 8 "
                  "AND \"maintenanceMaterialRequestStockTransferId\" = ?",
                  {gone}),
            1);
}

TEST(StockTransferMessages, WorkshopClientMessage) {
  struct Case {
    std::string text, want;
  };
  // A code counts when it stands alone, or last after other text as in "a b: insufficientStock".
  // Case matters: quoteLocked passes and QuoteLocked does not. Lock conflicts have a code of their
  // own, and the remaining texts fall back to dataError.
  for (const auto& c : {Case{"materialRequestAlreadyExecuted\n", "materialRequestAlreadyExecuted"},
                        Case{"freightAccountsRequired", "freightAccountsRequired"},
                        Case{"Dynamic SQL Error\nSQL error code = -204", "dataError"},
                        Case{"QuoteLocked", "dataError"},  // an undeclared word is no code
                        Case{"quoteLocked\n", "quoteLocked"}, Case{"a b: insufficientStock", "insufficientStock"},
                        Case{"notFound", "notFound"},
                        Case{"violation of PRIMARY or UNIQUE KEY constraint \"UQ_x\" on table \"t\"", "dataError"},
                        Case{"arithmetic exception, numeric overflow, or string truncation", "dataError"},
                        Case{"lock conflict on no wait transaction", "recordLocked"}, Case{"failed", "dataError"}}) {
    core::Error e(c.text);
    EXPECT_EQ(stock::maintenanceWriteClientMessage(&e), c.want) << c.text;
  }
  // A null error is allowed and gives the general code.
  EXPECT_EQ(stock::maintenanceWriteClientMessage(nullptr), "dataError");
  // Every workshop code passes as itself, blanks around it trimmed.
  const std::vector<std::string> codes = {"agentWarrantyEndRequired",
                                          "branchRequired",
                                          "concurrentModification",
                                          "currencyRequired",
                                          "customerDeviceCustomerLocked",
                                          "customerDeviceMismatch",
                                          "customerRequired",
                                          "damageItemRequired",
                                          "damageQtyRequired",
                                          "depositNotAllowedForWarranty",
                                          "depositNotRefundable",
                                          "depositNothingToRefund",
                                          "depositRefundExceedsAvailable",
                                          "depositRefundNotAllowed",
                                          "depositRequiresPaidMethod",
                                          "eInvoiceBlocksUnpost",
                                          "estimatedCostRequired",
                                          "evaluationScoreRequired",
                                          "freightAccountsRequired",
                                          "freightJournalBlocksUnpost",
                                          "hasReceiptAllocations",
                                          "hasSalesDebitNotes",
                                          "hasSalesReturns",
                                          "insufficientStock",
                                          "insufficientTechnicianStock",
                                          "invalidAgentPartyAccount",
                                          "invalidAmount",
                                          "invalidCompany",
                                          "invalidVendor",
                                          "invalidWarrantyKind",
                                          "journalAmountRequired",
                                          "journalUnbalanced",
                                          "materialLinesRequired",
                                          "materialRequestAlreadyExecuted",
                                          "materialRequestAlreadyLinked",
                                          "materialRequestBlocksUnpost",
                                          "materialRequestCancelForbidden",
                                          "materialRequestChangedSinceTransfer",
                                          "materialRequestNotAllowed",
                                          "materialRequestNotPending",
                                          "materialRequestUseStockTransferPost",
                                          "materialRequestWarehouseMismatch",
                                          "materialWarehouseForbidden",
                                          "paymentAllocationMismatch",
                                          "paymentGlRequired",
                                          "paymentMethodRequired",
                                          "quoteAlreadyConfirmed",
                                          "quoteLocked",
                                          "quoteNotConfirmable",
                                          "rejectReasonRequired",
                                          "repairInvoiceMissing",
                                          "requestNotAdjustable",
                                          "requestNotApprovable",
                                          "requestNotDeliverable",
                                          "requestNotEvaluable",
                                          "requestNotReopenable",
                                          "requestRequired",
                                          "shopWarrantyInvoiceCustomerMismatch",
                                          "shopWarrantyProofRequired",
                                          "sourceGlRequired",
                                          "stockTransferAlreadyLinked",
                                          "stockTransferLinesOutOfSync",
                                          "technicianWarehouseRequired",
                                          "vendorAccountRequired",
                                          "visitAddressRequired",
                                          "walletBlocksUnpost",
                                          "warehouseRequired",
                                          "warrantyKindRequired",
                                          "warrantyStartAfterEnd"};
  // Guards the list itself: a code dropped by accident would otherwise just go untested. Adding a
  // code means raising this number.
  ASSERT_EQ(codes.size(), 69u);
  for (const auto& code : codes) {
    // A blank in front and a newline behind, so code 1 is sent as " agentWarrantyEndRequired" plus
    // a line end and must come back bare.
    core::Error e(" " + code + "\n");
    EXPECT_EQ(stock::maintenanceWriteClientMessage(&e), code);
  }
}

using StockTransferRace = StockTransfers;

TEST_F(StockTransferRace, TwoPostsMoveStockOnce) {
  // Which request wins depends on timing, so the race is repeated with a fresh draft each round.
  for (int round = 0; round < 20; ++round) {
    const int64_t id = transfer(json::array({{{"itemId", a}, {"qty", 1}}}))["id"];
    auto [x, y] = together([&] { return post("stock-transfers", id); }, [&] { return post("stock-transfers", id); });
    // The two comparisons add up as 0 or 1 each, so the sum is 1 only when exactly one post
    // succeeded.
    EXPECT_EQ((x.status == 200) + (y.status == 200), 1) << x.res.body << " / " << y.res.body;
    for (const auto* r : {&x, &y}) {
      if (r->status != 200) {
        // The loser must get the ordinary refusal, not a lock or database error that leaked out of
        // the race.
        EXPECT_EQ(refusal(*r), "400 alreadyPosted") << r->res.body;
      }
    }
    // One line gives one movement out and one in. A double post would leave 4.
    EXPECT_EQ(movements("stockTransfer", id), 2);
  }
  // 20 rounds of one apple each: 20, with nothing counted twice across the rounds.
  EXPECT_DOUBLE_EQ(onHand(a, van), 20);
}

TEST_F(StockTransferRace, APostRacingADelete) {
  // Both orders are valid, so the test reads the document afterwards and checks the outcome that
  // fits it.
  for (int round = 0; round < 10; ++round) {
    const int64_t id = transfer(json::array({{{"itemId", a}, {"qty", 1}}}))["id"];
    auto [p, d] = together([&] { return post("stock-transfers", id); }, [&] { return call("DELETE", path(id)); });
    auto doc = get(path(id));
    if (doc.status == 404) {
      // The delete won: the draft is gone and no stock may have moved for it.
      EXPECT_EQ(d.status, 200);
      EXPECT_EQ(movements("stockTransfer", id), 0);
    } else {
      // The post won: both movements must be there, and the delete must be refused because the
      // transfer is posted. A hidden transfer with movements would fit neither branch.
      EXPECT_EQ(doc.json()["item"]["status"], "Posted");
      EXPECT_EQ(movements("stockTransfer", id), 2);
      EXPECT_EQ(refusal(d), "400 cannotDeletePosted");
    }
  }
}

}  // namespace
