// A handoff written in the caller's transaction: the guarded move, what
// collecting and closing do to the order and its kitchen tasks, and the
// history row of each real move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pickup_fixture.hpp"
#include "pos/pickup_board.hpp"
#include "pos/pickup_handoff.hpp"
#include "support/committed_tx.hpp"
#include "support/error_text.hpp"

using namespace qorvan;

namespace {

// Calls the handoff function directly, without the route, and reads the order, its kitchen tasks
// and its history back from the tables. Each move runs in its own committed transaction, and an
// error is turned into text so that tests can compare it. The orders here have no invoice and some
// have unfinished tasks, yet they move: readiness and payment are not checked at this level, only
// the step from one status to the next.
class PosPickupHandoff : public testsupport::PickupHttp {
 protected:
  // Returns "" when the move succeeded and the error's text otherwise. The catch lies outside the
  // transaction helper, so an error passes through the transaction before it becomes text. Pickup
  // number 4 differs on purpose from the order's own 1, so the history row shows which of the two
  // was written.
  std::string apply(int64_t orderID, const std::string& from, const std::string& to, int64_t branchID = 0) {
    return testsupport::errorOf([&] {
      testsupport::inCommittedTx(inst.ctx(), inst.db(), [&](db::Tx& tx) {
        pos::applyPickupHandoffTx(inst.ctx(), tx,
                                  {.orderID = orderID,
                                   .branchID = branchID ? branchID : branch,
                                   .pickupNo = 4,
                                   .from = from,
                                   .to = to,
                                   .source = "counter",
                                   .userID = waiterID});
      });
    });
  }
};

TEST_F(PosPickupHandoff, CollectingServesOnlyWhatTheKitchenFinished) {
  const int64_t o = pickup({});
  // The lower-case "ready" checks that task statuses are matched exactly: it is not served and
  // counts as open.
  const std::vector<std::string> statuses = {"Ready", "PickedUp", "Rejected", "Cancelled", "Sent", "ready"};
  std::vector<int64_t> tasks;
  for (const auto& s : statuses) tasks.push_back(pickupTask(o, s));
  const int64_t far = pickupTask(o, "Ready", otherBranch);
  ASSERT_EQ(apply(o, "Pending", "Collected"), "");
  const std::vector<std::string> after = {"Served", "Served", "Rejected", "Cancelled", "Sent", "ready"};
  for (size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(taskStatus(tasks[i]), after[i]) << statuses[i];
  EXPECT_EQ(taskStatus(far), "Ready");  // another branch's row is not touched
  // Two tasks get a served time and the user of the move, the former Ready and PickedUp ones; the
  // other four must stay unstamped.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"productionTask\" WHERE \"productionTaskActiveOrderId\" = ? AND "
                  "\"productionTaskServedAt\" IS NOT NULL AND \"productionTaskUserId\" = ?",
                  {o, waiterID}),
            2);
  EXPECT_EQ(handoffStatus(o), "Collected");
  auto snap = pos::loadPickupSnapshot(inst.ctx(), inst.db(), o, branch);
  ASSERT_TRUE(snap);
  EXPECT_NE(snap->core.collectedAt, "");
  // The six tasks split into 2 open (Sent and the lower-case ready), 2 served, 1 rejected and 1
  // cancelled. The other branch's task is not in the total.
  EXPECT_EQ(snap->taskCounts,
            (pos::PickupTaskCounts{.total = 6, .open = 2, .served = 2, .rejected = 1, .cancelled = 1}));
  EXPECT_EQ(historyRows(o), 1);
}

TEST_F(PosPickupHandoff, MovesAreGuardedByTheStoredStatus) {
  // "stored" is what the table holds, while "from" is what the caller believes it holds. The move
  // depends on both agreeing once they are normalized.
  struct Case {
    std::string stored, from, to, error;
    std::string after;  // stored status afterwards
    int64_t history;
  };
  // An empty or unknown stored status reads as Pending, so "whatever" can move from "pending".
  // Moving Collected to Collected is no error but adds no history. Pending cannot jump to Closed,
  // and Closed cannot go back. A caller who says Pending when Collected is stored gets
  // concurrentModification.
  const std::vector<Case> cases = {
      {"Pending", "Pending", "Closed", "invalidStatusTransition", "Pending", 0},
      {"Collected", "Collected", "Collected", "", "Collected", 0},
      {"Closed", "Closed", "Collected", "invalidStatusTransition", "Closed", 0},
      {"Collected", "Pending", "Collected", "concurrentModification", "Collected", 0},
      {"", "Pending", "Collected", "", "Collected", 1},
      {"whatever", "pending", "collected", "", "Collected", 1},
      {"collected", "Collected", "Closed", "", "Closed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + ": " + c.from + " -> " + c.to);
    // An empty status is written as NULL by the fixture, so that case covers a missing value.
    const int64_t o = pickup({.handoff = c.stored});
    EXPECT_EQ(apply(o, c.from, c.to), c.error);
    EXPECT_EQ(pos::normalizePickupHandoffStatus(handoffStatus(o)), c.after);
    EXPECT_EQ(historyRows(o), c.history);
  }
  // Another branch's order is not moved.
  const int64_t o = pickup({});
  // A wrong branch gives the same error as an outdated "from" status, not a notFound.
  EXPECT_EQ(apply(o, "Pending", "Collected", otherBranch), "concurrentModification");
  EXPECT_EQ(handoffStatus(o), "Pending");
}

TEST_F(PosPickupHandoff, ClosingCompletesTheOrderOnce) {
  const int64_t o = pickup({.handoff = "Collected"});
  // A close time is set beforehand to show that closing keeps an existing one and does not replace
  // it with the current time.
  exec(
      "UPDATE \"posActiveOrder\" SET \"posActiveOrderAwaitingPay\" = TRUE, \"posActiveOrderClosedAt\" = "
      "TIMESTAMP '2026-01-02 03:04:05' WHERE \"posActiveOrderId\" = ?",
      {o});
  ASSERT_EQ(apply(o, "Collected", "Closed"), "");
  // The count is 1 only if every column has its expected value, so one query checks the whole
  // closed state.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? AND "
                  "\"posActiveOrderKitchenStatus\" = 'Served' AND \"posActiveOrderCommercialStatus\" = 'Completed' "
                  "AND \"posActiveOrderAwaitingPay\" = FALSE AND \"posActiveOrderClosedAt\" = "
                  "TIMESTAMP '2026-01-02 03:04:05' AND \"posActiveOrderUserId\" = ?",
                  {o, waiterID}),
            1);
  // The parts are joined into one text to check the row at once. The final 4 is the number passed
  // with the move, not the order's own.
  EXPECT_EQ(text("SELECT \"posPickupHandoffHistoryFromStatus\" || '>' || \"posPickupHandoffHistoryToStatus\" || '>' "
                 "|| \"posPickupHandoffHistorySource\" || '>' || \"posPickupHandoffHistoryPickupNo\" FROM "
                 "\"posPickupHandoffHistory\" WHERE \"posPickupHandoffHistoryActiveOrderId\" = ?",
                 {o}),
            "Collected>Closed>counter>4");
}

}  // namespace
