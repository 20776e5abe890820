// Open orders through the routes: the list's filters, create-or-update with
// its look-up of a table's open order, the kitchen words and resuming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "active_orders_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::outcome;

namespace {

// Sends requests to the open order routes and checks the JSON answers together with the rows they
// leave behind. Rows inserted directly set up states that the routes would not produce in one
// step, such as deleted orders, orders of another branch or a known fired time. Requests go out as
// the waiter unless a test passes another token, and refusals are compared as one string of status
// and error word. The tests move from listing and creating orders to kitchen statuses, the closing
// of table visits, resuming and pickup numbers.
class PosActiveOrdersHttp : public testsupport::ActiveOrdersHttp {
 public:
  // Returns the ids in the order of the answer, so a comparison with the result checks the sorting
  // as well.
  std::vector<int64_t> listed(const std::string& query = "") {
    auto r = as(waiter, "GET", "/pos/active-orders" + query);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json body = r.json();
    std::vector<int64_t> ids;
    for (const auto& it : body["items"]) ids.push_back(it["id"].get<int64_t>());
    return ids;
  }
};

TEST_F(PosActiveOrdersHttp, TheListLeavesClosedOrdersOutUnlessAsked) {
  const int64_t open = order({.kitchen = "Open"});
  const int64_t sent = order({.kitchen = "Sent", .session = 6});
  const int64_t served = order({.kitchen = "Served"});
  // This row and the next three must stay out of the plain list: cancelled, without a kitchen
  // status, deleted, and of another branch.
  order({.kitchen = "Cancelled"});
  order({.kitchen = ""});
  order({.kitchen = "Open", .deleted = true});
  order({.kitchen = "Open", .branchID = otherBranch});

  // The order inserted later comes first.
  EXPECT_EQ(listed(), (std::vector<int64_t>{sent, open}));
  EXPECT_EQ(listed("?status=%20served%20"), std::vector<int64_t>{served});
  // A session id that is no number is ignored and the full list comes back. The one below that is
  // too large for 32 bits does filter, and matches nothing.
  EXPECT_EQ(listed("?sessionId=x"), (std::vector<int64_t>{sent, open}));
  EXPECT_EQ(listed("?sessionId=6"), std::vector<int64_t>{sent});
  EXPECT_EQ(listed("?sessionId=99999999999"), std::vector<int64_t>{});
  EXPECT_EQ(listed("?branchId=" + std::to_string(branch)), (std::vector<int64_t>{sent, open}));
  // Another branch is refused outright and not answered with an empty list.
  EXPECT_EQ(outcome(as(waiter, "GET", "/pos/active-orders?branchId=" + std::to_string(otherBranch))),
            "403 branchScopeMismatch");
  auto far = as(farWaiter, "GET", "/pos/active-orders");
  ASSERT_EQ(far.status, 200) << far.res.body;
  EXPECT_EQ(far.json()["items"].size(), 1u);
  EXPECT_EQ(outcome(as(waiter, "GET", "/pos/active-orders?status=paid")), "400 invalidStatus");
}

TEST_F(PosActiveOrdersHttp, CreateUpdatesTheOpenOrderOfTheSessionsTable) {
  // Neither mode nor kitchen status is given: the table makes the order dine-in, and it starts as
  // "Open" without a fired time.
  auto first = create({{"sessionId", 5}, {"diningTableId", 7}, {"tableLabel", "  T7  "}, {"guests", 2}});
  ASSERT_EQ(first.status, 201) << first.res.body;
  const json item = first.json()["item"];
  EXPECT_EQ(item["fulfillment"], "DineIn");
  EXPECT_EQ(item["kitchenStatus"], "Open");
  EXPECT_EQ(item["tableLabel"], "T7");
  EXPECT_EQ(item["firedAt"], "");
  EXPECT_EQ(item["branchId"], branch);
  EXPECT_EQ(item["userId"], waiterID);
  const int64_t id = item["id"];

  // No id is sent. The open order is found by session and table, so the answer is 200 with the
  // same id and not 201.
  auto again = create({{"sessionId", 5}, {"diningTableId", 7}, {"guests", 4}});
  ASSERT_EQ(again.status, 200) << again.res.body;
  EXPECT_EQ(again.json()["item"]["id"], id);
  EXPECT_EQ(again.json()["item"]["guests"], 4);
  // Another session at the same table opens its own.
  auto other = create({{"sessionId", 6}, {"diningTableId", 7}});
  ASSERT_EQ(other.status, 201) << other.res.body;

  // A served order no longer counts as the table's open one, so the same request now creates a new
  // order.
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = 'Served' WHERE \"posActiveOrderId\" = ?", {id});
  auto fresh = create({{"sessionId", 5}, {"diningTableId", 7}});
  ASSERT_EQ(fresh.status, 201) << fresh.res.body;
  EXPECT_NE(fresh.json()["item"]["id"], id);

  // Without a table the mode becomes "Immediate", and an order created as sent gets its fired time
  // at once. The label of 300 characters is cut to 222, not refused.
  auto fired = create({{"sessionId", 5}, {"kitchenStatus", "sent"}, {"tableLabel", std::string(300, 'x')}});
  ASSERT_EQ(fired.status, 201) << fired.res.body;
  EXPECT_EQ(fired.json()["item"]["fulfillment"], "Immediate");
  EXPECT_EQ(fired.json()["item"]["kitchenStatus"], "Sent");
  EXPECT_NE(fired.json()["item"]["firedAt"], "");
  EXPECT_EQ(fired.json()["item"]["tableLabel"], std::string(222, 'x'));
}

TEST_F(PosActiveOrdersHttp, CreateRefusals) {
  // The fixture writes 3 guests into this row; the check after the loop relies on that.
  const int64_t far = order({.branchID = otherBranch});
  struct Case {
    const char* name;
    json body;
    std::string want;
    std::string tok;
  };
  // A missing order and one of another branch give the same answer. The other branch's order is
  // tried twice, since a body with just the payment flag is handled differently from a full
  // update, as the next test shows. The runner may serve but not fire, which is not enough to
  // create an order.
  const std::vector<Case> cases = {
      {"pickup at a table",
       {{"sessionId", 5}, {"diningTableId", 7}, {"fulfillment", "Pickup"}},
       "400 fulfillmentTableConflict",
       ""},
      {"unknown mode", {{"sessionId", 5}, {"fulfillment", "Drone"}}, "400 invalidFulfillment", ""},
      {"no session", {{"sessionId", 0}, {"diningTableId", 7}}, "400 sessionIdRequired", ""},
      {"unknown kitchen word", {{"sessionId", 5}, {"kitchenStatus", "Burnt"}}, "400 invalidStatus", ""},
      {"guests as text", {{"sessionId", 5}, {"guests", "two"}}, "400 invalidBody", ""},
      {"session beyond INTEGER", {{"sessionId", int64_t{1} << 40}, {"diningTableId", 7}}, "400 invalidBody", ""},
      {"another branch named", {{"sessionId", 5}, {"branchId", otherBranch}}, "403 branchScopeMismatch", ""},
      {"its own branch named", {{"sessionId", 5}, {"branchId", branch}}, "", ""},
      {"missing order", {{"id", 999999}, {"sessionId", 5}}, "404 notFound", ""},
      {"order beyond INTEGER", {{"id", int64_t{1} << 40}, {"sessionId", 5}}, "400 invalidBody", ""},
      {"another branch's order", {{"id", far}, {"sessionId", 5}, {"guests", 1}}, "404 notFound", ""},
      {"another branch's order, flag", {{"id", far}, {"sessionId", 5}, {"awaitingPay", true}}, "404 notFound", ""},
      {"no fire right", {{"sessionId", 5}}, "403 forbiddenOperation", runner},
  };
  for (const auto& c : cases) {
    auto r = create(c.body, c.tok);
    // An empty expectation marks the case that must succeed.
    if (c.want.empty()) {
      ASSERT_EQ(r.status, 201) << c.name << r.res.body;
      EXPECT_EQ(r.json()["item"]["branchId"], branch) << c.name;
      continue;
    }
    EXPECT_EQ(outcome(r), c.want) << c.name;
  }
  // One of the refused requests asked for 1 guest, and the row still has 3.
  EXPECT_EQ(load(far).guests, 3);
}

TEST_F(PosActiveOrdersHttp, UpdatesWriteWhatTheyGive) {
  auto made = create({{"sessionId", 5},
                      {"awaitingPay", true},
                      {"diningTableId", 7},
                      {"tableLabel", "T7"},
                      {"guests", 3},
                      {"salesInvoiceId", 41}});
  ASSERT_EQ(made.status, 201) << made.res.body;
  const int64_t id = made.json()["item"]["id"];
  // The payment flag was sent with the creation and is not taken over; it takes an update to set
  // it.
  EXPECT_FALSE(load(id).awaitingPay);

  // The payment flag alone changes nothing else.
  auto flag = create({{"id", id}, {"sessionId", 5}, {"awaitingPay", true}});
  ASSERT_EQ(flag.status, 200) << flag.res.body;
  auto o = load(id);
  EXPECT_TRUE(o.awaitingPay);
  EXPECT_EQ(o.diningTableId, 7);
  EXPECT_EQ(o.tableLabel, "T7");
  EXPECT_EQ(o.guests, 3);
  EXPECT_EQ(o.fulfillment, "DineIn");

  // A full update that leaves the table out clears it.
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = 'Sent' WHERE \"posActiveOrderId\" = ?", {id});
  // Fields left out are emptied: the label becomes blank, the guests 0 and the mode "Immediate".
  // The payment flag and the kitchen status are kept although the body does not name them either.
  auto full = create({{"id", id}, {"sessionId", 5}, {"salesInvoiceId", 42}});
  ASSERT_EQ(full.status, 200) << full.res.body;
  o = load(id);
  EXPECT_FALSE(o.diningTableId);
  EXPECT_EQ(o.tableLabel, "");
  EXPECT_EQ(o.guests, 0);
  EXPECT_EQ(o.fulfillment, "Immediate");
  EXPECT_EQ(o.salesInvoiceId, 42);
  EXPECT_TRUE(o.awaitingPay);
  // A blank kitchen status keeps the stored one, and it was fired.
  EXPECT_EQ(o.kitchenStatus, "Sent");
  EXPECT_NE(o.firedAt, "");
  EXPECT_EQ(o.sessionId, 5);

  // A restaurant check keeps its dine-in mode.
  const int64_t check = order({.table = 8, .visit = 3, .fulfillment = "DineIn"});
  // Leaving the table out would turn the check into an immediate order while it belongs to a
  // visit. The request fails as a whole, so the table stays 8.
  EXPECT_EQ(outcome(create({{"id", check}, {"sessionId", 5}, {"salesInvoiceId", 42}})), "409 fulfillmentVisitConflict");
  EXPECT_EQ(load(check).diningTableId, 8);
  // Moving the check to another table keeps it dine-in, so it is allowed.
  auto dineIn = create({{"id", check}, {"sessionId", 5}, {"diningTableId", 9}});
  ASSERT_EQ(dineIn.status, 200) << dineIn.res.body;
  EXPECT_EQ(load(check).diningTableId, 9);
}

TEST_F(PosActiveOrdersHttp, KitchenWordsStampTheFiredTimeOnce) {
  const int64_t id = order({.kitchen = "Open"});
  auto sent = setStatus(id, " sent ");
  ASSERT_EQ(sent.status, 200) << sent.res.body;
  const std::string firedAt = sent.json()["item"]["firedAt"];
  EXPECT_NE(firedAt, "");
  EXPECT_EQ(sent.json()["item"]["kitchenStatus"], "Sent");
  // A fixed time in the past makes a second stamp visible; the current time could look the same as
  // the first one.
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderFiredAt\" = '2026-01-02 03:04:05' WHERE \"posActiveOrderId\" = ?",
       {id});
  auto ready = setStatus(id, "Ready", runner);
  ASSERT_EQ(ready.status, 200) << ready.res.body;
  // The first 19 characters hold date and time down to the second, which leaves out any fraction.
  EXPECT_EQ(ready.json()["item"]["firedAt"].get<std::string>().substr(0, 19), "2026-01-02 03:04:05");

  // Set by hand so that the cancellation has a flag to clear.
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderAwaitingPay\" = TRUE WHERE \"posActiveOrderId\" = ?", {id});
  auto cancelled = setStatus(id, "cancelled");
  ASSERT_EQ(cancelled.status, 200) << cancelled.res.body;
  EXPECT_EQ(cancelled.json()["item"]["commercialStatus"], "Cancelled");
  EXPECT_EQ(cancelled.json()["item"]["awaitingPay"], false);
  // Reopening changes the kitchen status alone: the order remains commercially cancelled and keeps
  // its fired time.
  auto reopened = setStatus(id, "Open");
  ASSERT_EQ(reopened.status, 200) << reopened.res.body;
  EXPECT_EQ(reopened.json()["item"]["kitchenStatus"], "Open");
  EXPECT_EQ(reopened.json()["item"]["commercialStatus"], "Cancelled");
  EXPECT_NE(reopened.json()["item"]["firedAt"], "");

  const int64_t far = order({.branchID = otherBranch});
  const int64_t merged = order({.deleted = true});
  EXPECT_EQ(outcome(setStatus(far, "Sent")), "404 notFound");
  EXPECT_EQ(load(far).kitchenStatus, "Open");
  EXPECT_EQ(outcome(setStatus(merged, "Sent")), "404 notFound");
  EXPECT_EQ(outcome(setStatus(id, "Eaten")), "400 invalidStatus");
  EXPECT_EQ(outcome(as(waiter, "POST", "/pos/active-orders/abc/status", {{"status", "Sent"}})), "400 invalidId");
  EXPECT_EQ(outcome(as(waiter, "POST", "/pos/active-orders/0/status", {{"status", "Sent"}})), "400 invalidId");
  // 2^40 is a well-formed id in the path and simply finds no order, whereas the same number in a
  // request body is refused with 400.
  EXPECT_EQ(outcome(as(waiter, "POST", "/pos/active-orders/1099511627776/status", {{"status", "Sent"}})),
            "404 notFound");
}

TEST_F(PosActiveOrdersHttp, TheLastOpenCheckOfAVisitClosesItWhenItEnds) {
  // Both orders carry this visit, which may close only when neither of them is still running.
  const int64_t v = visit();
  const int64_t first = order({.kitchen = "Sent", .table = 3, .visit = v, .fulfillment = "DineIn"});
  const int64_t second = order({.kitchen = "Open", .table = 3, .visit = v, .fulfillment = "DineIn"});
  ASSERT_EQ(setStatus(first, "Cancelled").status, 200);
  EXPECT_EQ(visitStatus(v), "Open");
  // Back in the kitchen and out again: the visit still has the second.
  ASSERT_EQ(setStatus(first, "Served").status, 200);
  EXPECT_EQ(visitStatus(v), "Open");
  auto last = setStatus(second, "Cancelled");
  ASSERT_EQ(last.status, 200) << last.res.body;
  EXPECT_EQ(visitStatus(v), "Closed");
  // The visit was opened five minutes ago; accepting 4 leaves room for rounding.
  EXPECT_GE(count("SELECT \"diningTableVisitOccupancyMinutes\" FROM \"diningTableVisit\" "
                  "WHERE \"diningTableVisitId\" = ?",
                  {v}),
            4);
  // The visit records the user whose request ended the last order.
  EXPECT_EQ(count("SELECT \"diningTableVisitUserId\" FROM \"diningTableVisit\" WHERE \"diningTableVisitId\" = ?", {v}),
            waiterID);
}

TEST_F(PosActiveOrdersHttp, ResumeAnswersTheInvoiceOfAnyLiveOrder) {
  // A served order is missing from the plain list but can still be resumed.
  const int64_t served = order({.kitchen = "Served", .invoice = 77});
  const int64_t bare = order({.kitchen = "Open"});
  const int64_t merged = order({.invoice = 78, .deleted = true});
  const int64_t far = order({.branchID = otherBranch});
  // Sent as the runner, so resuming does not need the right to fire.
  auto resume = [&](int64_t orderID) {
    return as(runner, "POST", "/pos/active-orders/" + std::to_string(orderID) + "/resume");
  };
  auto r = resume(served);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["salesInvoiceId"], 77);
  EXPECT_EQ(r.json()["item"]["id"], served);
  r = resume(bare);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // An order without an invoice answers 0, not null.
  EXPECT_EQ(r.json()["salesInvoiceId"], 0);
  EXPECT_EQ(outcome(resume(merged)), "404 notFound");
  EXPECT_EQ(outcome(resume(far)), "404 notFound");
}

TEST_F(PosActiveOrdersHttp, AFiredPickupOrderGetsTheNextNumberOfTheDay) {
  auto number = [&](const json& body) {
    auto r = create(body);
    EXPECT_LT(r.status, 300) << r.res.body;
    // The default of -1 tells a missing field apart from 0, which means that the order has no
    // number.
    return r.json()["item"].value("pickupNo", int64_t{-1});
  };
  EXPECT_EQ(number({{"sessionId", 5}, {"fulfillment", "Pickup"}}), 0);  // not fired yet
  EXPECT_EQ(number({{"sessionId", 5}, {"fulfillment", "Pickup"}, {"kitchenStatus", "Sent"}}), 1);
  // A fired delivery order takes no number, so the next pickup order gets 2 and not 3.
  EXPECT_EQ(number({{"sessionId", 5}, {"fulfillment", "Delivery"}, {"kitchenStatus", "Sent"}}), 0);
  // Inserted directly with the mode in lower case, which the numbering must still recognise. The
  // status change is then what fires the order.
  const int64_t waiting = order({.kitchen = "Open", .fulfillment = "takeaway"});
  auto fired = setStatus(waiting, "Preparing");
  ASSERT_EQ(fired.status, 200) << fired.res.body;
  EXPECT_EQ(fired.json()["item"]["pickupNo"], 2);
  EXPECT_EQ(fired.json()["item"]["handoffStatus"], "Pending");
  // The business date is set on the two numbered orders and not on the unfired or the delivery
  // one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderPickupBusinessDate\" = CURRENT_DATE"),
            2);
  // A numbered order keeps its number.
  EXPECT_EQ(setStatus(waiting, "Ready").json()["item"]["pickupNo"], 2);
  // The bar ends the prefix, so branch 1 would not also match the keys of branch 12. A result of 2
  // shows that the move to "Ready" took no further number.
  EXPECT_EQ(count("SELECT \"posPickupCounterNextNo\" FROM \"posPickupCounter\" WHERE \"posPickupCounterKey\" "
                  "STARTING WITH ?",
                  {std::to_string(branch) + "|"}),
            2);
}

}  // namespace
