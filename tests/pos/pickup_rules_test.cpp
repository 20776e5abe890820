// The pickup counter's words: handoff and board statuses, task counts, the
// moves a handoff may make and when it needs a posted invoice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pos/pickup.hpp"
#include "pos/pickup_board.hpp"
#include "pos/pickup_handoff.hpp"
#include "sales/till/active_orders.hpp"
#include "support/error_text.hpp"

using namespace qorvan;

namespace {

// Checks the pickup rules as plain functions, with tables of inputs and expected results and no
// database. Stored words are first brought to a fixed spelling, task statuses are tallied by
// folding them one at a time through add, and the board status is then derived from the handoff
// word, two order flags and that tally. The later tests cover the moves between handoff statuses,
// the payment such a move needs and the setting that decides when it is needed.
pos::PickupTaskCounts countsOf(const std::vector<std::string>& statuses) {
  pos::PickupTaskCounts c;
  for (const auto& s : statuses) c = c.add(s);
  return c;
}

TEST(PickupRules, HandoffStatusReadsThreeWords) {
  // Spaces and case do not matter. A word that is no handoff status, such as the kitchen's
  // "Served", reads as "Pending" and raises no error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"collected", "Collected"}, {" CLOSED ", "Closed"}, {"Pending", "Pending"},
      {"Served", "Pending"},      {"", "Pending"},        {"   ", "Pending"},
  };
  for (const auto& [stored, want] : cases) EXPECT_EQ(pos::normalizePickupHandoffStatus(stored), want) << stored;
}

TEST(PickupRules, TaskCountsPutEachTaskInOneField) {
  struct Case {
    std::vector<std::string> statuses;
    pos::PickupTaskCounts want;
  };
  // Spaces are trimmed here but case counts: " Ready " adds to ready, while "ready" falls through
  // to open, as "Sent" and a blank status do.
  const std::vector<Case> cases = {
      {{"Ready", "Ready", "Sent"}, {.total = 3, .open = 1, .ready = 2}},
      {{"ready", " Ready "}, {.total = 2, .open = 1, .ready = 1}},
      {{"PickedUp", "Served", "Rejected", "Cancelled", ""},
       {.total = 5, .open = 1, .pickedUp = 1, .served = 1, .rejected = 1, .cancelled = 1}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(countsOf(c.statuses), c.want) << testing::PrintToString(c.statuses);
  // The second argument is how many tasks share the status; it raises the total and the one field
  // alike.
  EXPECT_EQ(pos::PickupTaskCounts{}.add("Ready", 3), (pos::PickupTaskCounts{.total = 3, .ready = 3}));
}

TEST(PickupRules, BoardStatusTakesTheFirstRuleThatHolds) {
  struct Case {
    std::string handoff;
    bool cancelled, fired;
    std::vector<std::string> tasks;
    std::string want;
  };
  // A finished handoff wins over a cancelled order, and a cancelled order wins over its tasks.
  // Among tasks, one rejected comes before one cancelled, and either comes before open ones, so
  // "Cancelled" with "Sent" gives "Cancelled". Without tasks the fired flag decides between
  // "ReadyForPickup" and "Created".
  const std::vector<Case> cases = {
      {"Pending", false, true, {}, "ReadyForPickup"},
      {"", false, false, {}, "Created"},
      {"Pending", true, true, {"Ready", "Ready"}, "Cancelled"},
      {"Collected", true, true, {"Ready"}, "Collected"},
      {"closed", true, true, {"Sent"}, "Closed"},
      {"Pending", false, true, {"Ready", "Ready", "Sent"}, "Preparing"},
      {"Pending", false, true, {"ready"}, "Preparing"},
      {"Pending", false, true, {"Rejected", "Cancelled"}, "Rejected"},
      {"Pending", false, true, {"Cancelled", "Sent"}, "Cancelled"},
      {"Pending", false, false, {"Ready"}, "ReadyForPickup"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pos::derivePickupViewStatus(c.handoff, c.cancelled, c.fired, countsOf(c.tasks)), c.want)
        << c.handoff << " " << testing::PrintToString(c.tasks);
  }
}

TEST(PickupRules, OrderFlagsReadKitchenStatusAndFiredTime) {
  struct Case {
    std::string kitchen, firedAt;
    bool cancelled, fired;
  };
  // The fired time matters when the kitchen status is blank. A cancelled order also counts as
  // fired, since its status is neither blank nor "Open".
  const std::vector<Case> cases = {
      {"Open", "", false, false}, {" open ", "", false, false},
      {"", "", false, false},     {"", "2026-01-01 10:00:00.0000", false, true},
      {"Sent", "", false, true},  {"cancelled", "", true, true},
  };
  for (const auto& c : cases) {
    const pos::PickupOrderCore o{.kitchenStatus = c.kitchen, .firedAt = c.firedAt};
    EXPECT_EQ(pos::pickupOrderIsCancelled(o), c.cancelled) << c.kitchen;
    EXPECT_EQ(pos::pickupOrderWasFired(o), c.fired) << c.kitchen << "/" << c.firedAt;
  }
}

TEST(PickupRules, PaymentStatusOfTheInvoice) {
  struct Case {
    std::optional<int64_t> invoice;
    std::string status, want;
  };
  // The invoice id is looked at first: with none, or with 0, even "Posted" gives "None". An
  // unknown word such as "Held" passes through unchanged.
  const std::vector<Case> cases = {
      {std::nullopt, "Posted", "None"}, {0, "Posted", "None"},   {5, "", "None"},
      {5, " posted ", "Posted"},        {5, " Draft ", "Draft"}, {5, "Held", "Held"},
  };
  for (const auto& c : cases) EXPECT_EQ(pos::normalizePickupPaymentStatus(c.invoice, c.status), c.want) << c.status;
}

TEST(PickupRules, HandoffMovesOnlyForward) {
  struct Case {
    std::string from, to;
    bool allowed;
  };
  // Staying at the same status is allowed, skipping "Collected" is not. A blank or unknown
  // starting status acts as "Pending", so "xyz" may not go straight to "Closed".
  const std::vector<Case> cases = {
      {"Pending", "Collected", true},   {"Collected", "Closed", true}, {"Pending", "Closed", false},
      {"Closed", "Collected", false},   {"Closed", "Pending", false},  {"Collected", "Pending", false},
      {"Collected", "Collected", true}, {"", "collected", true},       {"xyz", "Closed", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pos::canTransitionPickupHandoff(c.from, c.to), c.allowed) << c.from << c.to;
}

TEST(PickupRules, HandoffTargetIsCollectedOrClosed) {
  EXPECT_EQ(pos::normalizePickupHandoffTarget(" collected "), "Collected");
  EXPECT_EQ(pos::normalizePickupHandoffTarget("CLOSED"), "Closed");
  // A target has no default, unlike a stored status: a blank or unknown word is an error here, and
  // so is "Pending".
  for (const std::string bad : {"", "Pending", "xyz"})
    EXPECT_EQ(testsupport::errorOf([&] { pos::normalizePickupHandoffTarget(bad); }), "invalidHandoffTarget") << bad;
}

TEST(PickupRules, PaymentGateByPolicy) {
  struct Case {
    std::string payWhen, from, to;
    bool needed;
  };
  // With atCloseOnly the invoice may still be unposted at collection but not at closing. A blank
  // or unknown policy acts like beforeCollect, and a move that changes nothing needs no payment.
  const std::vector<Case> cases = {
      {"beforeCollect", "Pending", "Collected", true},    {"beforeCollect", "Collected", "Closed", true},
      {"atCloseOnly", "Pending", "Collected", false},     {"ATCLOSEONLY", "Collected", "Closed", true},
      {"whenever", "Pending", "Collected", true},         {"", "Pending", "Collected", true},
      {"beforeCollect", "Collected", "Collected", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pos::pickupPaymentGateRequiresPosted(c.payWhen, c.from, c.to), c.needed)
        << c.payWhen << " " << c.from << "->" << c.to;
  }
}

TEST(PickupRules, PayWhenSettingDefaultsToBeforeCollect) {
  // The delivery setting has the same ending in its key and must not be taken for the pickup one.
  const ledger::BranchSettings close{{"pickup.payWhen", " atcloseonly "}}, blank{{"pickup.payWhen", ""}},
      other{{"delivery.payWhen", "atCloseOnly"}};
  EXPECT_EQ(pos::resolvePickupPayWhenSetting(&close), "atCloseOnly");
  EXPECT_EQ(pos::resolvePickupPayWhenSetting(&blank), "beforeCollect");
  EXPECT_EQ(pos::resolvePickupPayWhenSetting(&other), "beforeCollect");
  EXPECT_EQ(pos::resolvePickupPayWhenSetting(nullptr), "beforeCollect");
}

TEST(PickupRules, CounterKeyIsBranchAndDay) {
  // Month and day are padded to two digits, and the hour in the second case leaves no trace, so
  // one day has one key.
  EXPECT_EQ(pos::pickupCounterKey(7, {.year = 2025, .month = 3, .day = 14}), "7|2025-03-14");
  EXPECT_EQ(pos::pickupCounterKey(12, {.year = 2026, .month = 11, .day = 2, .hour = 9}), "12|2026-11-02");
}

}  // namespace
