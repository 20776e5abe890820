// Taking postings back inside the caller's transaction: movements and
// on-hand rows, installment payments, journal entries by source and the
// counts of documents still linked to an invoice, on a real embedded
// database.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "ledger/card_balances.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "purchases/purchase_returns.hpp"
#include "sales/credit_docs.hpp"
#include "sales/installments.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/on_hand.hpp"
#include "stock/stock_ledger.hpp"
#include "support/committed_tx.hpp"
#include "support/temp_db.hpp"
#include "ledger/open_items/invoice_open_parts.hpp"
#include "vouchers/voucher_records.hpp"

namespace {

using namespace qorvan;
using core::Decimal;
using testsupport::inCommittedTx;

Decimal D(double v) { return Decimal::from_double(v); }

// GoogleTest builds this fixture afresh for each test, so a test starts with an empty database and
// may reuse item, warehouse and source ids. Rows are written through committed transactions or
// directly on db, and are read back through db after the reversal has committed.
class Reversal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both tables must exist before the helpers below insert into them, because onHandRow and
    // movement do not create anything themselves.
    stock::ensureItemWarehouseQuantityDecimal(ctx, db);
    stock::ensureInventoryMovementSchema(ctx, db);
  }

  // A movement as a post would have left it, the direction as stored.
  int64_t movement(int64_t item, int64_t warehouse, Decimal qty, std::string_view direction,
                   std::string_view sourceType = "stockAdjustment", int64_t sourceID = 5) {
    // The highest id is read in the same transaction as the insert, so it belongs to the row just
    // written as long as ids grow. The commit makes the movement visible to the separate
    // transaction that reverse opens.
    return inCommittedTx(ctx, db, [&](db::Tx& tx) {
      stock::insertInventoryMovementTx(ctx, tx, item, warehouse, qty, direction, sourceType, sourceID, "", 1);
      return tx.query_row(ctx, "SELECT MAX(\"inventoryMovementId\") FROM \"inventoryMovement\"")->get_int64(0);
    });
  }
  // Writes the opening quantity straight into the table, so no movement stands behind it and
  // movements() is not raised by it.
  void onHandRow(int64_t item, int64_t warehouse, Decimal qty) {
    db->exec(ctx,
             "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
             "\"itemWarehouseQuantity\", \"itemWarehousePlace\") VALUES (?, ?, ?, '')",
             {item, warehouse, qty});
  }
  // Tells a missing row from a quantity of zero: the aggregate query returns one row in either
  // case, so COUNT decides. No match gives nullopt, while a matching row whose sum is NULL gives
  // zero.
  std::optional<Decimal> onHand(int64_t item, int64_t warehouse) {
    auto row = db->query_row(ctx,
                             "SELECT COUNT(*), SUM(\"itemWarehouseQuantity\") FROM \"itemWarehouse\" "
                             "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                             {item, warehouse});
    if (row->get_int64(0) == 0) return std::nullopt;
    return row->opt_decimal(1).value_or(Decimal());
  }
  // The result is dereferenced without a check, so the id must be that of an existing movement, as
  // returned by movement().
  bool deleted(int64_t movementID) {
    return db
        ->query_row(ctx,
                    "SELECT \"inventoryMovementIsDeleted\" FROM \"inventoryMovement\" WHERE \"inventoryMovementId\" = ?",
                    {movementID})
        ->get_bool(0);
  }
  int64_t movements() { return db->query_row(ctx, "SELECT COUNT(*) FROM \"inventoryMovement\"")->get_int64(0); }
  // The reversal runs in a transaction owned by the caller, so this helper has to commit it, or
  // the checks made through db afterwards would still see the old state.
  void reverse(std::string_view sourceType, int64_t sourceID, int64_t user = 3) {
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(10));
    stock::reverseInventoryMovementsBySourceTx(ctx, tx, sourceType, sourceID, user);
    tx.commit();
  }

  core::Context ctx = core::Context::background();
  // tdb must stay declared before db, which is initialised from it. Members are destroyed in
  // reverse order, so this handle is released before the temporary database goes.
  testsupport::TempDb tdb{"reversal.fdb"};
  std::shared_ptr<db::Database> db = tdb.db();
};

// Each case has a warehouse of its own and uses that number as the source id too, so a reversal
// cannot reach the movements of an earlier case.
TEST_F(Reversal, MovementsOfASourceGoBackOnHandAndAreMarkedDeleted) {
  struct Case {
    const char* name;
    std::vector<std::pair<Decimal, const char*>> moves;  // on item 1 of its own warehouse
    std::optional<Decimal> opening;                      // nothing: the pair has no row
    std::optional<Decimal> wantOnHand;
    bool wantDeleted;
  };
  // Quantities that went out are added back and the others are taken off. In the first case 10 + 5
  // - 2 = 13; with direction "x" it is 1 - 1.5 = -0.5, so stock may go below zero. The last
  // quantity is so small that the row stays at 1 and the movement stays live.
  const Case cases[] = {
      {"out 5 and in 2: net +3", {{D(5), "Out"}, {D(2), "In"}}, D(10), D(13), true},
      {"lower case with a blank counts as out", {{D(4), "out "}}, D(1), D(5), true},
      {"empty direction taken as in", {{D(4), ""}}, D(1), D(-3), true},
      {"unknown direction taken as in", {{D(1.5), "x"}}, D(1), D(-0.5), true},
      {"a pair without row gets one holding the delta", {{D(7), "In"}}, std::nullopt, D(-7), true},
      {"no quantity stays live and untouched", {{D(0.0000000001), "Out"}}, D(1), D(1), false},
  };
  // Raised before use, so the first case gets warehouse 1 and never 0, an id for which the stock
  // delta test below expects no row.
  int64_t warehouse = 0;
  for (const auto& c : cases) {
    ++warehouse;
    if (c.opening) onHandRow(1, warehouse, *c.opening);
    std::vector<int64_t> ids;
    for (const auto& [qty, dir] : c.moves) ids.push_back(movement(1, warehouse, qty, dir, "stockTake", warehouse));
    // Counted after the case's movements are posted and before the reversal, so an equal count
    // afterwards shows that the reversal marks rows and inserts none.
    const int64_t before = movements();
    reverse("stockTake", warehouse);
    EXPECT_EQ(onHand(1, warehouse), c.wantOnHand) << c.name;
    for (int64_t id : ids) EXPECT_EQ(deleted(id), c.wantDeleted) << c.name;
    EXPECT_EQ(movements(), before) << c.name << ": no counter-movement";
  }
  // Warehouse 5 belongs to the fifth case, the one without an opening row, so this row was created
  // by the reversal itself. Its place must be an empty string. A case inserted ahead of it would
  // shift the number.
  auto place =
      db->query_row(ctx, "SELECT \"itemWarehousePlace\" FROM \"itemWarehouse\" WHERE \"itemWarehouseWarehouseId\" = 5");
  EXPECT_EQ(place->get_string(0), "");
}

// Four movements share the warehouse, and three of them differ from the reversed one in a single
// respect: source id, source type or item. On hand must go from 10 to 12, by the 2 of the matching
// movement and not by the 3 or 4 of the others.
TEST_F(Reversal, OnlyTheLiveMovementsOfTheExactSourceAreReversed) {
  onHandRow(1, 1, D(10));
  // Item 0 gets a row as well, so that a reversal wrongly applied to it would show as 14 instead
  // of staying at 10.
  onHandRow(0, 1, D(10));
  const int64_t mine = movement(1, 1, D(2), "Out", "stockAdjustment", 5);
  const int64_t other = movement(1, 1, D(3), "Out", "stockAdjustment", 6);
  const int64_t otherKind = movement(1, 1, D(4), "Out", "stockTake", 5);
  const int64_t noItem = movement(0, 1, D(4), "Out", "stockAdjustment", 5);
  // User 0 is passed in place of the helper's default, for the check of the stored user below.
  reverse("stockAdjustment", 5, 0);
  EXPECT_EQ(onHand(1, 1), D(12));
  EXPECT_EQ(onHand(0, 1), D(10));
  EXPECT_TRUE(deleted(mine));
  EXPECT_FALSE(deleted(other));
  EXPECT_FALSE(deleted(otherKind));
  EXPECT_FALSE(deleted(noItem));
  auto user =
      db->query_row(ctx,
                    "SELECT \"inventoryMovementUserId\" FROM \"inventoryMovement\" WHERE \"inventoryMovementId\" = ?",
                    {mine});
  // A user id of 0 is stored as NULL, not as the number 0.
  EXPECT_TRUE(user->is_null(0));

  // A second reversal finds nothing live; blank sources and id 0 do nothing.
  reverse("stockAdjustment", 5);
  reverse("   ", 6);
  reverse("stockAdjustment", 0);
  // Reversing the same source twice must not add the 2 again, which would give 14. The blank
  // source was called with id 6, the id of the other movement, and that one has to stay live.
  EXPECT_EQ(onHand(1, 1), D(12));
  EXPECT_FALSE(deleted(other));

  inCommittedTx(ctx, db, [&](db::Tx& tx) {
    // The existence check looks at live movements and is wider than the reversal: source 5 still
    // counts as existing through the movement of item 0, which the reversal left alone. Type and
    // id must both match, the type including its case, and a blank type finds nothing.
    EXPECT_TRUE(stock::inventoryMovementsExistBySourceTx(ctx, tx, "stockAdjustment", 6));
    EXPECT_TRUE(stock::inventoryMovementsExistBySourceTx(ctx, tx, "stockAdjustment", 5)) << "the one of no item";
    EXPECT_FALSE(stock::inventoryMovementsExistBySourceTx(ctx, tx, "stockTake", 6)) << "none";
    EXPECT_FALSE(stock::inventoryMovementsExistBySourceTx(ctx, tx, "stockadjustment", 6)) << "exact type";
    EXPECT_FALSE(stock::inventoryMovementsExistBySourceTx(ctx, tx, " ", 6));
  });
}

TEST_F(Reversal, ARolledBackReversalLeavesStockAndMovementsAsTheyWere) {
  onHandRow(1, 1, D(10));
  const int64_t id = movement(1, 1, D(5), "Out");
  {
    // This transaction is opened by hand and gets no commit, so leaving the block has to discard
    // the on-hand change and the deleted mark together.
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(10));
    stock::reverseInventoryMovementsBySourceTx(ctx, tx, "stockAdjustment", 5, 1);
    // Read through the open transaction, the 5 that went out is already back: 10 + 5 = 15. After
    // the block the same row must read 10 again.
    EXPECT_EQ(stock::readOnHandTx(ctx, tx, 1, 1), D(15)) << "seen inside";
  }
  EXPECT_EQ(onHand(1, 1), D(10));
  EXPECT_FALSE(deleted(id));
}

// Uses no fixture, because its SetUp would create the tables. A throw from either call would fail
// the test, so a missing table has to be treated as having no rows, for journals as well as for
// movements.
TEST(ReversalWithoutTables, NoMovementTableIsNothingToReverse) {
  auto ctx = core::Context::background();
  testsupport::TempDb tdb{"bare.fdb"};
  inCommittedTx(ctx, tdb.db(), [&](db::Tx& tx) {
    stock::reverseInventoryMovementsBySourceTx(ctx, tx, "stockAdjustment", 1, 1);
    EXPECT_FALSE(stock::inventoryMovementsExistBySourceTx(ctx, tx, "stockAdjustment", 1));
    ledger::softDeleteJournalsBySourceTx(ctx, tx, "receiptVoucher", 1, 1);
  });
}

TEST_F(Reversal, TheOnHandDeltaAloneWritesNoMovement) {
  struct Case {
    const char* name;
    int64_t item, warehouse;
    Decimal delta;
    std::optional<Decimal> want;
  };
  // Item 1 alone has a row beforehand, so the remaining cases show whether the call creates one.
  onHandRow(1, 1, D(2));
  // An existing row takes the delta, 2 - 5 = -3, and a missing one is created holding it, here
  // -1.25. With a delta of 0.0000004, or with warehouse 0, no row may appear at all, which onHand
  // reports as nullopt and not as zero.
  const Case cases[] = {
      {"added to the row", 1, 1, D(-5), D(-3)},
      {"a new row", 2, 1, D(-1.25), D(-1.25)},
      {"below a millionth", 3, 1, D(0.0000004), std::nullopt},
      {"warehouse 0", 4, 0, D(1), std::nullopt},
  };
  for (const auto& c : cases) {
    inCommittedTx(ctx, db, [&](db::Tx& tx) { stock::applyStockQtyDeltaOnlyTx(ctx, tx, c.item, c.warehouse, c.delta); });
    EXPECT_EQ(onHand(c.item, c.warehouse), c.want) << c.name;
  }
  // Neither onHandRow nor the delta call may have written a movement, so the table is still empty
  // after the whole loop.
  EXPECT_EQ(movements(), 0);
}

class InstallmentPayback : public ::testing::Test {
 protected:
  void SetUp() override { sales::ensureSalesInstallmentSchema(ctx, db); }
  // The invoice is fixed at 9, which is also the default invoice of payBack, so parts made here
  // are the ones it works on. Paid amount and status are stored as given and are not checked
  // against each other.
  int64_t part(const char* due, int sortOrder, Decimal amount, Decimal paid, const char* status) {
    return inCommittedTx(ctx, db, [&](db::Tx& tx) {
      tx.exec(
          ctx,
          "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
          "\"salesInstallmentAmount\", \"salesInstallmentPaidAmount\", \"salesInstallmentStatus\", "
          "\"salesInstallmentSortOrder\", \"salesInstallmentIsDeleted\") VALUES (9, CAST(? AS TIMESTAMP), ?, ?, ?, ?, FALSE)",
          {due, amount, paid, status, static_cast<int64_t>(sortOrder)});
      return tx.query_row(ctx, "SELECT MAX(\"salesInstallmentId\") FROM \"salesInstallment\"")->get_int64(0);
    });
  }
  // Returns paid amount and status as a pair, so that one comparison covers both and a failure
  // prints them together.
  std::pair<Decimal, std::string> state(int64_t id) {
    auto r = db->query_row(ctx,
                           "SELECT \"salesInstallmentPaidAmount\", \"salesInstallmentStatus\" FROM \"salesInstallment\" "
                           "WHERE \"salesInstallmentId\" = ?",
                           {id});
    return {r->get_decimal(0), r->get_string(1)};
  }
  // The order of arguments differs from the function called: here the amount comes first, so that
  // invoice and user can have defaults, while the function takes invoice, user and then amount.
  void payBack(Decimal amount, int64_t invoice = 9, int64_t user = 0) {
    inCommittedTx(ctx, db, [&](db::Tx& tx) { sales::reverseSalesInstallmentPayment(ctx, tx, invoice, user, amount); });
  }

  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb{"installments.fdb"};
  std::shared_ptr<db::Database> db = tdb.db();
};

// The payment is taken from the part due last and the rest moves on to the earlier one. For 120, B
// gives its 50 and drops to 0, then A gives the remaining 70 and keeps 100 - 70 = 30. A part no
// longer paid in full goes back to Open.
TEST_F(InstallmentPayback, TakesBackLatestDueFirstToCents) {
  struct Want {
    Decimal paid;
    const char* status;
  };
  struct Case {
    const char* name;
    Decimal amount;
    Want a, b;  // A due 1 March 100 paid 100, B due 1 April 100 paid 50
  };
  // An amount of 0.004 is under half a cent, so both parts keep their figures and A remains Paid.
  // Of 500 there are 150 to take; the other 350 are dropped and no paid amount falls below zero.
  const Case cases[] = {
      {"120 over both", D(120), {D(30), "Open"}, {D(0), "Open"}},
      {"0.004 rounds back to the full part", D(0.004), {D(100), "Paid"}, {D(50), "Open"}},
      {"more than was paid empties both", D(500), {D(0), "Open"}, {D(0), "Open"}},
      {"nothing", D(0), {D(100), "Paid"}, {D(50), "Open"}},
  };
  for (const auto& c : cases) {
    // Removes the parts of the previous case, which belong to the same invoice and would otherwise
    // be taken back from as well.
    db->exec(ctx, "DELETE FROM \"salesInstallment\"");
    const int64_t a = part("2026-03-01", 1, D(100), D(100), "Paid");
    const int64_t b = part("2026-04-01", 2, D(100), D(50), "Open");
    payBack(c.amount);
    EXPECT_EQ(state(a), std::make_pair(c.a.paid, std::string(c.a.status))) << c.name;
    EXPECT_EQ(state(b), std::make_pair(c.b.paid, std::string(c.b.status))) << c.name;
  }
}

// Both parts are due on the same day, so the higher sort order gives first: the second part loses
// its 60, and the last 10 of the 70 come from the first, leaving 50.
TEST_F(InstallmentPayback, OneDueDateGoesBySortOrderThenIdBackwardsAndOtherInvoicesStay) {
  const int64_t first = part("2026-03-01", 1, D(60), D(60), "Paid");
  const int64_t second = part("2026-03-01", 2, D(60), D(60), "Paid");
  // Inserted by hand because part() always uses invoice 9. It is due later than the other two, so
  // if the invoice were ignored this part would be emptied first.
  const int64_t other = inCommittedTx(ctx, db, [&](db::Tx& tx) {
    tx.exec(ctx,
            "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
            "\"salesInstallmentAmount\", \"salesInstallmentPaidAmount\", \"salesInstallmentStatus\") "
            "VALUES (10, CAST('2026-05-01' AS TIMESTAMP), 60, 60, 'Paid')");
    return tx.query_row(ctx, "SELECT MAX(\"salesInstallmentId\") FROM \"salesInstallment\"")->get_int64(0);
  });
  payBack(D(70), 9, 4);
  EXPECT_EQ(state(second), std::make_pair(D(0), std::string("Open")));
  EXPECT_EQ(state(first), std::make_pair(D(50), std::string("Open")));
  EXPECT_EQ(state(other), std::make_pair(D(60), std::string("Paid")));
  auto user =
      db->query_row(ctx, "SELECT \"salesInstallmentUserId\" FROM \"salesInstallment\" WHERE \"salesInstallmentId\" = ?",
                    {first});
  // The user id passed to the reversal is written on the part it changed, even one that is taken
  // back in part.
  EXPECT_EQ(user->get_int64(0), 4);
}

// Journal entries are written straight into the tables, so these tests depend on the two schemas
// but not on how documents are posted. The balance schema serves the test that refreshes card
// balances.
class JournalsBySource : public ::testing::Test {
 protected:
  void SetUp() override {
    ledger::ensureJournalSchema(ctx, db);
    ledger::ensureAccountCardBalanceSchema(ctx, db);
  }
  // An entry with a debit and a credit line of 10 on cards 1 and 2.
  int64_t entry(std::string_view sourceType, int64_t sourceID) {
    // Header and both lines go into one transaction, so an entry becomes visible complete and
    // balanced, with 10 on each side.
    return inCommittedTx(ctx, db, [&](db::Tx& tx) {
      tx.exec(ctx,
              "INSERT INTO \"journalEntry\" (\"journalEntrySourceType\", \"journalEntrySourceId\", "
              "\"journalEntryStatus\", \"journalEntryIsDeleted\") VALUES (?, ?, 'Posted', FALSE)",
              {sourceType, sourceID});
      const int64_t id = tx.query_row(ctx, "SELECT MAX(\"journalEntryId\") FROM \"journalEntry\"")->get_int64(0);
      tx.exec(ctx,
              "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
              "\"journalEntryLineDebit\", \"journalEntryLineCredit\", \"journalEntryLineSortOrder\") "
              "VALUES (?, 1, 10, 0, 1)",
              {id});
      tx.exec(ctx,
              "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
              "\"journalEntryLineDebit\", \"journalEntryLineCredit\", \"journalEntryLineSortOrder\") "
              "VALUES (?, 2, 0, 10, 2)",
              {id});
      return id;
    });
  }
  bool deleted(int64_t id) {
    return db
        ->query_row(ctx, "SELECT \"journalEntryIsDeleted\" FROM \"journalEntry\" WHERE \"journalEntryId\" = ?", {id})
        ->get_bool(0);
  }
  // The default user 5 is the value the first test expects to find on the deleted entry.
  void softDelete(std::string_view sourceType, int64_t sourceID, int64_t user = 5) {
    inCommittedTx(ctx, db,
                  [&](db::Tx& tx) { ledger::softDeleteJournalsBySourceTx(ctx, tx, sourceType, sourceID, user); });
  }

  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb{"journals.fdb"};
  std::shared_ptr<db::Database> db = tdb.db();
};

TEST_F(JournalsBySource, MarksTheLiveEntriesOfTheExactSourceOnly) {
  const int64_t mine = entry("receiptVoucher", 7);
  const int64_t otherID = entry("receiptVoucher", 8);
  // Has the same id as the first entry and differs in one capital letter, so it shows that the
  // source type is compared with its case.
  const int64_t otherCase = entry("ReceiptVoucher", 7);
  softDelete("   ", 7);
  softDelete("receiptVoucher", 0);
  EXPECT_FALSE(deleted(mine)) << "blank type or id 0 changes nothing";
  softDelete("receiptVoucher", 7);
  EXPECT_TRUE(deleted(mine));
  EXPECT_FALSE(deleted(otherID));
  EXPECT_FALSE(deleted(otherCase));
  // Reads the user, the status and the number of live lines at once. The soft delete marks the
  // header alone: the entry stays Posted and its two lines keep their own flags, so a reader of
  // lines has to look at the header's flag too.
  auto row =
      db->query_row(ctx,
                    "SELECT e.\"journalEntryUserId\", e.\"journalEntryStatus\", (SELECT COUNT(*) FROM "
                    "\"journalEntryLine\" l WHERE l.\"journalEntryId\" = e.\"journalEntryId\" AND "
                    "l.\"journalEntryLineIsDeleted\" = FALSE) FROM \"journalEntry\" e WHERE e.\"journalEntryId\" = ?",
                    {mine});
  EXPECT_EQ(row->get_int64(0), 5);
  EXPECT_EQ(row->get_string(1), "Posted") << "status stays";
  EXPECT_EQ(row->get_int64(2), 2) << "lines stay";
}

// While both entries are live, card 1 has debits of 20 and card 2 credits of 20. Deleting one
// entry must halve both.
TEST_F(JournalsBySource, TheCardsBalancesLeaveTheDeletedEntry) {
  entry("paymentVoucher", 3);
  entry("paymentVoucher", 4);
  const int64_t cards[] = {1, 2};
  // The balances are refreshed before the delete and not again afterwards, so the figures below
  // show that refreshed balances still follow a later soft delete. The test stops here if the
  // refresh reports nothing done.
  ASSERT_GT(ledger::refreshAccountCardBalances(ctx, db, cards, std::chrono::seconds(5)), 0);
  softDelete("paymentVoucher", 3);
  // Net credit is credit minus debit, so the remaining debit of 10 on card 1 reads as -10.
  EXPECT_EQ(ledger::accountCardNetCredit(ctx, db, 1), D(-10));
  EXPECT_EQ(ledger::accountCardNetCredit(ctx, db, 2), D(10));
}

class LinkCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    sales::ensureSalesReturnSchema(ctx, db);
    purchases::ensurePurchaseReturnSchema(ctx, db);
    vouchers::ensureReceiptVoucherSchema(ctx, db);
    vouchers::ensurePaymentVoucherSchema(ctx, db);
  }
  // The table name doubles as the prefix of its columns: "salesReturn" leads to salesReturnStatus
  // and salesReturnIsDeleted. A missing status is bound as SQL NULL, which is not the same as an
  // empty text.
  void doc(std::string_view table, std::string_view invoiceColumn, int64_t invoice, std::optional<std::string> status,
           bool isDeleted = false) {
    const std::string t(table);
    db->exec(ctx,
             "INSERT INTO \"" + t + "\" (\"" + std::string(invoiceColumn) + "\", \"" + t + "Status\", \"" + t +
                 "IsDeleted\") VALUES (?, ?, ?)",
             {invoice, status ? db::Value(*status) : db::Value(), isDeleted});
  }
  // A voucher of the kind with one allocation line to the invoice.
  int64_t allocation(std::string_view voucher, std::string_view invoiceColumn, int64_t invoice, const char* status,
                     bool lineDeleted = false) {
    // The same prefix rule builds the names for header and lines, and the line refers to its
    // voucher through a column named like the header's key. The header is always live here;
    // lineDeleted affects the line alone. The returned id is the voucher's, as needed for the
    // exclusion.
    const std::string v(voucher);
    return inCommittedTx(ctx, db, [&](db::Tx& tx) {
      tx.exec(ctx, "INSERT INTO \"" + v + "\" (\"" + v + "Status\", \"" + v + "IsDeleted\") VALUES (?, FALSE)",
              {status});
      const int64_t id = tx.query_row(ctx, "SELECT MAX(\"" + v + "Id\") FROM \"" + v + "\"")->get_int64(0);
      tx.exec(ctx,
              "INSERT INTO \"" + v + "AllocLine\" (\"" + v + "Id\", \"" + std::string(invoiceColumn) + "\", \"" + v +
                  "AllocLineAmount\", \"" + v + "AllocLineIsDeleted\") VALUES (?, ?, 10, ?)",
              {id, invoice, lineDeleted});
      return id;
    });
  }
  // The count functions take a transaction, so this wraps any such call in one and hands back its
  // number.
  template <typename F>
  int64_t count(F&& f) {
    return inCommittedTx(ctx, db, [&](db::Tx& tx) { return f(tx); });
  }

  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb{"links.fdb"};
  std::shared_ptr<db::Database> db = tdb.db();
};

TEST_F(LinkCounts, ReturnsCountUnlessCancelledOrDeleted) {
  struct Case {
    const char* name;
    std::optional<std::string> status;
    bool isDeleted;
    int64_t want;
  };
  // A return with no status counts like a draft. In SQL a plain "not equal to Cancelled" is not
  // true for NULL, so the count has to allow for NULL explicitly or such returns would be lost.
  const Case cases[] = {
      {"draft", std::string("Draft"), false, 1},   {"posted", std::string("Posted"), false, 1},
      {"no status", std::nullopt, false, 1},       {"cancelled", std::string("Cancelled"), false, 0},
      {"deleted", std::string("Posted"), true, 0},
  };
  // Each case moves on to the next invoice, from 101 to 105, so one sales return and one purchase
  // return at most can be linked to it.
  int64_t invoice = 100;
  for (const auto& c : cases) {
    ++invoice;
    doc("salesReturn", "salesReturnOriginalSalesInvoiceId", invoice, c.status, c.isDeleted);
    doc("purchaseReturn", "purchaseReturnPurchaseInvoiceId", invoice, c.status, c.isDeleted);
    EXPECT_EQ(count([&](db::Tx& tx) { return vouchers::countLinkedSalesReturnsTx(ctx, tx, invoice); }), c.want)
        << c.name;
    EXPECT_EQ(count([&](db::Tx& tx) { return vouchers::countLinkedPurchaseReturnsTx(ctx, tx, invoice); }), c.want)
        << c.name;
  }
  // This is 2^32 + 1, an id that does not fit in 32 bits. It has to give a count of zero and not
  // an error.
  EXPECT_EQ(count([&](db::Tx& tx) { return vouchers::countLinkedSalesReturnsTx(ctx, tx, 4294967297LL); }), 0);
}

// Of the six receipt allocations two count. The others fall out one by one: a draft voucher, a
// status in lower case, a deleted line and another invoice.
TEST_F(LinkCounts, AllocationsCountOnlyOnLiveLinesOfPostedVouchers) {
  const int64_t first = allocation("receiptVoucher", "receiptVoucherAllocLineSalesInvoiceId", 7, "Posted");
  allocation("receiptVoucher", "receiptVoucherAllocLineSalesInvoiceId", 7, "Posted");
  allocation("receiptVoucher", "receiptVoucherAllocLineSalesInvoiceId", 7, "Draft");
  allocation("receiptVoucher", "receiptVoucherAllocLineSalesInvoiceId", 7, "posted");
  allocation("receiptVoucher", "receiptVoucherAllocLineSalesInvoiceId", 7, "Posted", true);
  allocation("receiptVoucher", "receiptVoucherAllocLineSalesInvoiceId", 8, "Posted");
  auto receipts = [&](int64_t exclude) {
    return count([&](db::Tx& tx) { return vouchers::countPostedReceiptAllocForInvoiceTx(ctx, tx, 7, exclude); });
  };
  EXPECT_EQ(receipts(0), 2) << "exclude 0 counts every posted allocation";
  // The exclusion goes by voucher id, so leaving out the first voucher takes its allocation away:
  // 2 - 1 = 1.
  EXPECT_EQ(receipts(first), 1);

  allocation("paymentVoucher", "paymentVoucherAllocLinePurchaseInvoiceId", 7, "Posted");
  allocation("paymentVoucher", "paymentVoucherAllocLinePurchaseInvoiceId", 7, "Draft");
  EXPECT_EQ(count([&](db::Tx& tx) { return vouchers::countPostedPaymentAllocForPurchaseInvoiceTx(ctx, tx, 7); }), 1);
}

TEST(LinkCountsWithoutTables, MissingTablesCountZeroWhereTheCountIsTolerant) {
  auto ctx = core::Context::background();
  testsupport::TempDb tdb{"bare.fdb"};
  // The database has no tables at this point. The receipt count is the one that throws, so its
  // callers need the voucher schema in place first. It stands last, so no other count runs in this
  // transaction after the error.
  inCommittedTx(ctx, tdb.db(), [&](db::Tx& tx) {
    EXPECT_EQ(vouchers::countLinkedSalesDebitNotesTx(ctx, tx, 1), 0);
    EXPECT_EQ(vouchers::countLinkedSalesReturnsTx(ctx, tx, 1), 0);
    EXPECT_EQ(vouchers::countLinkedPurchaseReturnsTx(ctx, tx, 1), 0);
    EXPECT_EQ(vouchers::countPostedPaymentAllocForPurchaseInvoiceTx(ctx, tx, 1), 0);
    EXPECT_ANY_THROW(vouchers::countPostedReceiptAllocForInvoiceTx(ctx, tx, 1, 0)) << "not tolerant";
  });
  // A table without the column is as tolerant as no table.
  tdb->exec(ctx, "CREATE TABLE \"salesDebitNote\" (\"salesDebitNoteId\" INTEGER)");
  inCommittedTx(ctx, tdb.db(), [&](db::Tx& tx) { EXPECT_EQ(vouchers::countLinkedSalesDebitNotesTx(ctx, tx, 1), 0); });
}

}  // namespace
