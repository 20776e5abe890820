// The plain stock posting, line base quantities, source document numbers and
// stock document numbers, on a real embedded database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/names.hpp"
#include "db/number_claims.hpp"
#include "db/schema.hpp"
#include "handler/doc_numbers.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_ledger.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;
using core::Decimal;

// Checks the stock posting and the numbering of stock documents against a real database, mostly by
// calling the functions directly and reading the tables back. A posting changes the on-hand row of
// an item and warehouse and adds a movement in the caller's transaction, so the tests compare both
// sides and also roll back, race and block such transactions. The numbering tests make small
// tables of their own, add the index and then ask for the next number or write under it. Pure
// rules, such as line base quantities and document dates, are checked without a database.
Decimal D(double v) { return Decimal::from_double(v); }

class StockLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    stock::ensureItemWarehouseQuantityDecimal(ctx, db);
    stock::ensureInventoryMovementSchema(ctx, db);
  }

  // Posts and commits in a transaction of its own, so that later reads through db see the result.
  // The default source type and id are the ones the posting cases look for in the movement.
  void post(int64_t item, int64_t warehouse, Decimal delta, int64_t user = 7, std::string_view notes = "n",
            std::string_view sourceType = "stockAdjustment", int64_t sourceID = 11) {
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(10));
    stock::applyStockQtyDeltaTx(ctx, tx, item, warehouse, delta, sourceType, sourceID, user, notes);
    tx.commit();
  }
  // Counts rows because onHand sums them: two rows for one pair would give the right sum and go
  // unseen there.
  int64_t pairRows(int64_t item, int64_t warehouse) {
    return db
        ->query_row(ctx,
                    "SELECT COUNT(*) FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? "
                    "AND \"itemWarehouseWarehouseId\" = ?",
                    {item, warehouse})
        ->get_int64(0);
  }
  // A sum over no rows is null, so a pair that was never posted reads as zero.
  Decimal onHand(int64_t item, int64_t warehouse) {
    auto row = db->query_row(ctx,
                             "SELECT SUM(\"itemWarehouseQuantity\") FROM \"itemWarehouse\" "
                             "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                             {item, warehouse});
    return row->opt_decimal(0).value_or(Decimal());
  }
  // Σ In − Σ Out of the pair's live movements.
  Decimal ledgerSum(int64_t item, int64_t warehouse) {
    // The test for = FALSE also leaves out a null flag, so a movement counts here only if the
    // posting wrote the flag.
    auto row = db->query_row(ctx,
                             "SELECT SUM(CASE WHEN \"inventoryMovementDirection\" = 'Out' "
                             "THEN -\"inventoryMovementQtyBase\" ELSE \"inventoryMovementQtyBase\" END) "
                             "FROM \"inventoryMovement\" WHERE \"inventoryMovementItemId\" = ? "
                             "AND \"inventoryMovementWarehouseId\" = ? AND \"inventoryMovementIsDeleted\" = FALSE",
                             {item, warehouse});
    return row->opt_decimal(0).value_or(Decimal());
  }
  // The tests read these columns by position, so a new column belongs at the end. Ordering by id
  // puts the latest posting last.
  db::Rows movements(int64_t item) {
    return db->query(ctx,
                     "SELECT \"inventoryMovementQtyBase\", \"inventoryMovementDirection\", "
                     "\"inventoryMovementUserId\", \"inventoryMovementNotes\", \"inventoryMovementSourceType\", "
                     "\"inventoryMovementSourceId\", \"inventoryMovementIsDeleted\", \"inventoryMovementDateTime\" "
                     "FROM \"inventoryMovement\" WHERE \"inventoryMovementItemId\" = ? "
                     "ORDER BY \"inventoryMovementId\"",
                     {item});
  }

  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb{"ledger.fdb"};
  // Taken from tdb, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::shared_ptr<db::Database> db = tdb.db();
};

TEST_F(StockLedger, PostsTheRoundedDeltaWithOneMovement) {
  struct Case {
    const char* name;
    int64_t item, warehouse;
    Decimal opening;  // posted first when not zero
    Decimal delta;
    int64_t wantRows;  // on-hand rows of the pair afterwards
    Decimal wantOnHand;
    const char* wantDirection;  // nullptr: no movement of the delta
    Decimal wantQty;
  };
  // Deltas are rounded to six places before anything is written: 0.0000004 becomes zero and leaves
  // neither row nor movement, while 0.0000005 becomes 0.000001 and is posted. The movement holds
  // the size without its sign, so 2 followed by -5 leaves -3 on hand and an Out of 5. An item or
  // warehouse of 0 posts nothing.
  const Case cases[] = {
      {"below half a millionth", 1, 1, {}, D(0.0000004), 0, {}, nullptr, {}},
      {"half a millionth", 2, 1, {}, D(0.0000005), 1, D(0.000001), "In", D(0.000001)},
      {"out of a pair without row", 3, 1, {}, D(-3), 1, D(-3), "Out", D(3)},
      {"below zero, no check", 4, 1, D(2), D(-5), 1, D(-3), "Out", D(5)},
      {"added to the row", 5, 1, D(2), D(1.25), 1, D(3.25), "In", D(1.25)},
      {"item 0", 0, 1, {}, D(4), 0, {}, nullptr, {}},
      {"warehouse 0", 6, 0, {}, D(4), 0, {}, nullptr, {}},
  };
  for (const auto& c : cases) {
    if (!c.opening.is_zero()) post(c.item, c.warehouse, c.opening);
    // Counted after the opening, which has a movement of its own.
    const int64_t before = movements(c.item).size();
    post(c.item, c.warehouse, c.delta);
    EXPECT_EQ(pairRows(c.item, c.warehouse), c.wantRows) << c.name;
    EXPECT_EQ(onHand(c.item, c.warehouse), c.wantOnHand) << c.name;
    db::Rows rows = movements(c.item);
    if (!c.wantDirection) {
      EXPECT_EQ(static_cast<int64_t>(rows.size()), before) << c.name;
      continue;
    }
    ASSERT_EQ(static_cast<int64_t>(rows.size()), before + 1) << c.name;
    // Steps past the earlier movements to the new one: with one before, next runs twice and stops
    // on the second row.
    for (int64_t i = 0; i <= before; ++i) rows.next();
    EXPECT_EQ(rows.get_decimal(0), c.wantQty) << c.name;
    EXPECT_EQ(rows.get_string(1), c.wantDirection) << c.name;
    EXPECT_EQ(rows.get_string(4), "stockAdjustment") << c.name;
    EXPECT_EQ(rows.get_int64(5), 11) << c.name;
    EXPECT_FALSE(rows.get_bool(6)) << c.name;
    EXPECT_FALSE(rows.is_null(7)) << c.name;
    EXPECT_EQ(ledgerSum(c.item, c.warehouse), onHand(c.item, c.warehouse)) << c.name;
  }
  // Item 3 had no row before its posting, so this one was made by the posting itself.
  auto place =
      db->query_row(ctx, "SELECT \"itemWarehousePlace\" FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = 3");
  EXPECT_EQ(place->get_string(0), "");
}

TEST_F(StockLedger, StoresTheUserAboveZeroAndNotesTrimmedToTheirFirst222Characters) {
  // Two-byte letters: the cut counts characters, not bytes.
  std::string letters;
  for (int i = 0; i < 300; ++i) letters += "ع";
  // User 0 is to be stored as null. The outer blanks must go before the cut, or the two leading
  // ones would take up two of the 222 characters.
  post(1, 1, D(1), 0, "  " + letters + "  ");
  post(1, 1, D(1), 9, " kept ");
  db::Rows rows = movements(1);
  ASSERT_TRUE(rows.next());
  EXPECT_TRUE(rows.is_null(2));
  // Each letter takes two bytes in UTF-8, so 222 characters are 444 bytes.
  EXPECT_EQ(rows.get_string(3), letters.substr(0, 222 * 2));
  ASSERT_TRUE(rows.next());
  EXPECT_EQ(rows.get_int64(2), 9);
  EXPECT_EQ(rows.get_string(3), "kept");
}

TEST_F(StockLedger, ConcurrentPostingsOfOnePairQueueAndLoseNothing) {
  // Gives item 1 a row, so that the first round meets an update of an existing row and the second,
  // for item 2, an insert.
  post(1, 1, D(1));
  // Eight threads post the same delta to one pair, each in its own transaction; returns how many
  // failed.
  auto together = [&](int64_t item, Decimal delta) {
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        try {
          db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(10));
          stock::applyStockQtyDeltaTx(ctx, tx, item, 1, delta, "stockTransfer", 3, 1, "");
          // Held a moment, so that the others meet the lock.
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          tx.commit();
        } catch (const std::exception& e) {
          // Caught inside the thread, because an exception that leaves a thread's function ends
          // the whole test program.
          ADD_FAILURE() << e.what();
          ++failed;
        }
      });
    }
    for (auto& t : threads) t.join();
    return failed.load();
  };
  EXPECT_EQ(together(1, D(-1)), 0);
  // 1 less eight times 1 is -7, with nine movements: the opening and one per thread. A lost update
  // would leave more on hand than the movements add up to.
  EXPECT_EQ(onHand(1, 1), D(-7));
  EXPECT_EQ(movements(1).size(), 9u);
  EXPECT_EQ(ledgerSum(1, 1), D(-7));

  // First receipts of a new pair make one row.
  EXPECT_EQ(together(2, D(1)), 0);
  // The sum would be 8 with eight rows too; only the row count shows that the inserts waited for
  // each other.
  EXPECT_EQ(pairRows(2, 1), 1);
  EXPECT_EQ(onHand(2, 1), D(8));
  EXPECT_EQ(ledgerSum(2, 1), D(8));
}

TEST_F(StockLedger, APostingRolledBackLeavesNothingAndFreesThePair) {
  {
    // Never committed: the end of the block destroys the transaction, and that has to undo both
    // the row and the movement.
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(2));
    stock::applyStockQtyDeltaTx(ctx, tx, 1, 1, D(5), "stockTake", 1, 1, "");
  }
  EXPECT_EQ(pairRows(1, 1), 0);
  EXPECT_EQ(movements(1).size(), 0u);
  // The pair's insert turn went with the transaction.
  post(1, 1, D(2));
  // 2 and not 7, so nothing of the first posting came back.
  EXPECT_EQ(onHand(1, 1), D(2));
}

TEST_F(StockLedger, APairHeldLongerThanTheLockTimeOutIsRecordLocked) {
  // The two cases block in different places: an existing pair has a committed row to lock, while a
  // new pair has only the holder's uncommitted insert, which the waiter cannot see as a row.
  for (bool newPair : {false, true}) {
    const int64_t item = newPair ? 2 : 1;
    if (!newPair) post(item, 1, D(1));
    db::Tx holder = db->begin(ctx, db::TxOptions::with_lock_timeout(5));
    stock::applyStockQtyDeltaTx(ctx, holder, item, 1, D(1), "stockTake", 1, 1, "");
    // Both transactions run on this one thread, so the holder cannot commit while the waiter
    // waits. Only the waiter's time-out ends the call.
    db::Tx waiter = db->begin(ctx, db::TxOptions::with_lock_timeout(1));
    try {
      stock::applyStockQtyDeltaTx(ctx, waiter, item, 1, D(1), "stockTake", 2, 1, "");
      ADD_FAILURE() << "the held pair was posted to, new pair " << newPair;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.code(), "recordLocked") << e.what();
    }
    // The waiter ends before the holder commits, so the single row counted below is the holder's
    // work.
    waiter.rollback();
    holder.commit();
    EXPECT_EQ(pairRows(item, 1), 1);
  }
}

TEST(StockLineBase, StoredBaseElseQuantityTimesRate) {
  struct Case {
    Decimal qty, rate, stored, wantQty, wantDelta;
  };
  // A rate of zero or less counts as 1. The two functions differ on a negative stored base: for 2
  // at rate 12 with -30 stored, the quantity ignores it and gives 24, while the delta keeps -30.
  // In the last case the rate is rounded before the product: 1.5 times 0.000001 is 0.0000015,
  // stored as 0.000002, where the unrounded rate would end at 0.000001.
  const Case cases[] = {
      {D(2), D(12), {}, D(24), D(24)},
      {D(2), D(0), {}, D(2), D(2)},
      {D(2), D(-3), {}, D(2), D(2)},
      {D(2), D(12), D(30), D(30), D(30)},
      {D(2), D(12), D(-30), D(24), D(-30)},
      {D(-2), D(12), {}, D(-24), D(-24)},
      {D(0.333333), D(3), {}, D(0.999999), D(0.999999)},
      {D(1.5), D(0.0000005), {}, D(0.000002), D(0.000002)},  // rate rounds to 0.000001
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stock::stockLineQtyBase(c.qty, c.rate, c.stored), c.wantQty)
        << c.qty.to_string() << " " << c.rate.to_string() << " " << c.stored.to_string();
    EXPECT_EQ(stock::stockLineDeltaBase(c.qty, c.rate, c.stored), c.wantDelta)
        << c.qty.to_string() << " " << c.rate.to_string() << " " << c.stored.to_string();
  }
}

TEST_F(StockLedger, SourceDocumentNumbersOfKnownTypesOnly) {
  db->exec_ddl(ctx,
               "CREATE TABLE \"salesInvoice\" (\"salesInvoiceId\" INTEGER NOT NULL PRIMARY KEY, "
               "\"salesInvoiceDocumentNo\" VARCHAR(40), \"salesInvoiceIsDeleted\" BOOLEAN)");
  db->exec(ctx, "INSERT INTO \"salesInvoice\" VALUES (4, ' SI-00012 ', TRUE)");
  db->exec(ctx, "INSERT INTO \"salesInvoice\" VALUES (5, NULL, FALSE)");
  struct Case {
    const char* type;
    int64_t id;
    const char* want;
  };
  // The type is trimmed but its case counts. An unknown type, a missing row, a null number and a
  // table that does not exist each give an empty text and not an error.
  const Case cases[] = {
      {" salesInvoice ", 4, "SI-00012"},  // deleted documents too
      {"SalesInvoice", 4, ""},           {"PharmacyOrder", 4, ""}, {"salesInvoice", 0, ""},
      {"salesInvoice", 99, ""},          {"salesInvoice", 5, ""},  {"stockTake", 4, ""},  // no such table yet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stock::resolveInventorySourceDocumentNo(ctx, db, c.type, c.id), c.want) << c.type << " " << c.id;
  }
}

// The same numbers read by a scan and through the number index, made on the
// empty table or over rows already there (a table each).
TEST_F(StockLedger, NextStockDocNoCountsTheGreatestNumericSuffixOfLiveNumbers) {
  // Each mode runs the same steps on its own table, so the index of one cannot serve another.
  enum class Index { none, beforeRows, afterRows };
  for (Index mode : {Index::none, Index::beforeRows, Index::afterRows}) {
    const std::string table = "stockDoc" + std::to_string(static_cast<int>(mode));
    const std::string deleted = table + "IsDeleted";
    SCOPED_TRACE(table);
    db->exec_ddl(ctx, "CREATE TABLE " + db::quote_ident(table) + " (\"n\" VARCHAR(60), " + db::quote_ident(deleted) +
                          " BOOLEAN)");
    auto index = [&] {
      handler::ensureStockDocNoIndex(ctx, db, table, "n", deleted);
      EXPECT_TRUE(db::indexExists(ctx, db, "IX_" + table + "_nextNo"));
    };
    auto next = [&](const char* prefix) { return handler::nextStockDocNo(ctx, db, table, "n", deleted, prefix); };
    // The flag parameter hides the outer string of the same name, which holds the column's name;
    // inside this lambda deleted is the row's value.
    auto add = [&](const char* no, bool deleted = false) {
      db->exec(ctx, "INSERT INTO " + db::quote_ident(table) + " VALUES (?, ?)", {no, deleted});
    };
    if (mode == Index::beforeRows) index();
    EXPECT_EQ(next("SA"), "SA-001");
    add("SA42");
    add("SA-");
    add("SA-12x");
    add("SA-99999999999999999999");  // beyond 64 bits
    add("SA-9223372036854775808");   // one beyond
    // None of the five counts: no dash, no digits, a letter after the digits, and two values too
    // large for a signed 64-bit integer. The sequence therefore still starts at 001.
    EXPECT_EQ(next("SA"), "SA-001");
    add("SA-998");
    add("SA-999");
    add(" SA-1000 ");
    add("SA-5000", true);
    // Here the index is built over rows that include the malformed and oversized numbers, so
    // building it must cope with them as well.
    if (mode == Index::afterRows) index();
    // The suffixes compare as numbers, since as text 999 would come after 1000. The blanks around
    // SA-1000 are ignored and the deleted SA-5000 is passed over.
    EXPECT_EQ(next("SA"), "SA-1001");
    // Only the flag changes, not the number, and the index has to follow: the greatest live suffix
    // falls back to 999.
    db->exec(ctx, "UPDATE " + db::quote_ident(table) + " SET " + db::quote_ident(deleted) +
                      " = TRUE WHERE \"n\" = ' SA-1000 '");
    EXPECT_EQ(next("SA"), "SA-1000");
    add("XX-0000000000000000000001200");  // leading zeros aside, it fits
    // The greatest suffix is taken over all prefixes in the table, so 1200 under XX makes the next
    // SI number 1201.
    EXPECT_EQ(next("SI"), "SI-1201");
    // One below the largest signed 64-bit value, so the next number is the last that still fits.
    add("SR-9223372036854775806");
    EXPECT_EQ(next("SR"), "SR-9223372036854775807");
  }
}

// The live numbers are unique once the index is made; a blank-numbered
// write steps past a number an unfinished write holds, a typed one that
// clashes is refused, and a table that already holds doubles keeps serving.
TEST_F(StockLedger, ALiveNumberIsUniqueAndABlankWriteStepsPastAClash) {
  for (const char* table : {"numbered", "doubled"}) {
    db->exec_ddl(ctx, "CREATE TABLE " + db::quote_ident(table) + " (\"n\" VARCHAR(60), \"gone\" BOOLEAN)");
  }
  db->exec(ctx, "INSERT INTO \"doubled\" VALUES ('T-001', FALSE)");
  // Equal to the row above once case and outer blanks are set aside, and a null flag counts as
  // live. The pair must be there before the index is asked for, so that the unique one cannot be
  // made.
  db->exec(ctx, "INSERT INTO \"doubled\" VALUES ('t-001 ', NULL)");
  for (const char* table : {"numbered", "doubled"}) handler::ensureStockDocNoIndex(ctx, db, table, "n", "gone");
  EXPECT_TRUE(db::indexExists(ctx, db, "UNQ_numbered_liveNo"));
  EXPECT_FALSE(db::indexExists(ctx, db, "UNQ_doubled_liveNo"));  // logged once, the doubles stay
  const handler::StockDocNumbering at{"numbered", "n", "gone", "T"};
  // The blank writes' turn; the holder stands for a typed save.
  const db::NumberTurn turn(ctx, db, {at.table});
  auto insert = [&](db::Tx& tx, const std::string& no) {
    tx.exec(ctx, "INSERT INTO \"numbered\" VALUES (?, FALSE)", {no});
  };
  db->exec(ctx, "INSERT INTO \"numbered\" VALUES ('T-004', FALSE)");
  db->exec(ctx, "INSERT INTO \"numbered\" VALUES ('T-009', TRUE)");  // a deleted number is free
  db::Tx holder = db->begin(ctx, db::TxOptions::read_write());
  insert(holder, "T-005");  // not committed yet
  // Tried with both kinds of transaction, since the clash with the holder's open insert must be
  // stepped past under either. The greatest committed live number is 4, so T-005 is tried first,
  // meets the holder and gives way to T-006.
  for (db::TxOptions options : {db::TxOptions::read_write(), db::TxOptions::with_lock_timeout(1)}) {
    db::Tx tx = db->begin(ctx, options);
    EXPECT_EQ(handler::writeUnderNextStockDocNo(ctx, tx, at, "", [&](const std::string& no) { insert(tx, no); }),
              "T-006");
    // Gives T-006 back, so that the second round and the first case below can get it again.
    tx.rollback();
  }
  // From here on T-005 is a committed number that other transactions can see.
  holder.commit();
  struct Case {
    const char* given;
    std::string want;  // the number written, or the refusal
  };
  // The cases build on each other, so their order matters. T-006 follows the committed T-005,
  // t-004 clashes with T-004 whatever its case, T-009 is free because its only bearer is deleted,
  // and once it is written live the next blank gets T-010.
  for (const Case& c :
       {Case{"", "T-006"}, Case{"t-004", "documentNoExists"}, Case{"T-009", "T-009"}, Case{"", "T-010"}}) {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
    std::string got;
    try {
      got = handler::writeUnderNextStockDocNo(ctx, tx, at, c.given, [&](const std::string& no) { insert(tx, no); });
      tx.commit();
    } catch (const core::Error& e) {
      got = e.text();
      // The refused write is undone before the next case begins its own transaction.
      tx.rollback();
    }
    EXPECT_EQ(got, c.want) << c.given;
  }
}

// More writers than connections hold numbers uncommitted: a blank-numbered
// write steps past each of them however many they are, leaving no row of
// its refused tries.
TEST_F(StockLedger, ABlankWriteStepsPastEveryNumberOthersHold) {
  db->exec_ddl(ctx, "CREATE TABLE \"busy\" (\"n\" VARCHAR(60), \"gone\" BOOLEAN)");
  handler::ensureStockDocNoIndex(ctx, db, "busy", "n", "gone");
  const handler::StockDocNumbering at{"busy", "n", "gone", "B"};
  const db::NumberTurn turn(ctx, db, {at.table});
  constexpr int kHeld = 150;
  db::Tx holder = db->begin(ctx, db::TxOptions::read_write());
  // Takes B-001 to B-150 without committing, so the blank write below sees an empty table and
  // meets every one of these numbers as a clash.
  for (int i = 1; i <= kHeld; ++i)
    holder.exec(ctx, "INSERT INTO \"busy\" VALUES (?, FALSE)", {handler::stockDocNoText("B", i)});
  db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
  EXPECT_EQ(handler::writeUnderNextStockDocNo(ctx, tx, at, "",
                                              [&](const std::string& no) {
                                                // Runs once for each number tried, in the same
                                                // transaction, so a refused try must be undone
                                                // without losing the transaction itself.
                                                tx.exec(ctx, "INSERT INTO \"busy\" VALUES (?, FALSE)", {no});
                                              }),
            handler::stockDocNoText("B", kHeld + 1));
  tx.commit();
  holder.commit();
  // Both transactions are committed by now, so the count sees all their rows: 150 held and one
  // written. A leftover of a refused try would raise it above 151.
  EXPECT_EQ(db->query_row(ctx, "SELECT COUNT(*) FROM \"busy\"")->get_int64(0), kHeld + 1);
}

TEST_F(StockLedger, IssuesAndReceiptsShareOneSequence) {
  db->exec_ddl(ctx,
               "CREATE TABLE \"stockIssueReceipt\" (\"stockIssueReceiptDocumentNo\" VARCHAR(60), "
               "\"stockIssueReceiptIsDeleted\" BOOLEAN)");
  db->exec(ctx, "INSERT INTO \"stockIssueReceipt\" VALUES ('SI-005', NULL)");
  db->exec(ctx, "INSERT INTO \"stockIssueReceipt\" VALUES ('SR-003', FALSE)");
  for (const char* prefix : {"SI", "SR"}) {
    // SI-005 has a null flag and still counts as live, and it sets the next number for SR too,
    // whose own greatest is 3.
    EXPECT_EQ(handler::nextStockDocNo(ctx, db, "stockIssueReceipt", "stockIssueReceiptDocumentNo",
                                      "stockIssueReceiptIsDeleted", prefix),
              std::string(prefix) + "-006");
  }
}

TEST(StockDocDate, ADateAtLocalMidnightElseNow) {
  // Only the date part is used: the time and the Z are dropped, not converted, so the day stays
  // the 1st in whatever zone the test runs.
  const core::Time may1 = handler::parseStockDocDate("2024-05-01T10:30:00Z");
  const core::CivilTime c = core::LocalCivil(may1);
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 5);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 0);
  EXPECT_EQ(c.minute, 0);
  // Text that does not start with a full year-month-day date gives the present moment and no
  // error; 2024-5-1 fails for want of its leading zeros.
  for (const char* text : {"01/05/2024", "", "  ", "2024-5-1"}) {
    // The clock moves on during the call, so the result is held between a reading before it and
    // one after, not compared with a single value.
    const core::Time before = handler::wallNowTime();
    const core::Time got = handler::parseStockDocDate(text);
    EXPECT_TRUE(got.compare(before) >= 0) << text;
    EXPECT_TRUE(got.compare(handler::wallNowTime()) <= 0) << text;
  }
}

}  // namespace
