// Pickup numbers: counted from 1 per branch and business day on one counter
// row, never shared by two orders, kept once given.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "db/schema.hpp"
#include "handler/reference_checks.hpp"
#include "pos/pickup.hpp"
#include "sales/till/active_orders.hpp"
#include "support/committed_tx.hpp"
#include "support/error_text.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Runs the pickup numbering code against one temporary database that the whole suite shares. The
// helpers insert orders, number them and change rows in transactions that are committed before
// they return, so the readers that query the database directly see the result. The counter table
// is emptied before each test, while orders from earlier tests stay, so a test looks at the orders
// it made itself. The first tests number orders one after another; the last two start threads that
// compete for the same counter row or the same order.
class PickupNumbering : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tdb = new testsupport::TempDb("pickup_numbering.fdb");
    pos::ensurePosPickupSchema(ctx, tdb->db());
    // The restaurant step's columns, as the order loader reads them.
    db::ensureColumn(ctx, tdb->db(), "posActiveOrder", "posActiveOrderVisitId", "INTEGER");
    db::ensureColumn(ctx, tdb->db(), "posActiveOrder", "posActiveOrderCheckNo", "INTEGER");
  }
  static void TearDownTestSuite() {
    delete tdb;
    tdb = nullptr;
  }
  void SetUp() override { exec("DELETE FROM \"posPickupCounter\""); }

  static void exec(const std::string& sql, db::Params params = {}) {
    testsupport::inCommittedTx(ctx, tdb->db(), [&](db::Tx& tx) { tx.exec(ctx, sql, std::move(params)); });
  }
  // The defaults make a fired pickup order of branch 7, the branch that most tests pass on to the
  // numbering; a case overrides just what it is about.
  static int64_t order(const std::string& fulfillment = "Pickup", const std::string& kitchen = "Sent",
                       int64_t branch = 7) {
    return testsupport::inCommittedTx(ctx, tdb->db(), [&](db::Tx& tx) {
      return tx
          .query_row(ctx,
                     "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderSessionId\", "
                     "\"posActiveOrderKitchenStatus\", \"posActiveOrderFulfillment\", \"posActiveOrderIsDeleted\") "
                     "VALUES (?, 1, ?, ?, FALSE) RETURNING \"posActiveOrderId\"",
                     {branch, kitchen, fulfillment})
          ->get_int64(0);
    });
  }
  static pos::PickupNoAssignment number(int64_t orderID, int64_t branch) {
    return testsupport::inCommittedTx(ctx, tdb->db(), [&](db::Tx& tx) {
      return pos::ensureActiveOrderPickupNoTx(ctx, tx, orderID, branch, 3);
    });
  }
  // NULL reads as 0, which cannot be mistaken for a number since counting starts at 1. The order
  // must exist, because the row is used without a check.
  static int64_t stored(int64_t orderID) {
    return tdb->db()
        ->query_row(ctx,
                    "SELECT COALESCE(\"posActiveOrderPickupNo\", 0) FROM \"posActiveOrder\" WHERE "
                    "\"posActiveOrderId\" = ?",
                    {orderID})
        ->get_int64(0);
  }
  // A NULL status reads as '<null>', which keeps it apart from a stored empty string.
  static std::string handoff(int64_t orderID) {
    return tdb->db()
        ->query_row(ctx,
                    "SELECT COALESCE(\"posActiveOrderHandoffStatus\", '<null>') FROM \"posActiveOrder\" WHERE "
                    "\"posActiveOrderId\" = ?",
                    {orderID})
        ->get_string(0);
  }
  // The counter's last number under the key, -1 without a row.
  static int64_t counter(const std::string& key) {
    auto r = tdb->db()->query_row(
        ctx, "SELECT \"posPickupCounterNextNo\" FROM \"posPickupCounter\" WHERE \"posPickupCounterKey\" = ?", {key});
    return r ? r->get_int64(0) : -1;
  }
  static int64_t counterRows() {
    return tdb->db()->query_row(ctx, "SELECT COUNT(*) FROM \"posPickupCounter\"")->get_int64(0);
  }
  // The day comes from the numbering code itself and not from the C++ clock, so the keys built
  // here match the ones it writes.
  static core::CivilTime today() {
    return testsupport::inCommittedTx(ctx, tdb->db(), [](db::Tx& tx) { return pos::pickupBusinessDateTx(ctx, tx); });
  }
  // The day is read again on each call, so a test's expectations hold as long as the business day
  // does not change while it runs.
  static std::string key(int64_t branch) { return pos::pickupCounterKey(branch, today()); }

  static inline const core::Context ctx = core::Context::background();
  static inline testsupport::TempDb* tdb = nullptr;
};

TEST_F(PickupNumbering, CountsPerBranchAndDay) {
  // Yesterday's counter of the branch stays where it was.
  core::CivilTime day = today();
  // Were the counter looked up by branch alone, the first order below would get 58 and not 1.
  exec(
      "INSERT INTO \"posPickupCounter\" (\"posPickupCounterBranchId\", \"posPickupCounterBusinessDate\", "
      "\"posPickupCounterKey\", \"posPickupCounterNextNo\") VALUES (7, DATEADD(-1 DAY TO CURRENT_DATE), "
      "'7|yesterday', 57)");
  struct Case {
    int64_t branch;
    int64_t want;
    int64_t counterAfter;
  };
  // Branch 4 comes between the second and third orders of branch 7: it starts at 1 itself, and
  // branch 7 still goes on to 3.
  const std::vector<Case> cases = {{7, 1, 1}, {7, 2, 2}, {4, 1, 1}, {7, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    const int64_t o = order("Pickup", "Sent", c.branch);
    const pos::PickupNoAssignment a = number(o, c.branch);
    EXPECT_TRUE(a.assigned);
    EXPECT_EQ(a.number, c.want);
    EXPECT_EQ(a.businessDate, day);
    EXPECT_EQ(stored(o), c.want);
    EXPECT_EQ(handoff(o), "Pending");
    // The column holds the last number given and not the one to come: after the third order of
    // branch 7 it reads 3.
    EXPECT_EQ(counter(key(c.branch)), c.counterAfter);
  }
  EXPECT_EQ(counter("7|yesterday"), 57);
  // Yesterday's row, today's row of branch 7 and today's row of branch 4.
  EXPECT_EQ(counterRows(), 3);
}

TEST_F(PickupNumbering, AnOrderKeepsItsNumber) {
  const int64_t o = order();
  // The status is set before the first numbering, which would otherwise write "Pending" as the
  // test above shows.
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderHandoffStatus\" = 'Collected' WHERE \"posActiveOrderId\" = ?",
       {o});
  const pos::PickupNoAssignment first = number(o, 7);
  EXPECT_EQ(handoff(o), "Collected");  // a status already there stays
  const pos::PickupNoAssignment again = number(o, 7);
  EXPECT_FALSE(again.assigned);
  EXPECT_EQ(again.number, first.number);
  EXPECT_EQ(again.businessDate, first.businessDate);
  // Still 1 after two calls: the repeated call took no number from the counter.
  EXPECT_EQ(counter(key(7)), 1);
}

TEST_F(PickupNumbering, RefusalsLeaveTheCounterAlone) {
  const int64_t o = order();
  struct Case {
    int64_t order, branch;
    std::string error;
  };
  // An id of 2^40 does not fit in 32 bits and must still end as the plain no-rows error. The last
  // case has a good order and fails on the branch alone.
  const std::vector<Case> cases = {
      {0, 7, std::string(handler::ErrNoRows)},
      {o + 1000, 7, std::string(handler::ErrNoRows)},
      {int64_t{1} << 40, 7, std::string(handler::ErrNoRows)},
      {o, 0, "sessionBranchRequired"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::errorOf([&] { number(c.order, c.branch); }), c.error) << c.order << "/" << c.branch;
  }
  EXPECT_EQ(stored(o), 0);
  // SetUp emptied the table, so zero rows means that no refused call left even a fresh counter
  // behind.
  EXPECT_EQ(counterRows(), 0);
}

TEST_F(PickupNumbering, FiredPickupOrdersGetANumber) {
  struct Case {
    std::string fulfillment, kitchen;
    bool numbered;
  };
  // Blank and " open " both count as not fired, so the kitchen status is compared without regard
  // to spaces and case. Dine-in and immediate orders get no number even when sent.
  const std::vector<Case> cases = {
      {"Pickup", "Sent", true},  {"TakeAway", "Sent", true},   {"Pickup", "Preparing", true},
      {"Pickup", "Open", false}, {"Pickup", " open ", false},  {"Pickup", "", false},
      {"DineIn", "Sent", false}, {"Immediate", "Sent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fulfillment + "/" + c.kitchen);
    const int64_t o = order(c.fulfillment, c.kitchen);
    pos::ensurePickupNoForFiredOrder(ctx, tdb->db(), o, 7, 3);
    EXPECT_EQ(stored(o) > 0, c.numbered);
  }
  // Three of the eight cases are numbered, and the other five used up nothing.
  EXPECT_EQ(counter(key(7)), 3);
  // No ids, nothing looked at; a missing order is the no-rows error.
  EXPECT_EQ(testsupport::errorOf([] { pos::ensurePickupNoForFiredOrder(ctx, tdb->db(), 0, 7, 3); }), "");
  EXPECT_EQ(testsupport::errorOf([] { pos::ensurePickupNoForFiredOrder(ctx, tdb->db(), 999999, 7, 3); }),
            std::string(handler::ErrNoRows));
}

constexpr int kRounds = 20;

TEST_F(PickupNumbering, SixteenFiringsAtOnceOnAFreshDay) {
  constexpr int kOrders = 16;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // SetUp runs once per test, not per round. With the row gone, the sixteen threads also compete
    // to create it.
    exec("DELETE FROM \"posPickupCounter\"");
    std::vector<int64_t> orders;
    for (int i = 0; i < kOrders; ++i) orders.push_back(order());
    // Sized before the threads start, so each thread writes its own element and needs no lock.
    std::vector<std::string> errors(kOrders);
    std::vector<std::thread> threads;
    for (int i = 0; i < kOrders; ++i) {
      // The index is captured by value because the loop moves on while the thread runs. The rest
      // is captured by reference and outlives the threads, which are joined below.
      threads.emplace_back([&, i] {
        errors[i] = testsupport::errorOf([&] { pos::ensurePickupNoForFiredOrder(ctx, tdb->db(), orders[i], 7, i); });
      });
    }
    for (auto& t : threads) t.join();
    std::set<int64_t> numbers;
    for (int i = 0; i < kOrders; ++i) {
      EXPECT_EQ(errors[i], "") << i;
      numbers.insert(stored(orders[i]));
    }
    // The set drops duplicates, so sixteen entries with lowest 1 and highest 16 can only be 1 to
    // 16, without a gap or a repeat.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kOrders));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kOrders);
    EXPECT_EQ(counter(key(7)), kOrders);
  }
}

TEST_F(PickupNumbering, TwoNumberingsOfOneOrderGiveOneNumber) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    exec("DELETE FROM \"posPickupCounter\"");
    const int64_t o = order();
    // The counter row exists before the threads start, so they meet over numbering the order and
    // not over creating the row.
    pos::ensurePickupCounterRow(ctx, tdb->db(), 7);
    std::vector<pos::PickupNoAssignment> got(2);
    std::vector<std::string> errors(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        errors[i] = testsupport::errorOf([&] {
          // The lock timeout bounds how long one transaction waits for rows the other one holds.
          db::Tx tx = tdb->db()->begin(ctx, db::TxOptions::with_lock_timeout(pos::kPickupLockWaitSeconds));
          got[i] = pos::ensureActiveOrderPickupNoTx(ctx, tx, o, 7, 0);
          tx.commit();
        });
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(errors, std::vector<std::string>(2));
    EXPECT_EQ(got[0].number, 1);
    EXPECT_EQ(got[1].number, 1);
    // Exactly one of the two calls assigned the number; the other found it already there.
    EXPECT_NE(got[0].assigned, got[1].assigned);
    EXPECT_EQ(counter(key(7)), 1);
  }
}

}  // namespace
