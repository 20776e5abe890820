// Unposting vouchers through the real router: the states that answer before
// anything is written, a receipt's entry and installment payments taken
// back latest due first, the payment voucher's operation on its own, all or
// nothing, and two unpostings of one receipt at once.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <latch>
#include <set>
#include <thread>

#include "db/schema.hpp"
#include "sales/installments.hpp"
#include "ledger/open_items/invoice_open_parts.hpp"
#include "vouchers/voucher_fixture.hpp"
#include "vouchers/voucher_unposting.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Posts and unposts vouchers through HTTP calls and compares the reply with what the tables hold:
// voucher status, approval, journal entries and installment parts. Most tests store a draft, post
// it by its route, unpost it and then read the rows back by SQL. The receipt tests share one
// example whose ids are kept in the fixture's fields, so it has to be built before those fields
// are used. The payment voucher's operation is also called directly, inside a transaction the test
// opens and commits itself.
class VoucherUnposting : public VoucherDb {
 protected:
  // The base set-up comes first because it provides the database. The installment table must exist
  // before the part helper inserts into it by plain SQL.
  void SetUp() override {
    VoucherDb::SetUp();
    sales::ensureSalesInstallmentSchema(ctx(), db());
  }
  // Takes the id as text so that a test can also send one that is not a number.
  std::string action(const VoucherKind& k, const std::string& id, const char* what) const {
    return "/api/v1" + std::string(k.path) + "/" + id + "/" + what;
  }
  ts::Reply post(const VoucherKind& k, int64_t vid) { return call("POST", action(k, std::to_string(vid), "post")); }
  ts::Reply unpost(const VoucherKind& k, int64_t vid) { return call("POST", action(k, std::to_string(vid), "unpost")); }
  // "<status> <message>" of a refusal, "200 <voucher status>" of a success.
  static std::string outcome(const ts::Reply& r) {
    // Refusals and successes become one string, so a table of cases can hold both kinds of answer
    // in one column.
    if (r.status != 200) return refusal(r);
    return "200 " + r.json()["item"].value("status", "");
  }
  // Reads the column itself, so a reply that says one thing while the row says another is noticed.
  std::string status(const VoucherKind& k, int64_t vid) {
    return db()
        ->query_row(ctx(),
                    "SELECT \"" + k.col("Status") + "\" FROM \"" + std::string(k.table) + "\" WHERE \"" + k.idColumn() +
                        "\" = ?",
                    {vid})
        ->get_string(0);
  }
  // An entry belongs to a voucher by source type, which is the voucher's table name, together with
  // the source id. Soft-deleted entries are left out.
  int64_t liveEntries(const VoucherKind& k, int64_t vid) {
    return count(
        "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? AND "
        "\"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {std::string(k.table), vid});
  }
  // Gives 1 when both the approving user and the approval time are null, and 0 when either is
  // still set.
  int64_t approvalCleared(const VoucherKind& k, int64_t vid) {
    return count("SELECT COUNT(*) FROM \"" + std::string(k.table) + "\" WHERE \"" + k.idColumn() + "\" = ? AND \"" +
                     k.col("ApprovedByUserId") + "\" IS NULL AND \"" + k.col("ApprovedAt") + "\" IS NULL",
                 {vid});
  }
  // A part of the invoice due on the first of the month.
  int64_t part(int64_t invoice, int month, double amount, double paid = 0) {
    // The status follows from the amounts: 100 paid of 100 is "Paid", 0 of 100 is "Open". The
    // month is also the sort order, so both orders agree.
    return id(
        "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
        "\"salesInstallmentAmount\", \"salesInstallmentPaidAmount\", \"salesInstallmentStatus\", "
        "\"salesInstallmentSortOrder\") VALUES (?, ?, ?, ?, ?, ?) RETURNING \"salesInstallmentId\"",
        {invoice, fmt::format("2024-{:02d}-01 00:00:00", month), amount, paid,
         std::string(paid >= amount ? "Paid" : "Open"), month});
  }
  // "status paid" of each part of the invoice, by due date.
  std::string parts(int64_t invoice) {
    // Ordered by due date, so the text shows which end was given back. An invoice without parts
    // gives an empty string.
    db::Rows rows = db()->query(ctx(),
                                "SELECT \"salesInstallmentStatus\", \"salesInstallmentPaidAmount\" FROM "
                                "\"salesInstallment\" WHERE \"salesInstallmentSalesInvoiceId\" = ? ORDER BY "
                                "\"salesInstallmentDueDate\"",
                                {invoice});
    std::string out;
    while (rows.next())
      out += fmt::format("{}{} {}", out.empty() ? "" : ", ", rows.get_string(0), rows.get_decimal(1).to_string());
    return out;
  }
  // A payment of amount in cash against the bill.
  VoucherWriteRequest payment(int64_t bill, double amount) const {
    // Built on the receipt helper for its lists and header; only the payee has to become a vendor.
    // The invoice id is then read as a purchase invoice by the payment kind.
    VoucherWriteRequest r = receipt(bill, amount);
    r.payeeId = vendor;
    return r;
  }
  int64_t posted(const VoucherKind& k, const VoucherWriteRequest& r) {
    const int64_t vid = stored(k, r);
    auto p = post(k, vid);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and cannot
    // stand in a function that returns one.
    EXPECT_EQ(p.status, 200) << p.res.body;
    return vid;
  }

  // The receipt of the examples: 300, of which 200 to a credit invoice of
  // three parts whose first an earlier payment settled, and 100 to an
  // invoice without parts.
  void receiptOfTheExample() {
    credit = salesInvoice(300);
    cashSale = salesInvoice(100);
    part(credit, 3, 100, 100);
    part(credit, 4, 100);
    part(credit, 5, 100);
    // The helper's lists match 200 only, so both are replaced: one cash line of 300 against
    // allocations of 200 and 100.
    VoucherWriteRequest r = receipt(credit, 200);
    r.payLines = {payLine(cash, 300)};
    r.allocationLines = {alloc(credit, 200), alloc(cashSale, 100)};
    receiptID = posted(kReceiptVoucher, r);
    // The first part was paid beforehand, so the receipt's 200 has gone to the April and May
    // parts, 100 each.
    ASSERT_EQ(parts(credit), "Paid 100, Paid 100, Paid 100");
  }
  int64_t credit = 0, cashSale = 0, receiptID = 0;
};

TEST_F(VoucherUnposting, AnswersEachStateOfTheVoucher) {
  for (const VoucherKind* k : {&kReceiptVoucher, &kPaymentVoucher}) {
    const bool receipts = k == &kReceiptVoucher;
    // Each call makes a new voucher on an invoice of its own, so no case uses up the open balance
    // of another.
    auto draftVoucher = [&] {
      return stored(*k, receipts ? receipt(salesInvoice(100), 100) : payment(purchaseInvoice(100), 100));
    };
    auto withStatus = [&](const char* st) {
      const int64_t v = draftVoucher();
      // Set by SQL because the test needs statuses such as the lower-case "posted", compared
      // exactly as stored.
      exec("UPDATE \"" + std::string(k->table) + "\" SET \"" + k->col("Status") + "\" = ? WHERE \"" + k->idColumn() +
               "\" = ?",
           {std::string(st), v});
      return std::to_string(v);
    };
    const int64_t draft = draftVoucher();
    // 2147483648 is one more than a 32-bit INTEGER holds. It is a well-formed id that no row can
    // have, so it must answer 404 and not a conversion error.
    const struct {
      const char* name;
      std::string id;
      std::string want;
    } cases[] = {
        {"not a number", "abc", "400 invalid id"},
        {"zero", "0", "400 invalid id"},
        {"beyond INTEGER", "2147483648", "404 notFound"},
        {"no such voucher", "999999", "404 notFound"},
        {"a draft answers as it is", std::to_string(draft), "200 Draft"},
        {"cancelled", withStatus("Cancelled"), "400 invalidStatus"},
        {"posted in lower case", withStatus("posted"), "400 invalidStatus"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(outcome(call("POST", action(*k, c.id, "unpost"))), c.want) << k->table << ": " << c.name;
    }
    // Answering 200 for a draft must not have changed it or made an entry for it.
    EXPECT_EQ(status(*k, draft), "Draft") << k->table;
    EXPECT_EQ(liveEntries(*k, draft), 0) << k->table;
  }
}

TEST_F(VoucherUnposting, AReceiptGivesBackItsInstallmentsLatestDueFirst) {
  receiptOfTheExample();
  // Counted without the deleted flag, to show later that unposting neither adds nor removes a line
  // row.
  const int64_t payLines =
      count("SELECT COUNT(*) FROM \"receiptVoucherPayLine\" WHERE \"receiptVoucherId\" = ?", {receiptID});
  auto r = unpost(kReceiptVoucher, receiptID);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Draft");
  EXPECT_TRUE(r.json()["item"]["approvedByUserId"].is_null());
  EXPECT_EQ(status(kReceiptVoucher, receiptID), "Draft");
  // The approval goes with the status; a draft must not keep the approver of its earlier posting.
  EXPECT_EQ(approvalCleared(kReceiptVoucher, receiptID), 1);
  // The two parts this receipt paid, not the one an earlier payment did.
  EXPECT_EQ(parts(credit), "Paid 100, Open 0, Open 0");
  // The 100 allocated to the invoice without parts has nothing to give back, and must not be taken
  // from the other invoice's parts instead.
  EXPECT_EQ(parts(cashSale), "");
  EXPECT_EQ(liveEntries(kReceiptVoucher, receiptID), 0);
  // One row in all but none live: the entry is soft-deleted and stays in the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'receiptVoucher' "
                  "AND \"journalEntrySourceId\" = ?",
                  {receiptID}),
            1);
  // Its allocations no longer settle the invoices; its lines stay.
  EXPECT_EQ(loadSalesInvoiceReceiptOpenParts(ctx(), db::Querier(db()), credit, 0).AlreadyPaid, dec(0));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"receiptVoucherPayLine\" WHERE \"receiptVoucherId\" = ?", {receiptID}),
            payLines);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"receiptVoucherAllocLine\" WHERE \"receiptVoucherId\" = ? "
                  "AND \"receiptVoucherAllocLineIsDeleted\" IS DISTINCT FROM TRUE",
                  {receiptID}),
            2);

  // Unposted again: the draft answers as it is, nothing moves.
  EXPECT_EQ(outcome(unpost(kReceiptVoucher, receiptID)), "200 Draft");
  // A second give-back of 200 would have reached the March part, which this receipt never paid.
  EXPECT_EQ(parts(credit), "Paid 100, Open 0, Open 0");
  // Posted again: the same parts paid, one live entry.
  ASSERT_EQ(post(kReceiptVoucher, receiptID).status, 200);
  EXPECT_EQ(parts(credit), "Paid 100, Paid 100, Paid 100");
  EXPECT_EQ(liveEntries(kReceiptVoucher, receiptID), 1);
  // And unposted again as a steady request: no schema work.
  const uint64_t ddl = db::schemaDDLCount();
  ASSERT_EQ(unpost(kReceiptVoucher, receiptID).status, 200);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  EXPECT_EQ(parts(credit), "Paid 100, Open 0, Open 0");
}

TEST_F(VoucherUnposting, APaymentVoucherUnpostsThroughItsOperation) {
  const int64_t bill = purchaseInvoice(500);
  const int64_t pv = posted(kPaymentVoucher, payment(bill, 200));
  const int64_t draft = stored(kPaymentVoucher, payment(purchaseInvoice(100), 100));
  // Joins the voucher's time and user into one text, to detect any rewrite of either. A missing
  // user reads as 0, and a null time makes the whole text null, returned as empty.
  auto stamped = [&](int64_t v) {
    return db()
        ->query_row(ctx(),
                    "SELECT CAST(\"paymentVoucherDateTime\" AS VARCHAR(40)) || '/' || "
                    "COALESCE(\"paymentVoucherUserId\", 0) FROM \"paymentVoucher\" WHERE \"paymentVoucherId\" = ?",
                    {v})
        ->opt_string(0)
        .value_or("");
  };
  const std::string before = stamped(draft);
  // Unlike the route, which answers 200 for a draft, the operation itself refuses one with
  // "invalidStatus".
  const struct {
    const char* name;
    int64_t id;
    std::string want;
  } cases[] = {
      {"a draft", draft, "invalidStatus"},
      {"no such voucher", 999999, "notFound"},
      {"posted", pv, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codeOf([&] {
                // The operation works in its caller's transaction. When it throws, the commit is
                // skipped and the transaction is dropped on leaving the lambda.
                db::Tx tx = db()->begin(ctx(), db::TxOptions::with_lock_timeout(5));
                unpostPostedPaymentVoucherTx(ctx(), tx, c.id, 7);
                tx.commit();
              }),
              c.want)
        << c.name;
  }
  // The draft was not written; the posted one is a draft with no entry.
  EXPECT_EQ(status(kPaymentVoucher, draft), "Draft");
  // The status alone would not show a write that set "Draft" again; the unchanged time and user
  // do.
  EXPECT_EQ(stamped(draft), before);
  EXPECT_EQ(status(kPaymentVoucher, pv), "Draft");
  EXPECT_EQ(approvalCleared(kPaymentVoucher, pv), 1);
  EXPECT_EQ(liveEntries(kPaymentVoucher, pv), 0);
  // The 7 passed to the operation as its user must end up on the voucher.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"paymentVoucher\" WHERE \"paymentVoucherId\" = ? "
                  "AND \"paymentVoucherUserId\" = 7",
                  {pv}),
            1);

  // Through its route: posted again, unposted again.
  ASSERT_EQ(post(kPaymentVoucher, pv).status, 200);
  EXPECT_EQ(outcome(unpost(kPaymentVoucher, pv)), "200 Draft");
  EXPECT_EQ(liveEntries(kPaymentVoucher, pv), 0);
}

TEST_F(VoucherUnposting, AFailingJournalStepLeavesTheReceiptPosted) {
  receiptOfTheExample();
  // Created after the example is posted, so that posting runs without the trigger.
  exec("CREATE EXCEPTION \"testEntryKept\" 'entry kept'");
  // Fires on updates of an entry but raises only when the deleted flag becomes true, which is the
  // step unposting needs.
  exec(
      "CREATE TRIGGER \"testKeepEntries\" FOR \"journalEntry\" BEFORE UPDATE AS BEGIN "
      "IF (NEW.\"journalEntryIsDeleted\" IS TRUE) THEN EXCEPTION \"testEntryKept\"; END");
  // An unexpected database error answers 500, not one of the refusal codes.
  EXPECT_EQ(unpost(kReceiptVoucher, receiptID).status, 500);
  EXPECT_EQ(status(kReceiptVoucher, receiptID), "Posted");
  EXPECT_EQ(liveEntries(kReceiptVoucher, receiptID), 1);
  // Everything is still as posted: whichever of the steps had run before the failing one was
  // rolled back with it.
  EXPECT_EQ(parts(credit), "Paid 100, Paid 100, Paid 100");
  EXPECT_EQ(approvalCleared(kReceiptVoucher, receiptID), 0);
}

TEST_F(VoucherUnposting, TwoUnpostingsOfOneReceiptGiveBackOnce) {
  receiptOfTheExample();
  // The later request may find a draft already, lose to the other's change, or meet its lock.
  // Which one depends on timing, so all three are accepted.
  const std::set<std::string> allowed = {"200 Draft", "409 concurrentModification", "409 recordLocked"};
  for (int round = 0; round < 20; ++round) {
    // Holds each thread until both have arrived, so that the two requests start as close together
    // as possible.
    std::latch start(2);
    ts::Reply a, b;
    {
      // A jthread joins when destroyed, so the end of the inner block waits for both replies
      // before they are read.
      std::jthread ta([&] {
        start.arrive_and_wait();
        a = unpost(kReceiptVoucher, receiptID);
      });
      std::jthread tb([&] {
        start.arrive_and_wait();
        b = unpost(kReceiptVoucher, receiptID);
      });
    }
    EXPECT_TRUE(allowed.count(outcome(a))) << round << " " << a.res.body;
    EXPECT_TRUE(allowed.count(outcome(b))) << round << " " << b.res.body;
    // If both were refused, the receipt would still be posted; at least one has to succeed.
    EXPECT_TRUE(a.status == 200 || b.status == 200) << round;
    // Giving back twice would take 400 instead of 200 and reach the March part, which has to stay
    // paid.
    EXPECT_EQ(parts(credit), "Paid 100, Open 0, Open 0") << round;
    EXPECT_EQ(liveEntries(kReceiptVoucher, receiptID), 0) << round;
    // Puts the receipt back for the next round. ASSERT ends the test here because later rounds
    // mean nothing without a posted receipt.
    ASSERT_EQ(post(kReceiptVoucher, receiptID).status, 200) << round;
    ASSERT_EQ(parts(credit), "Paid 100, Paid 100, Paid 100") << round;
  }
}

}  // namespace
}  // namespace qorvan::vouchers::testing
