// The delivery routes through the real router: the branch and token guards,
// the list's filters, create, update and delete rules, and transitions.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "delivery_fixture.hpp"
#include "sales/till/branch_settings.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Requests go out under the tokens of different users, and the tests compare either a short
// refusal text or the stored rows.
class Deliveries : public testsupport::DeliveryHttp {
 protected:
  // The query is appended after an existing parameter, so it must start with "&" or be empty. A
  // set makes the comparison independent of the list's order, and the page size keeps these small
  // lists on one page.
  std::set<int64_t> listed(const std::string& query) {
    auto r = as(dispatcher, "GET", "/sales-deliveries?pageSize=100" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::set<int64_t> ids;
    // Kept in a named variable: looping over r.json()["items"] directly would leave a reference
    // into a temporary that is already destroyed.
    const json reply = r.json();
    for (const auto& it : reply["items"]) ids.insert(it.value("id", int64_t{0}));
    return ids;
  }
  // Makes sure the table exists before writing to it. It only inserts and never updates, so call
  // it once per test for the branch.
  void setPayWhen(const std::string& value) {
    pos::ensurePosBranchSettingSchema(inst.ctx(), inst.db());
    exec(
        "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
        "\"posBranchSettingValue\") VALUES (?, 'delivery.payWhen', ?)",
        {branch, value});
  }
};

// A delivery of another branch answers 404, just like one that does not exist, while a missing
// right or session branch answers 403.
TEST_F(Deliveries, GuardsAndBranchScope) {
  const int64_t mine = delivery(invoice());
  // Created with the other branch's own token, since the dispatcher cannot reach that branch's
  // invoice, as one of the cases shows.
  const int64_t theirs = delivery(invoice("Delivery", "Draft", otherBranch), json::object(), &otherDispatcher);
  // Without a real id the cross-branch cases would get their 404 for the wrong reason.
  ASSERT_GT(theirs, 0);
  const std::string own = "/sales-deliveries/" + std::to_string(mine);
  const std::string other = "/sales-deliveries/" + std::to_string(theirs);
  // The lower-case "assigned" in the last row is refused as an unknown word: target statuses are
  // matched by exact case.
  struct Case {
    const char* name;
    const std::string* token;
    std::string method, path;
    json body;
    std::string want;
  } cases[] = {
      {"no session branch", &noBranch, "GET", "/sales-deliveries", nullptr, "403 sessionBranchRequired"},
      {"no session branch, one delivery", &noBranch, "GET", own, nullptr, "403 sessionBranchRequired"},
      {"create without delivery.assign", &viewer, "POST", "/sales-deliveries", json{{"salesInvoiceId", 1}},
       "403 forbiddenOperation"},
      {"delete without delivery.assign", &viewer, "DELETE", own, nullptr, "403 forbiddenOperation"},
      {"another branch: get", &dispatcher, "GET", other, nullptr, "404 notFound"},
      {"another branch: update", &dispatcher, "PUT", other, json::object(), "404 notFound"},
      {"another branch: transition", &dispatcher, "POST", other + "/transition", json{{"status", "Assigned"}},
       "404 notFound"},
      {"another branch: collect", &dispatcher, "POST", other + "/cod-collect", json::object(), "404 notFound"},
      {"another branch: delete", &dispatcher, "DELETE", other, nullptr, "404 notFound"},
      {"another branch's invoice", &dispatcher, "POST", "/sales-deliveries",
       json{{"salesInvoiceId", invoice("Delivery", "Draft", otherBranch)}}, "404 notFound"},
      {"id not a number", &dispatcher, "GET", "/sales-deliveries/abc", nullptr, "400 invalid id"},
      {"unknown target status", &dispatcher, "POST", own + "/transition", json{{"status", "assigned"}},
       "400 invalidStatus"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(as(*c.token, c.method, c.path, c.body)), c.want) << c.name;
  }
  // No case may have had an effect: the dispatcher still sees just the own delivery, and the other
  // branch's one has neither moved nor vanished.
  EXPECT_EQ(listed(""), std::set<int64_t>{mine});
  EXPECT_EQ(status(theirs), "Pending");
}

TEST_F(Deliveries, ListFilters) {
  // Scheduled late in the evening, so a dateTo read as midnight at the start of that day would
  // miss it.
  const int64_t late = delivery(invoice(), {{"scheduledAt", "2026-05-01 23:30:00"}});
  const int64_t next = delivery(invoice(), {{"scheduledAt", "2026-05-02 10:00:00"}});
  // Has no schedule, so either date bound leaves it out.
  const int64_t loose = delivery(invoice());
  // Sends the date again along with the status, because the date cases below rely on it.
  ASSERT_EQ(as(dispatcher, "PUT", "/sales-deliveries/" + std::to_string(next),
               {{"status", "Assigned"}, {"scheduledAt", "2026-05-02 10:00:00"}})
                .status,
            200);
  // Unknown words in statusIn are dropped. If none is left there is no status filter at all, and a
  // status parameter beside it is still ignored, which is why "Bogus" with status=Assigned lists
  // all three. SI-00002 belongs to the second invoice made above.
  struct Case {
    const char* name;
    std::string query;
    std::set<int64_t> want;
  } cases[] = {
      {"known and unknown words", "&statusIn=Pending,Bogus", {late, loose}},
      {"only unknown words: no status test", "&statusIn=Bogus,pending", {late, next, loose}},
      {"status ignored beside statusIn", "&statusIn=Bogus&status=Assigned", {late, next, loose}},
      {"status alone", "&status=Assigned", {next}},
      {"a bare dateTo covers its day", "&dateTo=2026-05-01", {late}},
      {"dateFrom", "&dateFrom=2026-05-02", {next}},
      {"unreadable dates are ignored", "&dateFrom=soon", {late, next, loose}},
      {"search by address", "&search=palm", {late, next, loose}},
      {"search by document number", "&search=SI-00002", {next}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.query), c.want) << c.name;

  // The page holds two items while totalCount counts all three matches. Descending order puts
  // 2026-05-02 10:00 first, before 23:30 of the day before and before the delivery without a date.
  auto r = as(dispatcher, "GET", "/sales-deliveries?sortBy=ScheduledAt&sortDir=desc&pageSize=2").json();
  EXPECT_EQ(r["sortBy"], "ScheduledAt");
  EXPECT_EQ(r["totalCount"], 3);
  ASSERT_EQ(r["items"].size(), 2u);
  EXPECT_EQ(r["items"][0]["id"], next);
  EXPECT_FALSE(r.contains("search"));
  EXPECT_FALSE(r.contains("all"));
  // List items carry an empty history, although this delivery has already been moved to Assigned.
  EXPECT_EQ(r["items"][0]["history"], json::array());
}

TEST_F(Deliveries, CreateRules) {
  // With a fee of 15 and a minimum of 10, a missing fee becomes 15 and a given fee of 5 is
  // refused.
  const int64_t zone =
      id("INSERT INTO \"deliveryZone\" (\"deliveryZoneTxt\", \"deliveryZoneFee\", "
         "\"deliveryZoneMinFee\") VALUES ('Centre', 15, 10) RETURNING \"deliveryZoneId\"");
  // Both parties exist, but only the one made with 7 passes as a driver; the other gives
  // invalidDriver, so an existing id is not enough.
  const int64_t driver = party(7, "Driver Sami", "0555");
  const int64_t customer = party(1, "Customer Lina");

  // An invoice whose delivery went out keeps it; one whose only delivery was
  // cancelled gets a new one.
  const int64_t delivered = invoice();
  // The statuses of these two deliveries are set by SQL, which skips the transition rules and the
  // payment gate.
  const int64_t first = delivery(delivered);
  exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = 'Delivered' WHERE \"salesDeliveryId\" = ?", {first});
  const int64_t cancelled = invoice();
  const int64_t gone = delivery(cancelled);
  exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = 'Cancelled' WHERE \"salesDeliveryId\" = ?", {gone});

  // Nearly every row makes its own invoice, because an invoice that already has a delivery may get
  // that one back in place of a new one.
  struct Case {
    const char* name;
    int64_t invoiceID;
    json body;
    std::string want;  // "<status> <message>", or "<status> <key>=<value>"
  } cases[] = {
      {"already delivered: kept", delivered, {{"fee", 99}}, "200 status=\"Delivered\""},
      {"only a cancelled one: new", cancelled, json::object(), "201 status=\"Pending\""},
      {"the zone's fee fills a missing one", invoice(), {{"deliveryZoneId", zone}}, "201 fee=15.0"},
      {"under the zone's minimum", invoice(), {{"deliveryZoneId", zone}, {"fee", 5}}, "400 deliveryFeeBelowMin"},
      {"negative fee", invoice(), {{"fee", -1}}, "400 negativeNotAllowed"},
      {"a customer as driver", invoice(), {{"driverId", customer}}, "400 invalidDriver"},
      {"a driver", invoice(), {{"driverId", driver}}, "201 driverPhone=\"0555\""},
      {"blank address: the invoice's", invoice(), {{"address", " "}}, "201 address=\"Palm street 4\""},
      {"a pickup invoice", invoice("Pickup"), json::object(), "400 notDeliveryInvoice"},
      {"no invoice", 0, json::object(), "400 salesInvoiceRequired"},
      {"bad schedule", invoice(), {{"scheduledAt", "tomorrow"}}, "400 invalidScheduledAt"},
  };
  // The cases are const, so the body is copied before the invoice id is added. Id 0 stands for no
  // invoice.
  for (const auto& c : cases) {
    json body = c.body;
    body["salesInvoiceId"] = c.invoiceID;
    auto r = as(dispatcher, "POST", "/sales-deliveries", body);
    std::string got = refusal(r);
    if (r.status < 300) {
      // Cuts the key out of the expected text: in "201 fee=15.0" the "=" is at index 7, so three
      // characters from index 4 give "fee". If a refusal was expected but the request succeeded,
      // there is no "=", the rest of the text becomes the key, and the comparison fails with
      // "=null".
      const std::string key = c.want.substr(4, c.want.find('=') - 4);
      // dump() yields JSON text, so strings keep their quotes and the number 15 appears as 15.0,
      // as spelled in the table.
      got = std::to_string(r.status) + " " + key + "=" + r.json()["item"][key].dump();
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The kept delivery was returned as it stood; no second row was added for its invoice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesDelivery\" WHERE \"salesDeliverySalesInvoiceId\" = ?", {delivered}), 1);
}

TEST_F(Deliveries, UpdateAndDeleteRules) {
  // Starts with a fee so that its clearing by the update can be seen.
  const int64_t d = delivery(invoice(), {{"fee", 7}});
  const std::string path = "/sales-deliveries/" + std::to_string(d);
  // A pending delivery cannot skip Assigned, and update enforces this just as the transition route
  // does.
  EXPECT_EQ(refusal(as(dispatcher, "PUT", path, {{"status", "OutForDelivery"}})), "400 invalidStatusTransition");
  // Update does not apply the pay gate: the invoice is a draft.
  auto r = as(dispatcher, "PUT", path, {{"status", "Assigned"}, {"notes", "to Sami"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Assigned");
  EXPECT_EQ(r.json()["item"]["fee"], 0.0);  // no fee and no zone clears it
  // One row from the creation and one from the move to Assigned, oldest first.
  ASSERT_EQ(r.json()["item"]["history"].size(), 2u);
  EXPECT_EQ(r.json()["item"]["history"][1]["toStatus"], "Assigned");
  // A blank status keeps the status and writes no history.
  ASSERT_EQ(as(dispatcher, "PUT", path, {{"notes", "again"}}).status, 200);
  EXPECT_EQ(historyRows(d), 2);

  // A cancelled delivery can no longer be edited but may still be deleted; after that the route
  // does not find it.
  exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = 'Cancelled' WHERE \"salesDeliveryId\" = ?", {d});
  EXPECT_EQ(refusal(as(dispatcher, "PUT", path, json::object())), "400 documentLocked");
  EXPECT_EQ(as(dispatcher, "DELETE", path).res.body, R"({"status":"ok"})");
  EXPECT_EQ(refusal(as(dispatcher, "DELETE", path)), "404 notFound");

  // Delivered is the opposite case: such a delivery cannot be deleted.
  const int64_t done = delivery(invoice());
  exec("UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = 'Delivered' WHERE \"salesDeliveryId\" = ?", {done});
  EXPECT_EQ(refusal(as(dispatcher, "DELETE", "/sales-deliveries/" + std::to_string(done))), "400 documentLocked");
}

// The cases run in order and share deliveries. "posted" is already Assigned when the jump to
// Delivered is refused, and "onDelivery" is assigned by one row and tried for dispatch by the
// next.
TEST_F(Deliveries, Transitions) {
  const int64_t draft = delivery(invoice());
  const int64_t posted = delivery(invoice("Delivery", "Posted"));
  const int64_t onDelivery = delivery(invoice());
  // The blank and the lower case are deliberate: the invoice must still count as posted.
  const int64_t lowerCase = delivery(invoice("Delivery", " posted"));
  struct Case {
    const char* name;
    int64_t id;
    json body;
    bool payOnDelivery;
    std::string want;  // "<status> <message>" or "200 <stored status>"
  } cases[] = {
      {"to the current status", draft, {{"status", "Pending"}}, false, "200 Pending"},
      {"a stale expectation",
       draft,
       {{"status", "Assigned"}, {"expectedStatus", "Assigned"}},
       false,
       "409 staleDeliveryStatus"},
      {"before dispatch: unposted", draft, {{"status", "Assigned"}}, false, "409 deliveryPaymentRequired"},
      {"before dispatch: posted", posted, {{"status", "Assigned"}, {"expectedStatus", "Pending"}}, false, "200 Assigned"},
      {"posted in another case", lowerCase, {{"status", "Assigned"}}, false, "200 Assigned"},
      {"not a move of the table", posted, {{"status", "Delivered"}}, false, "400 invalidStatusTransition"},
      {"on delivery: assigning passes", onDelivery, {{"status", "Assigned"}}, true, "200 Assigned"},
      {"on delivery: going out needs the payment",
       onDelivery,
       {{"status", "OutForDelivery"}},
       true,
       "409 deliveryPaymentRequired"},
  };
  bool settingMade = false;
  for (const auto& c : cases) {
    // The setting stays on once written, so rows that need the default rule must come before those
    // with payOnDelivery.
    if (c.payOnDelivery && !settingMade) {
      setPayWhen("onDelivery");
      settingMade = true;
    }
    // Counted anew for each case, since earlier cases may have added rows to the same delivery.
    const int64_t before = historyRows(c.id);
    auto r = as(dispatcher, "POST", "/sales-deliveries/" + std::to_string(c.id) + "/transition", c.body);
    const std::string got = r.status == 200 ? "200 " + r.json()["item"].value("status", "") : refusal(r);
    EXPECT_EQ(got, c.want) << c.name;
    // Asking for the status it already has succeeds without a history row; in this table only the
    // row with target Pending does so.
    const bool moved = r.status == 200 && c.body["status"] != "Pending";
    EXPECT_EQ(historyRows(c.id), before + (moved ? 1 : 0)) << c.name;
  }
}

// Two moves from one status at once: one wins, the other is told, and one
// history row is written.
TEST_F(Deliveries, ConcurrentTransitions) {
  int conflicts = 0;
  // On a loaded machine two threads do not always meet: keep going past the
  // eighth round until they have met once.
  for (int round = 0; round < 8 || (conflicts == 0 && round < 40); ++round) {
    // The invoice is posted so that the payment gate cannot refuse the move to Assigned and hide
    // the race.
    const int64_t d = delivery(invoice("Delivery", "Posted"));
    const std::string path = "/sales-deliveries/" + std::to_string(d) + "/transition";
    std::atomic<int> ok{0}, refused{0}, other{0};
    // Holds each thread until both have arrived, so the two requests start as close together as
    // possible.
    std::latch start(2);
    auto move = [&](const char* to) {
      start.arrive_and_wait();
      auto r = as(dispatcher, "POST", path, {{"status", to}});
      if (r.status == 200) {
        ++ok;
      } else if (refusal(r) == "409 concurrentModification" || refusal(r) == "400 invalidStatusTransition") {
        // Which refusal comes depends on timing: 409 if the status changed under the request, 400
        // if it read the winner's status and the move from there is not allowed. Both add to
        // conflicts.
        ++refused;
      } else {
        ++other;
        // Does not stop the thread, so both can still be joined.
        ADD_FAILURE() << r.res.body;
      }
    };
    std::thread a(move, "Assigned"), b(move, "Cancelled");
    // Both joins come before the counters are read and before the locals captured by reference go
    // out of scope.
    a.join();
    b.join();
    EXPECT_EQ(other, 0);
    // Not exactly one: if Cancelled comes after Assigned is stored, both may succeed. The second
    // history row then starts from Assigned and is not counted below.
    EXPECT_GE(ok, 1);
    // The creation row and one move from Pending, never two.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesDeliveryStatusHistory\" WHERE \"salesDeliveryId\" = ? "
                    "AND \"salesDeliveryStatusHistoryFromStatus\" = 'Pending'",
                    {d}),
              1);
    conflicts += refused;
  }
  // Reached with zero only after 40 rounds without a single refusal; the test then fails, as the
  // race was never exercised.
  EXPECT_GT(conflicts, 0);
}

}  // namespace
