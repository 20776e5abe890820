/*
 * Checks the query helpers behind the restaurant screens, from the text of an IN list to the
 * checks loaded for a floor board. The pure helpers are run over tables of literal input and
 * expected result, while the database clock and the board loader run against a temporary database.
 * Timestamps are civil readings without a zone, so expected times are built at offset 0, the same
 * footing on which the helpers parse and compare them. The loader test depends on order: it first
 * shows that an empty list needs no tables, then creates the schema, and inserts and reads inside
 * one transaction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/civil_time.hpp"
#include "db/schema.hpp"
#include "sales/till/active_orders.hpp"
#include "pos/restaurant_ops/queries.hpp"
#include "sales/invoice_schema.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Builds the time at offset 0, so a result compares equal only if the parser took the digits as
// they stand and applied no local zone.
core::Time at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int32_t ns = 0) {
  return core::Time::from_civil({y, mo, d, h, mi, s, ns}, 0);
}

// An empty list becomes NULL because IN () is not valid SQL, while IN (NULL) is valid and matches
// no row.
TEST(RestaurantQueries, PlaceholdersOfAnInList) {
  EXPECT_EQ(restaurant::intListPlaceholders(0), "NULL");
  EXPECT_EQ(restaurant::intListPlaceholders(1), "?");
  EXPECT_EQ(restaurant::intListPlaceholders(3), "?, ?, ?");
}

// Fraction digits are read from the left, so .12 is 120,000,000 ns and .1234 is 123,400,000 ns,
// while five digits are refused. Anything unreadable, a date that does not exist or a time without
// seconds yields the zero Time instead of an error.
TEST(RestaurantQueries, ParseDBTimestampReadsTheDatabaseForms) {
  struct Case {
    const char* text;
    core::Time want;
  } cases[] = {
      {"2025-01-31 12:30:05.1234", at(2025, 1, 31, 12, 30, 5, 123'400'000)},
      {"2025-01-31 12:30:05.12", at(2025, 1, 31, 12, 30, 5, 120'000'000)},
      {" 2025-01-31 12:30:05 ", at(2025, 1, 31, 12, 30, 5)},
      {"2025-01-31T12:30:05", at(2025, 1, 31, 12, 30, 5)},
      {"2024-02-29", at(2024, 2, 29)},
      {"", {}},
      {"yesterday", {}},
      {"2025-02-30", {}},
      {"2025-01-31 25:00:00", {}},
      {"2025-01-31 12:30:05.12345", {}},
      {"2025-01-31 12:30", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(restaurant::parseDBTimestamp(c.text), c.want) << c.text;
}

// Whole minutes are cut, not rounded: 90 seconds give 1. A time ahead of now and unreadable text
// both give 0. From midnight on 28 February 2025 to 10:00 on 1 March is 24 + 10 = 34 hours, as
// that year has no leap day.
TEST(RestaurantQueries, MinutesSinceTruncatesAndNeverGoesBelowZero) {
  const core::Time now = at(2025, 3, 1, 10, 0, 0);
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"", 0},
      {"not a time", 0},
      {"2025-03-01 10:05:00.0000", 0},  // five minutes ahead
      {"2025-03-01 09:58:30.0000", 1},  // 90 seconds ago
      {"2025-03-01 09:00:00", 60},
      {"2025-02-28", 34 * 60},
  };
  for (const auto& c : cases) EXPECT_EQ(restaurant::minutesSince(c.text, now), c.want) << c.text;
}

// gtest builds a new fixture object for each test, so each gets its own temporary database and
// none sees tables or rows of another.
class RestaurantQueriesDb : public ::testing::Test {
 protected:
  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb;
};

TEST_F(RestaurantQueriesDb, DatabaseNowIsTheDatabaseClockReading) {
  db::Tx tx = tdb->begin(ctx, db::TxOptions::read_only());
  const core::Time now = restaurant::databaseNow(ctx, tx);
  // The database reports local wall time, so the system clock is turned into its local reading
  // too. Both are then taken as if at offset 0, which cancels the zone and leaves only the
  // distance between the clocks.
  const auto local = core::LocalCivil(core::Time::from_unix_nano(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
  const int64_t apart = core::dbTimeUnixNano(core::Time::from_civil(local, 0)) - core::dbTimeUnixNano(now);
  // One minute in nanoseconds: wide enough for a slow run, yet far below the shift a mistaken time
  // zone would cause.
  EXPECT_LT(std::abs(apart), int64_t{60'000'000'000});
  EXPECT_EQ(now.offset_seconds(), 0);
}

TEST_F(RestaurantQueriesDb, BoardChecksKeepDineInChecksOfTheVisitsInCheckOrder) {
  // No list, no query: the tables do not even exist yet.
  {
    // The inner block lets this transaction go before the schema is created below.
    db::Tx tx = tdb->begin(ctx, db::TxOptions::read_only());
    EXPECT_TRUE(restaurant::loadBoardChecks(ctx, tx, std::vector<int64_t>{}).empty());
  }
  pos::ensurePosActiveOrderSchema(ctx, tdb.db());
  // The inserts below name the visit and check number columns, so the test asks for both in
  // addition to the order schema.
  db::ensureColumn(ctx, tdb.db(), "posActiveOrder", "posActiveOrderVisitId", "INTEGER");
  db::ensureColumn(ctx, tdb.db(), "posActiveOrder", "posActiveOrderCheckNo", "INTEGER");
  sales::ensureSalesInvoiceSchema(ctx, tdb.db());
  // The rows are never committed; the loader sees them because it reads through this same
  // transaction.
  db::Tx tx = tdb->begin(ctx);
  const auto invoice = tx.query_row(ctx,
                                    "INSERT INTO \"salesInvoice\" (\"salesInvoiceNetTotal\") VALUES (12.5) "
                                    "RETURNING \"salesInvoiceId\"")
                           ->get_int64(0);
  // Three lines, one of them deleted, so the loader must count 2.
  for (bool deleted : {false, false, true}) {
    tx.exec(ctx, "INSERT INTO \"salesInvoiceLine\" (\"salesInvoiceId\", \"salesInvoiceLineIsDeleted\") VALUES (?, ?)",
            {invoice, deleted});
  }
  // A checkNo of 0 and a null fulfillment are written as NULL. Of visit 1, the checks 2, 1 and the
  // unnumbered one stay; Takeaway and the deleted check go.
  struct Order {
    int64_t visit, checkNo;
    const char* fulfillment;
    bool deleted;
    bool withInvoice;
  } orders[] = {
      {1, 2, "DineIn", false, false},   {1, 1, " dinein ", false, true}, {1, 0, nullptr, false, false},
      {1, 3, "Takeaway", false, false}, {1, 4, "", true, false},         {2, 1, "Takeaway", false, false},
      {3, 1, "", false, false},
  };
  for (const auto& o : orders) {
    tx.exec(ctx,
            "INSERT INTO \"posActiveOrder\" (\"posActiveOrderVisitId\", \"posActiveOrderCheckNo\", "
            "\"posActiveOrderFulfillment\", \"posActiveOrderIsDeleted\", \"posActiveOrderSalesInvoiceId\", "
            "\"posActiveOrderKitchenStatus\") VALUES (?, ?, ?, ?, ?, 'Ready')",
            {o.visit, o.checkNo == 0 ? db::Value() : db::Value(o.checkNo),
             o.fulfillment ? db::Value(std::string(o.fulfillment)) : db::Value(), o.deleted,
             o.withInvoice ? db::Value(invoice) : db::Value()});
  }
  const std::vector<int64_t> visits{1, 2};
  auto checks = restaurant::loadBoardChecks(ctx, tx, visits);
  ASSERT_EQ(checks.size(), 1u);  // visit 2 has only a takeaway check, visit 3 was not asked for
  const auto& v = checks.at(1);
  ASSERT_EQ(v.size(), 3u);
  // The NULL check number reads as 0 and comes first although it was inserted third, so the order
  // is by number and not by insertion.
  EXPECT_EQ(v[0].checkNo, 0);
  EXPECT_EQ(v[1].checkNo, 1);
  EXPECT_EQ(v[1].netTotal, 12.5);
  EXPECT_EQ(v[1].lines, 2);
  EXPECT_EQ(v[1].salesInvoiceId, invoice);
  EXPECT_EQ(v[2].checkNo, 2);
  // A check without an invoice is kept with 0 lines rather than lost in the lookup of its invoice.
  EXPECT_EQ(v[2].lines, 0);
  EXPECT_EQ(v[2].kitchenStatus, "Ready");
  // The column was left NULL by the insert and comes back as an empty string.
  EXPECT_EQ(v[2].firedAt, "");
}

}  // namespace
