// The item movement ledger through the real router, and the empty ledger of
// a database without movements.
#include "db/schema.hpp"
#include "reports/item_movement.hpp"
#include "reports/report_fixture.hpp"
#include "reports/stock_money_reports.hpp"
#include "reports/trade_reports.hpp"
#include "support/temp_db.hpp"

namespace qorvan::reports::testing {
namespace {

TEST_F(ReportHttp, ItemMovementFiltersCountsAndNumbers) {
  const int64_t tea = item("T", "Tea"), old = item("O", "Old", true);
  const int64_t a = warehouse("A"), b = warehouse("B");
  const int64_t inv = sale("INV-9", "2024-05-01 09:00:00", 0, 1);
  movement(tea, a, "In", 10, "salesInvoice", inv, "2024-05-01 10:00:00");
  movement(tea, b, "in", 2, "SalesInvoice", inv, "2024-05-01 11:00:00");
  movement(tea, a, "Out", 3, "PharmacyOrder", 5, "2024-05-02 10:00:00");
  movement(old, a, "", 4, "salesInvoice", 0, "2024-05-03 10:00:00");
  const int64_t gone = movement(tea, a, "In", 100, "salesInvoice", inv, "2024-05-04 10:00:00");
  exec("UPDATE \"inventoryMovement\" SET \"inventoryMovementIsDeleted\" = TRUE WHERE \"inventoryMovementId\" = ?",
       {gone});

  const json all = ok("/api/v1/reports/item-movement?itemId=abc");
  EXPECT_EQ(column(all, "sourceDocumentNo"), (std::vector<json>{"INV-9", "", "", ""}));
  EXPECT_EQ(all["summary"]["qtyIn"], 12.0);
  EXPECT_EQ(all["summary"]["qtyOut"], 7.0);
  EXPECT_EQ(all["summary"]["rowCount"], 4);
  EXPECT_EQ(all["summary"]["note"], "partialInventoryMovementLedger");
  EXPECT_EQ(all["summary"]["from"], "");
  EXPECT_EQ(all["items"][0]["movedAt"].get<std::string>().back(), 'Z');
  EXPECT_EQ(all["items"][0]["warehouseTxt"], "A");
  EXPECT_EQ(all["items"][3]["itemId"], old);
  EXPECT_EQ(all["items"][3]["itemTxt"], "");
  EXPECT_EQ(all["items"][3]["itemCode"], "");

  struct Case {
    std::string query;
    int64_t count;
  };
  const Case cases[] = {
      {"itemId=0", 4},
      {"itemId=" + std::to_string(tea), 3},
      {"itemId=" + std::to_string(tea) + "&warehouseId=" + std::to_string(b), 1},
      {"warehouseId=99999999999", 0},
      {"from=2024-05-02&to=2024-05-02", 1},
      {"search=pharmacy", 1},
      {"search=Old", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ok("/api/v1/reports/item-movement?" + c.query)["totalCount"], c.count) << c.query;
}

TEST_F(ReportHttp, ItemMovementPageEqualsTheSameRowsOfTheWhole) {
  const int64_t tea = item("T", "Tea"), a = warehouse("A");
  for (int i = 0; i < 40; ++i) sale("INV-" + std::to_string(i), "2024-05-01 09:00:00", 0, 1);
  // 10 000 movements, 40 invoices each moved many times, in a few instants.
  exec(
      fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10000) DO BEGIN "
                  "INSERT INTO \"inventoryMovement\" (\"inventoryMovementItemId\", \"inventoryMovementWarehouseId\", "
                  "\"inventoryMovementDirection\", \"inventoryMovementQtyBase\", \"inventoryMovementSourceType\", "
                  "\"inventoryMovementSourceId\", \"inventoryMovementDateTime\") VALUES ({}, {}, "
                  "IIF(MOD(:i, 3) = 0, 'Out', 'In'), 1.5, 'salesInvoice', MOD(:i, 40) + 1, "
                  "DATEADD(MOD(:i, 7) HOUR TO TIMESTAMP '2024-05-01 10:00:00')); i = i + 1; END END",
                  tea, a));
  const json whole = ok("/api/v1/reports/item-movement?all=1");
  ASSERT_EQ(whole["items"].size(), 10000u);
  // The road and the count alone: a range without movements.
  uint64_t before = db::statementsRun();
  ok("/api/v1/reports/item-movement?from=2030-01-01&to=2030-01-02");
  const uint64_t road = db::statementsRun() - before;
  before = db::statementsRun();
  const json page = ok("/api/v1/reports/item-movement?page=3&pageSize=50");
  const uint64_t statements = db::statementsRun() - before;
  ASSERT_EQ(page["items"].size(), 50u);
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(page["items"][i], whole["items"][100 + i]) << i;
  EXPECT_EQ(page["summary"], whole["summary"]);
  EXPECT_EQ(page["totalCount"], 10000);
  EXPECT_EQ(page["summary"]["qtyOut"], 3334 * 1.5);
  // Besides, the page and at most one number per invoice of the page.
  EXPECT_LE(statements, road + 1u + 40u) << statements << " " << road;
}

// The page's numbers are read a kind at a time, in the page's transaction:
// a kind whose table is missing, an unknown kind and a type with blanks
// around it each answer as the single look-up did.
TEST_F(ReportHttp, ItemMovementNumbersAreReadOneStatementPerKind) {
  const int64_t tea = item("T", "Tea"), a = warehouse("A");
  std::vector<int64_t> invoices;
  for (int i = 0; i < 30; ++i) invoices.push_back(sale("N-" + std::to_string(i), "2024-05-01 09:00:00", 0, 1));
  for (int i = 0; i < 60; ++i) {
    const char* type = i % 6 == 0 ? "stockTake" : i % 6 == 1 ? " salesInvoice " : i % 6 == 2 ? "Visit" : "salesInvoice";
    movement(tea, a, "In", 1, type, invoices[i % 30], fmt::format("2024-05-02 10:{:02}:00", i));
  }
  uint64_t before = db::statementsRun();
  ok("/api/v1/reports/item-movement?from=2030-01-01&to=2030-01-02");
  const uint64_t road = db::statementsRun() - before;
  before = db::statementsRun();
  const json page = ok("/api/v1/reports/item-movement?pageSize=50");
  const uint64_t statements = db::statementsRun() - before;
  ASSERT_EQ(page["items"].size(), 50u);
  for (size_t i = 0; i < 50; ++i) {
    const json& row = page["items"][i];
    // No stock take was written: its look-up finds nothing, table or not.
    const std::string want = i % 6 == 0 || i % 6 == 2 ? "" : "N-" + std::to_string(i % 30);
    EXPECT_EQ(row["sourceDocumentNo"], want) << i << " " << row["sourceType"];
  }
  // The page, then one statement for the invoices and one for the takes.
  EXPECT_LE(statements, road + 1u + 2u) << statements << " " << road;
}

// A database the reports meet before any posting made the tables.
TEST(ReportsWithoutTables, AnswerEmpty) {
  ts::TempDb tdb;
  const auto ctx = core::Context::background();
  const DateRange range = parseReportDateRangeBounds("", "", core::Time::from_unix(1'700'000'000));
  http::ListQuery q;
  db::Tx tx = tdb->begin(ctx, db::TxOptions::read_only());
  const PagedReport moves = listItemMovement(ctx, tx, {}, range, q);
  EXPECT_EQ(moves.TotalCount, 0);
  EXPECT_EQ(moves.Summary["note"], "partialInventoryMovementLedger");
  EXPECT_EQ(moves.Summary["rowCount"], 0);
  const http::ListReply reply = pagedReply(moves, q);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"items\":[]"), std::string::npos) << reply.body;

  const GroupedReport methods = listPaymentMethodsUsage(ctx, tx, range, "");
  EXPECT_TRUE(methods.Rows.empty());
  EXPECT_EQ(methods.Summary["methodCount"], 0);
  EXPECT_EQ(listWarehouseBalances(ctx, tx, q).Summary["rowCount"], 0);
  // Only a missing table reads as empty.
  EXPECT_ANY_THROW(listTradeByParty(ctx, tx, TradeSide::Purchases, range, ""));
}

}  // namespace
}  // namespace qorvan::reports::testing
