/*
 * Seeds invoices, orders, deliveries and settings in the database, calls the delivery board's
 * routes over HTTP, and checks the JSON replies together with the rows left behind. A delivery is
 * made through the fixture and its status then overwritten by SQL, so a case can start at a stored
 * word without passing through the moves that lead there. Replies speak the board's words while
 * the table keeps its own: Assigned in a row is Dispatch in a reply. A setting stays in force
 * until the test replaces it, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "concurrent_calls.hpp"
#include "delivery_board_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class PosDeliveryQueueHttp : public testsupport::DeliveryBoardHttp {
 public:
  // A delivery of a new invoice of the branch, its stored status set.
  int64_t deliveryIn(const std::string& stored, const std::string& invoiceStatus = "Posted") {
    // The status is forced after creation, past the transition rules. The history test takes its
    // first count after this returns, so seeding cannot show up in its differences.
    const int64_t d = delivery(invoice("Delivery", invoiceStatus));
    // The text <null> is a marker for SQL NULL, which a bound string could not express; other
    // words are stored as given.
    if (stored == "<null>") {
      exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = NULL WHERE \"salesDeliveryId\" = ?", {d});
    } else {
      exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = ? WHERE \"salesDeliveryId\" = ?", {stored, d});
    }
    return d;
  }
  // Gives JSON null when the unfiltered list does not hold the delivery, so a caller has to rule
  // that out before reading a field by name.
  json itemOf(int64_t deliveryID) {
    // The reply is kept in a local because the loop walks a reference into it; before C++23,
    // looping over the items of a temporary would leave that reference dangling.
    const json reply = board().json();
    for (const auto& i : reply["items"]) {
      if (i["id"] == deliveryID) return i;
    }
    return nullptr;
  }
};

TEST_F(PosDeliveryQueueHttp, ItemsShowTheirDeliveriesInTheBoardsWords) {
  // A NULL status is shown as Packing just like Pending, so two of the six cases share one word.
  struct Case {
    const char* stored;
    const char* shown;
  } cases[] = {{"<null>", "Packing"}, {"Pending", "Packing"}, {"Assigned", "Dispatch"},
               {"OutForDelivery", "OutForDelivery"}, {"Delivered", "Delivered"}, {"Failed", "Failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const json item = itemOf(deliveryIn(c.stored));
    ASSERT_FALSE(item.is_null());
    EXPECT_EQ(item["status"], c.shown);
    EXPECT_EQ(item["recipientName"], "Nadia");
    EXPECT_EQ(item["customerLabel"], "Nadia");
    EXPECT_TRUE(item["activeOrderId"].is_null());
  }
  // Cancelled deliveries, other branches and other modes stay off the board.
  const int64_t cancelled = deliveryIn("Cancelled");
  // Made with the other branch's own dispatcher, so the delivery really exists and only its branch
  // keeps it off this list.
  const int64_t north = delivery(invoice("Delivery", "Posted", otherBranch), json::object(), &otherDispatcher);
  // The mode in lower case is good enough for the upsert, which answers 200, yet the resulting
  // delivery is expected to be absent from the list.
  const int64_t lower = invoice("delivery", "Posted");
  auto made = upsert({{"salesInvoiceId", lower}});
  ASSERT_EQ(made.status, 200) << made.res.body;
  const std::vector<int64_t> ids = listed();
  for (int64_t off : {cancelled, north, made.json()["item"]["id"].get<int64_t>()}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), off), 0) << off;
  }
  // One for each stored status in the table above; the three deliveries kept off the board add
  // nothing.
  EXPECT_EQ(ids.size(), 6u);
  // Reading the ids backwards must give ascending order, so the list itself runs from the highest
  // id down: 9, 7, 4 passes, 4, 7, 9 does not.
  EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
  EXPECT_EQ(refusal(as(noBranch, "GET", "/pos/delivery-queue")), "403 sessionBranchRequired");
  EXPECT_EQ(refusal(as(viewer, "GET", "/pos/delivery-queue")), "403 forbiddenOperation");
}

TEST_F(PosDeliveryQueueHttp, VisibilityFollowsTheBranchsQueueSetting) {
  const int64_t heldWithOrder = invoice("Delivery", "Held");
  // The first order carries session 12 and the second none, so the session filter and the choice
  // of the shown order can be told apart.
  const int64_t first = order(heldWithOrder, 0, 12, "T1");
  const int64_t second = order(heldWithOrder, 0, 0, "T2");
  const int64_t withOrder = delivery(heldWithOrder);
  // A held sale with no order. Each listing below is compared as a whole, so this delivery turning
  // up in one would fail the test.
  const int64_t bare = delivery(invoice("Delivery", "Held"));
  const int64_t postedInvoice = invoice("Delivery", "Posted");
  const int64_t posted = delivery(postedInvoice);
  // The item is expected to show the order with the higher id, which means nothing unless the
  // second order has it.
  ASSERT_GT(second, first);

  // No queue setting is stored yet, so this is the default: a posted sale is listed, and a held
  // one only if it has a live order.
  EXPECT_EQ(listed(), (std::vector<int64_t>{posted, withOrder}));
  const json item = itemOf(withOrder);
  EXPECT_EQ(item["activeOrderId"], second);
  EXPECT_EQ(item["tableLabel"], "T2");
  // The filter matches through the first order although the item displays the second; the posted
  // sale has no order and drops out.
  EXPECT_EQ(listed("?sessionId=12"), std::vector<int64_t>{withOrder});
  // Session 0 and a session that is no number both act as no filter instead of being refused.
  EXPECT_EQ(listed("?sessionId=0"), (std::vector<int64_t>{posted, withOrder}));
  EXPECT_EQ(listed("?sessionId=x"), (std::vector<int64_t>{posted, withOrder}));

  setting("delivery.queueAt", "atPost");
  // Under atPost a live order no longer helps a held sale; posting the invoice two lines on brings
  // it back.
  EXPECT_EQ(listed(), std::vector<int64_t>{posted});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {heldWithOrder});
  EXPECT_EQ(listed(), (std::vector<int64_t>{posted, withOrder}));
  setting("delivery.queueAt", "atFire");
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderIsDeleted\" = TRUE");
  // Without an order or a kitchen task a held sale waits off the board.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Held' WHERE \"salesInvoiceId\" = ?", {heldWithOrder});
  EXPECT_EQ(listed(), std::vector<int64_t>{posted});
  (void)bare;
  const json reply = board().json();
  EXPECT_EQ(reply["legacyBackfill"], (json{{"scanned", 0}, {"migrated", 0}, {"reused", 0}, {"isolated", 0}}));
}

TEST_F(PosDeliveryQueueHttp, StatusChangesKeepTheMovesAndThePayGate) {
  struct Case {
    const char* name;
    const char* stored;
    const char* invoiceStatus;
    const char* payWhen;
    // Words are matched after trimming and without regard to case, as the " PACKING " case shows;
    // asking for Packing leaves an Assigned delivery at Dispatch.
    json body;
    std::string want;   // "200 <shown status>" or the refusal
    int64_t history;    // history rows the change adds
  } cases[] = {
      {"packing changes nothing", "Assigned", "Held", "beforeDispatch", {{"status", " PACKING "}}, "200 Dispatch", 0},
      {"dispatch of a held sale paid first", "Pending", "Held", "beforeDispatch", {{"status", "dispatch"}},
       "409 deliveryPaymentRequired", 0},
      {"dispatch when paying only at the post", "Pending", "Held", "atPostOnly", {{"status", "dispatch"}},
       "200 Dispatch", 1},
      {"dispatch of a held sale paid on delivery", "Pending", "Held", "onDelivery", {{"status", "Dispatch"}},
       "200 Dispatch", 1},
      {"out of a held sale paid on delivery", "Assigned", "Held", "onDelivery", {{"status", "OutForDelivery"}},
       "409 deliveryPaymentRequired", 0},
      {"out of a posted sale paid on delivery", "Assigned", "Posted", "onDelivery", {{"status", "OutForDelivery"}},
       "200 OutForDelivery", 1},
      {"delivered straight from dispatch", "Assigned", "Posted", "atPostOnly", {{"status", "Delivered"}},
       "400 invalidStatusTransition", 0},
      {"the status it has", "OutForDelivery", "Posted", "atPostOnly", {{"status", "OutForDelivery"}},
       "200 OutForDelivery", 0},
      {"not a board word", "Pending", "Posted", "atPostOnly", {{"status", "Cancelled"}}, "400 invalidStatus", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The gate depends on setting and invoice together: beforeDispatch stops a held sale at
    // Dispatch, onDelivery lets it through there but stops it at OutForDelivery, and atPostOnly
    // lets the held sale be dispatched.
    setting("delivery.payWhen", c.payWhen);
    const int64_t d = deliveryIn(c.stored, c.invoiceStatus);
    const int64_t before = historyRows(d);
    auto r = move(d, c.body);
    // Success and refusal are folded into one string, such as "200 Dispatch" or "409
    // deliveryPaymentRequired", so one column of the table covers both.
    const std::string got =
        r.status == 200 ? "200 " + r.json()["item"]["status"].get<std::string>() : refusal(r);
    EXPECT_EQ(got, c.want) << r.res.body;
    EXPECT_EQ(historyRows(d) - before, c.history);
  }
  setting("delivery.payWhen", "atPostOnly");
  const int64_t d = deliveryIn("Pending");
  auto r = move(d, {{"status", "Dispatch"}, {"driverId", 7}, {"driverTxt", "Ali"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["driverId"], 7);
  EXPECT_EQ(r.json()["item"]["driverTxt"], "Ali");
  // The reply said Dispatch; the row holds the stored word for it.
  EXPECT_EQ(status(d), "Assigned");

  const int64_t north = delivery(invoice("Delivery", "Posted", otherBranch), json::object(), &otherDispatcher);
  // Another branch's delivery answers exactly like a missing one, so the reply does not tell that
  // it exists.
  EXPECT_EQ(refusal(move(north, {{"status", "Dispatch"}})), "404 notFound");
  EXPECT_EQ(refusal(as(dispatcher, "POST", "/pos/delivery-queue/0/status", {{"status", "Dispatch"}})), "400 invalidId");
  EXPECT_EQ(refusal(as(dispatcher, "POST", "/pos/delivery-queue/99999999999/status", {{"status", "Dispatch"}})),
            "404 notFound");
}

TEST_F(PosDeliveryQueueHttp, UpsertMakesOneDeliveryPerInvoiceAndRefreshesIt) {
  const int64_t inv = invoice("Delivery", "Held");
  const int64_t ord = order(inv);
  // Only the order is named, so the invoice has to be found through it; the blank recipient must
  // not replace the name the delivery gets by itself.
  auto first = upsert({{"activeOrderId", ord}, {"recipientName", " "}});
  ASSERT_EQ(first.status, 200) << first.res.body;
  const json item = first.json()["item"];
  EXPECT_EQ(item["salesInvoiceId"], inv);
  EXPECT_EQ(item["activeOrderId"], ord);
  EXPECT_EQ(item["status"], "Packing");
  EXPECT_EQ(item["recipientName"], "Nadia");
  // This time the invoice is named. The same delivery is updated, the 300 letters are cut to 222
  // and the driver's text is trimmed.
  auto second = upsert({{"salesInvoiceId", inv}, {"recipientName", std::string(300, 'r')}, {"driverId", 4},
                        {"driverTxt", " Sami "}});
  ASSERT_EQ(second.status, 200) << second.res.body;
  EXPECT_EQ(second.json()["item"]["id"], item["id"]);
  EXPECT_EQ(second.json()["item"]["recipientName"], std::string(222, 'r'));
  EXPECT_EQ(second.json()["item"]["driverId"], 4);
  EXPECT_EQ(second.json()["item"]["driverTxt"], "Sami");
  EXPECT_EQ(deliveriesOf(inv), 1);

  const int64_t north = invoice("Delivery", "Held", otherBranch);
  // The orders and the pickup invoice are inserted while this table is being built, so their rows
  // all exist before the first request is sent.
  const testsupport::RequestCase cases[] = {
      {"neither id", "POST", "/pos/delivery-queue", json{{"recipientName", "x"}}.dump(), "400 orderOrInvoiceRequired"},
      {"an order without invoice", "POST", "/pos/delivery-queue", json{{"activeOrderId", order(0)}}.dump(),
       "409 invoiceRequiredForDelivery"},
      {"another branch's order", "POST", "/pos/delivery-queue",
       json{{"activeOrderId", order(north, otherBranch)}}.dump(), "404 notFound"},
      {"another branch's invoice", "POST", "/pos/delivery-queue", json{{"salesInvoiceId", north}}.dump(),
       "404 notFound"},
      {"an order of another branch beside the invoice", "POST", "/pos/delivery-queue",
       json{{"salesInvoiceId", inv}, {"activeOrderId", order(north, otherBranch)}}.dump(), "404 notFound"},
      {"a pickup invoice", "POST", "/pos/delivery-queue", json{{"salesInvoiceId", invoice("Pickup")}}.dump(),
       "409 notDeliveryInvoice"},
      {"a body of the wrong shape", "POST", "/pos/delivery-queue", json{{"salesInvoiceId", "x"}}.dump(),
       "400 invalidBody"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(testsupport::serve(*router, c.method, "/api/v1" + c.target, dispatcher, c.body)), c.want)
        << c.name;
  }
  // Three of the refused requests point at this invoice, and none may leave a delivery behind.
  EXPECT_EQ(deliveriesOf(north), 0);
}

TEST_F(PosDeliveryQueueHttp, RacesLeaveOneDeliveryAndOneMove) {
  setting("delivery.payWhen", "atPostOnly");
  size_t refused = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int64_t inv = invoice("Delivery", "Posted");
    auto [a, b] = testsupport::together([&] { return upsert({{"salesInvoiceId", inv}, {"driverTxt", "A"}}); },
                                        [&] { return upsert({{"salesInvoiceId", inv}, {"driverTxt", "B"}}); });
    ASSERT_EQ(a.status, 200) << a.res.body;
    ASSERT_EQ(b.status, 200) << b.res.body;
    // Both callers succeed and must be given the same delivery, whichever of them created it.
    EXPECT_EQ(a.json()["item"]["id"], b.json()["item"]["id"]);
    EXPECT_EQ(deliveriesOf(inv), 1);

    const int64_t d = a.json()["item"]["id"];
    const int64_t before = historyRows(d);
    auto [x, y] = testsupport::together([&] { return move(d, {{"status", "Dispatch"}}); },
                                        [&] { return move(d, {{"status", "Dispatch"}}); });
    // A change that reads the status after the other committed finds it
    // already there and answers 200 without writing; one that read it
    // before is refused.
    const std::multiset<std::string> outcomes{testsupport::outcome(x), testsupport::outcome(y)};
    EXPECT_TRUE(outcomes == (std::multiset<std::string>{"200", "409 concurrentModification"}) ||
                outcomes == (std::multiset<std::string>{"200", "200"}))
        << x.res.body << y.res.body;
    refused += outcomes.count("409 concurrentModification");
    // Holds for both permitted outcomes: the call that was refused or found the status already set
    // adds no row.
    EXPECT_EQ(historyRows(d) - before, 1);
    EXPECT_EQ(status(d), "Assigned");
  }
  // At least one of the twenty rounds has to produce a real conflict; otherwise the calls may
  // simply have run one after the other and the test would prove little.
  EXPECT_GT(refused, 0u);
}

}  // namespace
