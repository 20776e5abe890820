// Voucher numbers, and the writes of header and lines.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "db/error.hpp"
#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Exercises the numbering and storage functions directly against the test database, without the
// routes. Some tests plant rows by SQL and read the next number from them; others save whole
// normalised requests and then look at which lines are still live. Numbered inserts take a number
// turn first, then open a transaction, and only a commit keeps the result. An error that leaves
// the transaction's scope before the commit undoes the header and line writes together.
class VoucherStore : public VoucherDb {
 protected:
  // Writes the row by plain SQL, past the insert function, so that padded, lower-case or malformed
  // numbers can be stored exactly as given.
  void number(const std::string& no, bool deleted = false) {
    exec("INSERT INTO \"receiptVoucher\" (\"receiptVoucherDocumentNo\", \"receiptVoucherIsDeleted\") VALUES (?, ?)",
         {no, deleted});
  }
  // A null deleted flag counts as live, hence IS DISTINCT FROM TRUE. Ids come back ascending, so
  // tests may compare them by position.
  std::vector<int64_t> livePayLines(int64_t voucher) {
    db::Rows r = db()->query(ctx(),
                             "SELECT \"receiptVoucherPayLineId\" FROM \"receiptVoucherPayLine\" WHERE "
                             "\"receiptVoucherId\" = ? AND \"receiptVoucherPayLineIsDeleted\" IS DISTINCT FROM TRUE "
                             "ORDER BY 1",
                             {voucher});
    std::vector<int64_t> ids;
    while (r.next()) ids.push_back(r.get_int64(0));
    return ids;
  }
  // Saves the request over the stored voucher as the update route does.
  void update(int64_t vid, const VoucherWriteRequest& r) {
    const VoucherNorm n = normalized(kReceiptVoucher, r, vid);
    db::Tx tx = db()->begin(ctx());
    // The header goes first: a voucher that is no longer a draft is refused here, before its lines
    // are touched.
    updateVoucherHeader(ctx(), tx, kReceiptVoucher, vid, 1, n);
    saveVoucherPayLines(ctx(), tx, kReceiptVoucher, vid, n.payLines, 1, false);
    saveVoucherAllocLines(ctx(), tx, kReceiptVoucher, vid, n.allocLines, 1, false);
    tx.commit();
  }
};

TEST_F(VoucherStore, TheNextNumberIsOneAboveTheGreatestCountedOne) {
  // Each case gives the stored numbers and the one expected next. With a deleted RV-00007 and a
  // padded RV-00009 the greatest is 9, so RV-00010 follows. Five digits are a minimum width, not a
  // limit: 99999 is followed by 100000.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, bool>> stored;  // number, soft-deleted
    const char* next;
  } cases[] = {
      {"empty", {}, "RV-00001"},
      {"past five digits", {{"RV-99999", false}}, "RV-100000"},
      {"deleted and padded ones count", {{"RV-00007", true}, {" RV-00009 ", false}}, "RV-00010"},
      {"a letter or a lower-case prefix does not", {{"RV-12A", false}, {"rv-00050", false}}, "RV-00001"},
      {"eleven digits", {{"RV-99999999999", false}}, "RV-100000000000"},
      {"over eighteen digits does not", {{"RV-1234567890123456789", false}, {"RV-00003", false}}, "RV-00004"},
      {"typed numbers count", {{"RV-00500", false}}, "RV-00501"},
  };
  for (const auto& c : cases) {
    // A real delete, since soft-deleted rows still count and would carry over into the next case.
    exec("DELETE FROM \"receiptVoucher\"");
    for (const auto& [no, deleted] : c.stored) number(no, deleted);
    // The suggestion stores nothing, so the insert below must arrive at the same number.
    EXPECT_EQ(suggestReceiptVoucherDocumentNo(ctx(), db::Querier(db())), c.next) << c.name;
    // Declared before the transaction, so it is destroyed after it: the turn lasts until the
    // transaction has ended.
    const db::NumberTurn turn(ctx(), db(), {kReceiptVoucher.table});
    db::Tx tx = db()->begin(ctx());
    EXPECT_EQ(insertReceiptVoucher(ctx(), tx, 1, normalized(kReceiptVoucher, receipt(salesInvoice(10), 10))).second,
              c.next)
        << c.name;
  }
}

TEST_F(VoucherStore, ATypedNumberOfADeletedVoucherClashesAndIsNotRetried) {
  number("RV-00007", true);
  VoucherNorm n = normalized(kReceiptVoucher, receipt(salesInvoice(10), 10));
  // Set after normalising, so the insert sees a typed number and must use it as it is. A blank one
  // would have become RV-00008 here.
  n.documentNo = "RV-00007";
  db::Tx tx = db()->begin(ctx());
  try {
    insertReceiptVoucher(ctx(), tx, 1, n);
    ADD_FAILURE() << "a taken number was stored";
  } catch (const core::Error& e) {
    // The database's own unique violation has to reach the caller. Moving on to another number
    // would store the voucher under one the user did not type.
    EXPECT_TRUE(db::is_unique_violation(e)) << e.what();
  }
}

TEST_F(VoucherStore, ConcurrentBlankNumberedInsertsCommitDistinctNumbers) {
  // Normalised once, before the threads start; both writers only read it.
  const VoucherNorm n = normalized(kReceiptVoucher, receipt(salesInvoice(10), 10));
  std::set<std::string> numbers;
  for (int round = 0; round < 20; ++round) {
    // One slot per writer, so the threads share no element and need no lock. They are read only
    // after the joins.
    std::string got[2], failed[2];
    std::thread writers[2];
    for (int i = 0; i < 2; ++i) {
      writers[i] = std::thread([&, i] {
        try {
          // The turn covers reading the greatest number, the insert and the commit. Released
          // before the commit, it would let the other writer read the same greatest number.
          const db::NumberTurn turn(ctx(), db(), {kReceiptVoucher.table});
          db::Tx tx = db()->begin(ctx());
          got[i] = insertReceiptVoucher(ctx(), tx, 1, n).second;
          tx.commit();
        } catch (const std::exception& e) {
          // An exception leaving a thread function would end the whole test process, so its text
          // is kept and checked after the join.
          failed[i] = e.what();
        }
      });
    }
    for (auto& w : writers) w.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(failed[i], "") << round;
      // The set lives across rounds, so a number repeated in a later round fails as well.
      EXPECT_TRUE(numbers.insert(got[i]).second) << got[i];
    }
  }
  // 20 rounds of two writers make 40 distinct numbers.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"receiptVoucherDocumentNo\") FROM \"receiptVoucher\""), 40);
}

TEST_F(VoucherStore, AnUpdateLeavesExactlyTheRequestsLinesLive) {
  const int64_t invoice = salesInvoice(1000);
  VoucherWriteRequest r = receipt(invoice, 100);
  r.payLines = {payLine(cash, 60), payLine(cash, 40)};
  const int64_t vid = stored(kReceiptVoucher, r);
  // A second voucher on the same invoice, there to lend a line id that does not belong to the
  // first.
  const int64_t other = stored(kReceiptVoucher, receipt(invoice, 10));
  const std::vector<int64_t> before = livePayLines(vid);
  ASSERT_EQ(before.size(), 2u);
  const std::string printed = loadReceiptVoucher(ctx(), db(), vid)["documentNo"];

  // Keep the first by id, add one; the second goes. A blank number keeps the
  // printed one.
  VoucherWriteRequest u = r;
  u.payLines = {payLine(cash, 70), payLine(cash, 30)};
  // Only the first line carries an id, so the second is stored as a new row. 70 and 30 still add
  // up to the allocated 100.
  u.payLines[0].id = before[0];
  update(vid, u);
  const std::vector<int64_t> after = livePayLines(vid);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], before[0]);
  // A greater id shows that the old 40 line was not reused for the new 30.
  EXPECT_GT(after[1], before[1]);
  const json v = loadReceiptVoucher(ctx(), db(), vid);
  EXPECT_EQ(v["documentNo"], printed);
  EXPECT_EQ(v["payLines"][0]["amount"], 70);
  EXPECT_EQ(v["allocLinesCount"], 1);

  // Another voucher's line id: "invalidPayLine", and nothing once rolled back.
  VoucherWriteRequest stray = u;
  stray.payLines[0].id = livePayLines(other)[0];
  EXPECT_EQ(codeOf([&] { update(vid, stray); }), "invalidPayLine");
  EXPECT_EQ(livePayLines(vid), after);
  // The refused save must not have taken the line away from its real owner either.
  EXPECT_EQ(livePayLines(other).size(), 1u);

  // A posted voucher's header is not rewritten.
  post(kReceiptVoucher, vid);
  EXPECT_EQ(codeOf([&] { update(vid, u); }), "concurrentModification");
}

TEST_F(VoucherStore, OnlyADraftPaymentVoucherIsSoftDeletedWithItsLines) {
  VoucherWriteRequest r;
  r.payeeId = vendor;
  r.branchId = branch;
  r.currencyId = currency;
  r.payLines = {payLine(cash, 25)};
  r.allocationLines = {alloc(0, 25)};
  // With this note the allocation may stand without an invoice, which is why its invoice id is 0.
  r.allocationLines[0].notes = "patientCashRefund";
  const int64_t posted = stored(kPaymentVoucher, r);
  const int64_t draft = stored(kPaymentVoucher, r);
  EXPECT_EQ(count("SELECT \"paymentVoucherAllocLinePurchaseInvoiceId\" FROM \"paymentVoucherAllocLine\" "
                  "WHERE \"paymentVoucherId\" = ?",
                  {draft}),
            0);  // the marker line keeps 0, not null
  post(kPaymentVoucher, posted);
  auto liveLines = [&](int64_t vid) {
    return count(
               "SELECT COUNT(*) FROM \"paymentVoucherPayLine\" WHERE \"paymentVoucherId\" = ? AND "
               "\"paymentVoucherPayLineIsDeleted\" IS DISTINCT FROM TRUE",
               {vid}) +
           count(
               "SELECT COUNT(*) FROM \"paymentVoucherAllocLine\" WHERE \"paymentVoucherId\" = ? AND "
               "\"paymentVoucherAllocLineIsDeleted\" IS DISTINCT FROM TRUE",
               {vid});
  };
  for (int64_t vid : {posted, draft}) {
    db::Tx tx = db()->begin(ctx());
    const std::string code = codeOf([&] { softDeleteDraftPaymentVoucherTx(ctx(), tx, vid, 1); });
    // Runs after a refusal too, because codeOf has caught the error. A refusal that had already
    // written something would therefore show up in the counts below.
    tx.commit();
    EXPECT_EQ(code, vid == posted ? "documentLocked" : "");
  }
  // One payment line and one allocation line each: 2 while live, 0 once deleted.
  EXPECT_EQ(liveLines(posted), 2);
  EXPECT_EQ(liveLines(draft), 0);
  EXPECT_EQ(codeOf([&] { loadPaymentVoucher(ctx(), db(), draft); }), "sql: no rows in result set");
}

}  // namespace
}  // namespace qorvan::vouchers::testing
