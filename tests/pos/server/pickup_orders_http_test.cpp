// The pickup counter's two routes: the board of the branch's pickup orders
// with its filters, and the handoff under the readiness and payment rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "pickup_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Calls the board and handoff routes as a user with the service right and checks each reply
// against the tables. A test writes an order with its invoice and kitchen tasks, then asks for the
// board or for a move from Pending to Collected or from Collected to Closed. Refused moves must
// leave order, tasks and history as they were; a real move adds one history row. The last tests
// cover two callers at once and the number of statements the board runs.
class PosPickupOrders : public testsupport::PickupHttp {};

TEST_F(PosPickupOrders, BoardItemsCarryTheWholeSnapshot) {
  const int64_t inv = invoice("Draft");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = 'Mona' WHERE \"salesInvoiceId\" = ?", {inv});
  const int64_t o = pickup({.invoice = inv, .pickupNo = 12});
  pickupTask(o, "Ready");
  pickupTask(o, "Sent");
  pickupTask(o, "Ready", otherBranch);  // another branch's task is not counted
  const testsupport::Reply r = board();
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json body = r.json();
  EXPECT_EQ(body["status"], "ok");
  ASSERT_EQ(body["items"].size(), 1u);
  const json& it = body["items"][0];
  std::vector<std::string> keys;
  // The names are collected so that the full set can be compared: a field added to the reply or
  // dropped from it fails here.
  for (const auto& [k, v] : it.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> want = {"activeOrderId", "invoiceId",     "pickupNo",         "pickupBusinessDate",
                                   "customer",      "diningTableId", "tableLabel",       "checkNo",
                                   "sessionId",     "fulfillment",   "handoffStatus",    "viewStatus",
                                   "paymentStatus", "kitchenStatus", "commercialStatus", "taskCounts",
                                   "createdAt",     "firedAt",       "collectedAt",      "closedAt"};
  // Both lists are sorted because the expected one is written by topic and only the set of names
  // matters.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
  EXPECT_EQ(it["activeOrderId"], o);
  EXPECT_EQ(it["invoiceId"], inv);
  EXPECT_EQ(it["pickupNo"], 12);
  EXPECT_NE(it["pickupBusinessDate"], "");
  EXPECT_EQ(it["customer"], "Mona");
  // An order without a table gives null here, while missing times further down are given as "".
  EXPECT_TRUE(it["diningTableId"].is_null());
  EXPECT_EQ(it["sessionId"], 5);
  EXPECT_EQ(it["fulfillment"], "Pickup");
  EXPECT_EQ(it["handoffStatus"], "Pending");
  // The view status is worked out and not stored: the handoff is Pending, but one task is still
  // Sent, so the order shows as Preparing.
  EXPECT_EQ(it["viewStatus"], "Preparing");
  EXPECT_EQ(it["paymentStatus"], "Draft");
  EXPECT_EQ(it["kitchenStatus"], "Sent");
  // Open counts the Sent task only; the Ready one has its own counter. The total is 2 because the
  // other branch's task is left out.
  EXPECT_EQ(
      it["taskCounts"],
      json({{"total", 2}, {"open", 1}, {"ready", 1}, {"pickedUp", 0}, {"served", 0}, {"rejected", 0}, {"cancelled", 0}}));
  EXPECT_NE(it["firedAt"], "");
  EXPECT_EQ(it["collectedAt"], "");
}

// Seven orders are made and at most four may appear: the lower-case "pickup", the DineIn order and
// the other branch's order stay off the board under every filter.
TEST_F(PosPickupOrders, BoardFilters) {
  const int64_t a = pickup({});
  // This is the only order of session 6, and it is closed, so a filter on that session finds
  // nothing unless closed orders are asked for.
  const int64_t closed = pickup({.handoff = "Closed", .session = 6});
  // Stored in lower case, it must still be found by the Collected filter.
  const int64_t collected = pickup({.handoff = "collected"});
  pickup({.fulfillment = "pickup"});  // not the stored word the board reads
  pickup({.fulfillment = "DineIn"});
  pickup({.branchID = otherBranch});
  // TakeAway counts as a pickup too, and a NULL handoff status reads as Pending.
  const int64_t takeAway = pickup({.handoff = "", .fulfillment = "TakeAway"});
  const std::string idA = std::to_string(a);
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // The expected ids run from the newest order to the oldest. Closed orders are hidden by default,
  // also with an empty openOnly, and are shown for "false", "0" or "no". The status filter works
  // on the view status: the two pending orders have no open tasks and so match "readyforpickup".
  // An unknown status gives an empty list, not an error.
  const std::vector<Case> cases = {
      {"", {takeAway, collected, a}},
      {"?openOnly=", {takeAway, collected, a}},
      {"?openOnly=TRUE", {takeAway, collected, a}},
      {"?openOnly=1", {takeAway, collected, a}},
      {"?openOnly=false", {takeAway, collected, closed, a}},
      {"?openOnly=0", {takeAway, collected, closed, a}},
      {"?sessionId=6&openOnly=no", {closed}},
      {"?sessionId=6", {}},
      {"?sessionId=%20", {takeAway, collected, a}},
      {"?activeOrderId=" + idA, {a}},
      {"?activeOrderId=99999999999", {}},
      {"?status=readyforpickup", {takeAway, a}},
      {"?status=%20Collected%20", {collected}},
      {"?status=closed&openOnly=false", {closed}},
      {"?status=Created", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(boardIDs(c.query), c.want) << c.query;
  // A filter that is given but is not a positive whole number is refused, whereas a blank one, as
  // in "?sessionId=%20" above, counts as not given.
  for (const std::string bad : {"?sessionId=abc", "?sessionId=0", "?activeOrderId=-3", "?activeOrderId=1.5"}) {
    EXPECT_EQ(testsupport::statusAndMessage(board(bad)), "400 invalidFilter") << bad;
  }
}

TEST_F(PosPickupOrders, CounterNeedsTheServiceRight) {
  const int64_t o = pickup({});
  EXPECT_EQ(testsupport::statusAndMessage(board("", cashier)), "403 forbiddenOperation");
  EXPECT_EQ(testsupport::statusAndMessage(handoff(o, {{"target", "Collected"}}, cashier)), "403 forbiddenOperation");
  // The right is checked before anything is written, so the refused handoff leaves the order as it
  // was.
  EXPECT_EQ(handoffStatus(o), "Pending");
}

// One row of the rules table below. The wanted text joins status and message, so a success reads
// "200 " with a trailing blank.
struct HandoffCase {
  std::string name;
  testsupport::PickupHttp::Pickup order;
  std::string invoice;  // status of the order's invoice; "": none
  std::vector<std::string> tasks;
  json body;
  std::string want;           // status and message
  std::string handoffStatus;  // of a 409 that names it, or of the item
};

TEST_F(PosPickupOrders, HandoffRules) {
  // Longer than the 222 characters that are kept of a source or a note.
  const std::string long300(300, 'x');
  // Each row breaks one rule or just meets it. A rejected task outranks a cancelled one when both
  // are present. A cancelled kitchen status blocks the order even without tasks. An expectedStatus
  // that is no known status, "xyz", is ignored. The lower-case "pickup" may be handed over
  // although the board does not list it.
  const std::vector<HandoffCase> cases = {
      {"another branch", {.branchID = otherBranch}, "Posted", {}, {{"target", "Collected"}}, "404 notFound", ""},
      {"not a pickup", {.fulfillment = "Immediate"}, "Posted", {}, {{"target", "Collected"}}, "409 notPickupOrder", ""},
      {"close collected", {.handoff = "Collected"}, "Posted", {}, {{"target", "closed"}}, "200 ", "Closed"},
      {"close pending", {}, "Posted", {}, {{"target", "Closed"}}, "409 pickupNotCollected", "Pending"},
      {"reopen closed",
       {.handoff = "Closed"},
       "Posted",
       {},
       {{"target", "Collected"}},
       "409 invalidStatusTransition",
       "Closed"},
      {"stale",
       {},
       "Posted",
       {},
       {{"target", "Collected"}, {"expectedStatus", "Collected"}},
       "409 staleHandoffStatus",
       "Pending"},
      {"unknown expected", {}, "Posted", {}, {{"target", "Collected"}, {"expectedStatus", "xyz"}}, "200 ", "Collected"},
      {"draft invoice", {}, "Draft", {}, {{"target", "Collected"}}, "409 pickupPaymentRequired", ""},
      {"no invoice", {}, "", {}, {{"target", "Collected"}}, "409 pickupPaymentRequired", ""},
      {"task sent", {}, "Posted", {"Ready", "Sent"}, {{"target", "Collected"}}, "409 pickupTasksNotReady", ""},
      {"task rejected", {}, "Posted", {"Cancelled", "Rejected"}, {{"target", "Collected"}}, "409 pickupTasksRejected", ""},
      {"task cancelled", {}, "Posted", {"Ready", "Cancelled"}, {{"target", "Collected"}}, "409 pickupTasksCancelled", ""},
      {"kitchen cancelled",
       {.kitchen = "Cancelled"},
       "Posted",
       {},
       {{"target", "Collected"}},
       "409 pickupTasksCancelled",
       ""},
      {"all ready", {}, "Posted", {"Ready", "PickedUp", "Served"}, {{"target", "Collected"}}, "200 ", "Collected"},
      {"stored lower case", {.fulfillment = "pickup"}, "Posted", {}, {{"target", "Collected"}}, "200 ", "Collected"},
      {"long source",
       {},
       "Posted",
       {},
       {{"target", "Collected"}, {"source", " " + long300}, {"notes", long300}},
       "200 ",
       "Collected"},
      {"bad target", {}, "Posted", {}, {{"target", "Pending"}}, "400 invalidHandoffTarget", ""},
      {"no target", {}, "Posted", {}, json::object(), "400 invalidHandoffTarget", ""},
      {"number source", {}, "Posted", {}, {{"target", "Collected"}, {"source", 5}}, "400 invalidBody", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pickup p = c.order;
    // Without an invoice status the order gets no invoice at all, which the payment rule treats
    // like a draft.
    if (!c.invoice.empty()) p.invoice = invoice(c.invoice);
    const int64_t o = pickup(p);
    std::vector<int64_t> tasks;
    for (const auto& t : c.tasks) tasks.push_back(pickupTask(o, t));
    // Read from the table because some cases start as Collected or Closed and not as Pending.
    const std::string before = handoffStatus(o);
    const testsupport::Reply r = handoff(o, c.body);
    ASSERT_EQ(testsupport::statusAndMessage(r), c.want) << r.res.body;
    const json body = r.json();
    EXPECT_EQ(body["status"], r.status == 200 ? "ok" : "error");
    if (r.status == 409) {
      // Only the status, the message and where it belongs the status.
      EXPECT_EQ(body.size(), c.handoffStatus.empty() ? 2u : 3u) << body.dump();
      EXPECT_EQ(body.value("handoffStatus", ""), c.handoffStatus);
    }
    // A refusal must change nothing: not the status, not the history and not a single task.
    if (r.status != 200) {
      EXPECT_EQ(handoffStatus(o), before);
      EXPECT_EQ(historyRows(o), 0);
      for (size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(taskStatus(tasks[i]), c.tasks[i]);
      continue;
    }
    const json& item = body["item"];
    // The mark is reserved for a repeated handoff; a real move must not carry it.
    EXPECT_FALSE(body.contains("reused"));
    EXPECT_EQ(item["handoffStatus"], c.handoffStatus);
    // Once the order is collected or closed, the view status equals the handoff status; before
    // that it depends on the kitchen tasks.
    EXPECT_EQ(item["viewStatus"], c.handoffStatus);
    EXPECT_EQ(handoffStatus(o), c.handoffStatus);
    EXPECT_EQ(historyRows(o), 1);
    // Closing also finishes the order itself: kitchen served, sale completed and no longer waiting
    // for payment.
    if (c.handoffStatus == "Closed") {
      EXPECT_EQ(item["kitchenStatus"], "Served");
      EXPECT_EQ(item["commercialStatus"], "Completed");
      EXPECT_NE(item["closedAt"], "");
      EXPECT_EQ(count("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? AND "
                      "\"posActiveOrderAwaitingPay\" = FALSE",
                      {o}),
                1);
    } else {
      EXPECT_NE(item["collectedAt"], "");
      EXPECT_EQ(item["closedAt"], "");
    }
    // Collecting serves what the kitchen finished; the rest stays.
    for (size_t i = 0; i < tasks.size(); ++i) {
      // A task that was already Served stays so; Ready and PickedUp become Served.
      const bool served = c.tasks[i] == "Ready" || c.tasks[i] == "PickedUp" || c.tasks[i] == "Served";
      EXPECT_EQ(taskStatus(tasks[i]), served ? "Served" : c.tasks[i]) << c.tasks[i];
    }
    // Among the cases that succeed, only "all ready" has tasks. Of its three, the one inserted as
    // Served has no served time and is not stamped now, so two are expected. Another successful
    // case with tasks needs its own number here.
    if (!tasks.empty()) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM \"productionTask\" WHERE \"productionTaskActiveOrderId\" = ? AND "
                      "\"productionTaskServedAt\" IS NOT NULL",
                      {o}),
                2);
    }
    const json expected = {{"from", "Pending"}, {"to", "Collected"}};
    // Only the lengths of source and notes are read, and COALESCE turns a missing text into length
    // 0, which every case but "long source" expects.
    auto hist = inst.db()->query_row(
        inst.ctx(),
        "SELECT \"posPickupHandoffHistoryFromStatus\", \"posPickupHandoffHistoryToStatus\", "
        "CHAR_LENGTH(COALESCE(\"posPickupHandoffHistorySource\", '')), "
        "CHAR_LENGTH(COALESCE(\"posPickupHandoffHistoryNotes\", '')), \"posPickupHandoffHistoryPickupNo\", "
        "\"posPickupHandoffHistoryBranchId\" FROM \"posPickupHandoffHistory\" "
        "WHERE \"posPickupHandoffHistoryActiveOrderId\" = ?",
        {o});
    ASSERT_TRUE(hist);
    EXPECT_EQ(hist->get_string(1), c.handoffStatus);
    // The earlier status follows from the new one, since a closed order must have been collected
    // first.
    EXPECT_EQ(hist->get_string(0), c.handoffStatus == "Closed" ? "Collected" : "Pending");
    EXPECT_EQ(hist->get_int64(2), c.name == "long source" ? 222 : 0);
    EXPECT_EQ(hist->get_int64(3), c.name == "long source" ? 222 : 0);
    // The fixture's default pickup number: the route passes on the order's own number.
    EXPECT_EQ(hist->get_int64(4), 1);
    EXPECT_EQ(hist->get_int64(5), branch);
  }
}

TEST_F(PosPickupOrders, HandoffRefusesBadRequests) {
  // Paid and without tasks, this order could be collected at once, so each refusal below is due to
  // the request alone.
  const int64_t o = pickup({.invoice = invoice("Posted")});
  const std::string base = "/pos/pickup-orders/";
  struct Case {
    std::string path, body, want;
  };
  // The bodies are plain text because the usual helper takes a JSON value and could not send "not
  // json". An id that is no positive number gives invalidId, while one too large for the column
  // gives notFound.
  const std::vector<Case> cases = {
      {base + "abc/handoff", R"({"target":"Collected"})", "400 invalidId"},
      {base + "0/handoff", R"({"target":"Collected"})", "400 invalidId"},
      {base + "99999999999/handoff", R"({"target":"Collected"})", "404 notFound"},
      {base + std::to_string(o) + "/handoff", "not json", "400 invalidBody"},
      {base + std::to_string(o) + "/handoff", "[1]", "400 invalidBody"},
  };
  for (const auto& c : cases) {
    // Going straight to the router means that the API prefix must be added here by hand.
    const testsupport::Reply r = testsupport::serve(*router, "POST", "/api/v1" + c.path, runner, c.body);
    EXPECT_EQ(testsupport::statusAndMessage(r), c.want) << c.path << " " << c.body;
  }
  EXPECT_EQ(handoffStatus(o), "Pending");
}

TEST_F(PosPickupOrders, RepeatingAHandoffWritesNothing) {
  const int64_t o = pickup({.invoice = invoice("Posted")});
  ASSERT_EQ(handoff(o, {{"target", "Collected"}}).status, 200);
  // The time is read as text so that it can be compared directly with the reply of the second
  // call.
  const std::string collectedAt = text(
      "SELECT CAST(\"posActiveOrderCollectedAt\" AS VARCHAR(30)) FROM \"posActiveOrder\" WHERE "
      "\"posActiveOrderId\" = ?",
      {o});
  // The lower-case target shows that the repeat is recognized after normalizing, and the expected
  // status matches what is stored now, so it does not count as stale.
  const testsupport::Reply again = handoff(o, {{"target", "collected"}, {"expectedStatus", "Collected"}});
  ASSERT_EQ(again.status, 200) << again.res.body;
  EXPECT_EQ(again.json()["reused"], true);
  EXPECT_EQ(again.json()["item"]["handoffStatus"], "Collected");
  // The first collection time must survive; a repeat that wrote the row again would move it.
  EXPECT_EQ(again.json()["item"]["collectedAt"], collectedAt);
  EXPECT_EQ(historyRows(o), 1);
}

TEST_F(PosPickupOrders, PayingAtCloseLetsTheCustomerCollectFirst) {
  // This setting shifts the payment check from collecting to closing: with a draft invoice the
  // first handoff passes and the second is refused.
  setting(branch, "pickup.payWhen", "atCloseOnly");
  const int64_t inv = invoice("Draft");
  const int64_t o = pickup({.invoice = inv});
  EXPECT_EQ(testsupport::statusAndMessage(handoff(o, {{"target", "Collected"}})), "200 ");
  EXPECT_EQ(testsupport::statusAndMessage(handoff(o, {{"target", "Closed"}})), "409 pickupPaymentRequired");
  // The refused close leaves the order Collected, so it can be closed once the invoice is posted.
  EXPECT_EQ(handoffStatus(o), "Collected");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {inv});
  const testsupport::Reply closed = handoff(o, {{"target", "Closed"}, {"expectedStatus", "Collected"}});
  ASSERT_EQ(closed.status, 200) << closed.res.body;
  EXPECT_EQ(closed.json()["item"]["paymentStatus"], "Posted");
  // One row for collecting and one for closing; the refused attempt between them added none.
  EXPECT_EQ(historyRows(o), 2);
  // An unknown policy text is the default one.
  setting(otherBranch, "pickup.payWhen", "later");
  // The usual runner cannot be used here: for an order of another branch the answer would be
  // notFound before payment is looked at.
  const std::string far = user("far-runner", otherBranch, {"ops.service"});
  const int64_t farOrder = pickup({.invoice = invoice("Draft", otherBranch), .branchID = otherBranch});
  EXPECT_EQ(testsupport::statusAndMessage(handoff(farOrder, {{"target", "Collected"}}, far)),
            "409 pickupPaymentRequired");
}

// Both calls ask for the same move, repeated over twenty fresh orders because the timing differs
// from round to round.
TEST_F(PosPickupOrders, TwoHandoffsAtOnceMakeOneMove) {
  const std::string second = user("runner2", branch, {"ops.service"});
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int64_t o = pickup({.invoice = invoice("Posted")});
    auto [ra, rb] = testsupport::together(
        [&] {
          return handoff(o, {{"target", "Collected"}});
        },
        [&] {
          return handoff(o, {{"target", "Collected"}}, second);
        });
    std::vector<std::string> outcomes;
    for (const auto* r : {&ra, &rb}) {
      // A repeat also answers 200, so it has to be told apart by its mark before the status is
      // looked at.
      if (r->status == 200 && r->json().value("reused", false)) outcomes.push_back("reused");
      else outcomes.push_back(testsupport::outcome(*r));
    }
    // Either caller may win, so the outcomes are sorted; "200" comes before both "409
    // concurrentModification" and "reused".
    std::sort(outcomes.begin(), outcomes.end());
    // The loser has two valid answers: it read the order before the winner's change and failed on
    // the guard, or it read it afterwards and found the move already made.
    const bool ok = outcomes == std::vector<std::string>{"200", "409 concurrentModification"} ||
                    outcomes == std::vector<std::string>{"200", "reused"};
    EXPECT_TRUE(ok) << outcomes[0] << " / " << outcomes[1] << " " << ra.res.body << " " << rb.res.body;
    // Whichever way the race went, the move must be recorded once.
    EXPECT_EQ(historyRows(o), 1);
    EXPECT_EQ(handoffStatus(o), "Collected");
  }
}

TEST_F(PosPickupOrders, BoardCostDoesNotGrowWithOrders) {
  // Orders add up between calls: the second call runs against 3 + 40 = 43 orders. What is returned
  // is the number of statements for a single board request.
  auto cost = [&](int orders) {
    for (int i = 0; i < orders; ++i) {
      const int64_t o = pickup({.pickupNo = i + 1});
      pickupTask(o, "Ready");
      pickupTask(o, "Sent");
    }
    // Settles the session's and the database's first-use work.
    for (int i = 0; i < 2; ++i) board();
    // The counters are read after the warm-up calls and compared as differences, so work done
    // before this point does not count.
    const uint64_t statements = db::statementsRun(), ddl = db::schemaDDLCount();
    const testsupport::Reply r = board();
    EXPECT_EQ(r.status, 200);
    // A board request after the warm-up must not run any schema statements.
    EXPECT_EQ(db::schemaDDLCount(), ddl);
    return db::statementsRun() - statements;
  };
  const uint64_t few = cost(3);
  const uint64_t many = cost(40);
  // A query per order or per task would make the second figure larger, as the board grows from 3
  // orders to 43.
  EXPECT_EQ(many, few);
  EXPECT_LE(few, 4u);
  // All 43 orders are really listed, so the equal cost does not come from a shortened board.
  EXPECT_EQ(boardIDs().size(), 43u);
}

}  // namespace
