// Table moves and checks racing each other: checks opened at once on one
// visit, a merge racing the post of its target invoice, two transfers onto
// one free table.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "db/error.hpp"
#include "handler/document_writes.hpp"
#include "sales/commercial_writes.hpp"
#include "sales/invoice_numbers.hpp"
#include "concurrent_calls.hpp"
#include "table_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::together;

namespace {

// Each race is repeated this often, because one run meets only one timing. In the merge test the
// round also sets the delay of the post, so this number fixes the longest delay too.
constexpr int kRounds = 20;

class TableConcurrency : public testsupport::TableHttp {
 public:
  // The base set-up runs first because user() needs the installation and the branch it makes. The
  // host is a second user of the waiter's branch, so two requests can race under different logins.
  void SetUp() override {
    TableHttp::SetUp();
    host = user("host", branch, {"ops.service", "restaurant.floor"});
  }
  // What a post does to the header: the editable row's lock in a lock
  // time-out transaction, run again after a handover, then "Posted"; the
  // lines it posts are those it counts under the lock.
  std::string post(int64_t invoiceID, int64_t& linesPosted) {
    // post() runs on a thread of its own, where an escaping exception would end the whole program.
    // A core::Error therefore comes back as its code, or as its text when the code is empty, and
    // the test compares the string.
    try {
      handler::rerunAfterLockHandover(sales::kSalesCommLockWaitSeconds, sales::kSalesCommLockAttempts,
                                      handler::isUpdateConflictAfterWait, [&] {
                                        // Each attempt begins a new transaction, and linesPosted
                                        // is overwritten, so after a rerun it holds the count of
                                        // the last attempt.
                                        db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::with_lock_timeout(
                                                                                     sales::kSalesCommLockWaitSeconds));
                                        // The lock comes before the count. Counted earlier, a
                                        // merge could still add lines between the count and the
                                        // status change, and linesPosted would not match what was
                                        // posted.
                                        sales::lockSalesInvoiceEditableTx(inst.ctx(), tx, invoiceID);
                                        linesPosted = tx.query_row(inst.ctx(),
                                                                   "SELECT COUNT(*) FROM \"salesInvoiceLine\" "
                                                                   "WHERE \"salesInvoiceId\" = ?",
                                                                   {invoiceID})
                                                          ->get_int64(0);
                                        tx.exec(inst.ctx(),
                                                "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' "
                                                "WHERE \"salesInvoiceId\" = ?",
                                                {invoiceID});
                                        tx.commit();
                                      });
      return "posted";
    } catch (const core::Error& e) {
      return e.code().empty() ? e.text() : e.code();
    }
  }
  std::string host;
};

TEST_F(TableConcurrency, TwoChecksOpenedAtOnceNeverShareANumber) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // A new table and visit in each round start with no check and a next check number of 0.
    const int64_t v = visit(table("Rush " + std::to_string(round)));
    const std::string path = "/dining-visits/" + std::to_string(v) + "/checks";
    auto [a, b] = together([&] { return as(waiter, "POST", path, json::object()); },
                           [&] { return as(host, "POST", path, json::object()); });
    std::multiset<std::string> outcomes{testsupport::statusAndMessage(a), testsupport::statusAndMessage(b)};
    // Either request may win, so the outcomes are compared without order. A success reads "201 "
    // because no message follows the status. The assertion also guards the next line, which takes
    // the other reply as the refused one.
    ASSERT_EQ(outcomes.count("201 "), 1u) << a.res.body << b.res.body;
    const auto& refused = a.status == 201 ? b : a;
    const std::string why = testsupport::statusAndMessage(refused);
    // Timing decides which refusal comes: the loser either finds the winner's check or meets the
    // lock on the record.
    EXPECT_TRUE(why == "409 tableHasOpenCheck" || why == "409 recordLocked") << why;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderVisitId\" = ?", {v}), 1);
    // The number went from 0 to 1, so the refused request used none up.
    EXPECT_EQ(col("diningTableVisit", "diningTableVisitNextCheckNo", v), "1");
  }
}

TEST_F(TableConcurrency, AMergeRacingThePostOfItsTargetLandsBeforeItOrNotAtAll) {
  int merged = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // One line on each side makes the result easy to tell: the target ends with two lines after a
    // merge and with one without.
    const int64_t source = invoice("Draft", db::Value(), {10});
    const int64_t target = invoice("Draft", db::Value(), {5});
    const int64_t s = order({.invoice = source});
    const int64_t t = order({.invoice = target});
    std::string posted;
    // Each result is written by one thread only and read after both joins, so no mutex is needed.
    int64_t linesPosted = 0;
    testsupport::Reply m;
    std::thread tm([&] {
      m = as(waiter, "POST", "/pos/active-orders/merge", {{"sourceOrderId", s}, {"targetOrderId", t}});
    });
    // The post starts later each round, so the merge goes first in some.
    std::thread tp([&] {
      // The delay grows from 0 in round 0 to 5700 microseconds in round 19.
      std::this_thread::sleep_for(std::chrono::microseconds(300 * round));
      posted = post(target, linesPosted);
    });
    tm.join();
    tp.join();
    // The post has to succeed in both orders; only the merge may be refused.
    ASSERT_EQ(posted, "posted");
    const int64_t lines = count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ?", {target});
    if (m.status == 200) {
      ++merged;
      EXPECT_EQ(lines, 2);
      EXPECT_EQ(linesPosted, 2);  // merged first: the post holds both
      EXPECT_EQ(col("salesInvoice", "salesInvoiceStatus", source), "Cancelled");
    } else {
      // A merge that comes too late gets the same answer as one onto an invoice posted long
      // before.
      EXPECT_EQ(testsupport::statusAndMessage(m), "500 documentLocked");
      EXPECT_EQ(lines, 1);
      EXPECT_EQ(linesPosted, 1);
      // The refused merge must leave the source untouched as well: its invoice is still a draft
      // and its order is not deleted.
      EXPECT_EQ(col("salesInvoice", "salesInvoiceStatus", source), "Draft");
      EXPECT_EQ(col("posActiveOrder", "posActiveOrderIsDeleted", s), "FALSE");
    }
  }
  // How many merges win depends on timing, so the number goes into the test report and is not
  // asserted.
  RecordProperty("merged", merged);
}

TEST_F(TableConcurrency, TwoTransfersOntoOneFreeTableSeatOnlyOne) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t to = table("Free " + std::to_string(round));
    // The two rivals differ in kind: the first order stands alone at its table in session 11, the
    // second belongs to a visit and has session 12. Both ways of moving must respect the same free
    // table.
    const int64_t a = order({.table = table("A " + std::to_string(round))});
    const int64_t b = order({.visit = visit(table("B " + std::to_string(round))), .session = 12});
    auto body = [&](int64_t from) { return json{{"fromOrderId", from}, {"toDiningTableId", to}}; };
    auto [ra, rb] = together([&] { return as(waiter, "POST", "/pos/active-orders/transfer", body(a)); },
                             [&] { return as(host, "POST", "/pos/active-orders/transfer", body(b)); });
    std::multiset<std::string> outcomes{testsupport::statusAndMessage(ra), testsupport::statusAndMessage(rb)};
    // Exactly one transfer succeeds, and the loser must see the table as occupied; a lock refusal
    // is not accepted here.
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"200 ", "409 tableOccupied"})) << ra.res.body << rb.res.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderDiningTableId\" = ?", {to}), 1);
  }
}

}  // namespace
