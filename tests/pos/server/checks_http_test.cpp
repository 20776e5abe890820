// Restaurant checks of a visit: opening a numbered check, settling it once
// its invoice is posted, moving it to another visit or table; and the
// check upsert the kitchen's fire calls.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "pos/server/table_checks.hpp"
#include "support/committed_tx.hpp"
#include "table_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Wraps the three check routes as calls by the waiter, so a test reads as a sequence of steps;
// rows that the routes do not create come from the table fixture's helpers.
class ChecksHttp : public testsupport::TableHttp {
 public:
  testsupport::Reply open(int64_t visitID, const json& body = json::object()) {
    return as(waiter, "POST", "/dining-visits/" + std::to_string(visitID) + "/checks", body);
  }
  testsupport::Reply settle(int64_t checkID) {
    return as(waiter, "POST", "/pos/checks/" + std::to_string(checkID) + "/settle");
  }
  testsupport::Reply move(int64_t checkID, const json& body) {
    return as(waiter, "POST", "/pos/checks/" + std::to_string(checkID) + "/transfer", body);
  }
};

TEST_F(ChecksHttp, AVisitOpensItsNextCheckOnceEveryCheckIsServed) {
  const int64_t t = table("Check 1");
  const int64_t v = visit(t);
  auto r = open(v, {{"guests", -3}, {"notes", "no trace"}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json first = r.json();
  EXPECT_EQ(first["checkNo"], 1);
  EXPECT_EQ(first["visitId"], v);
  // A negative guest count is stored as 0 and not refused. The visit has 0 guests as well, so
  // there is no count to take over from it.
  EXPECT_EQ(first["item"]["guests"], 0);
  EXPECT_EQ(first["item"]["kitchenStatus"], "Open");
  EXPECT_EQ(first["item"]["commercialStatus"], "Opened");
  EXPECT_EQ(first["item"]["fulfillment"], "DineIn");
  EXPECT_EQ(first["item"]["diningTableId"], t);
  EXPECT_EQ(first["item"]["tableLabel"], "Seat");
  EXPECT_EQ(first["item"]["firedAt"], "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderVisitId\" = ?", {v}), 1);

  // The first check is still "Open" in the kitchen, and a visit takes no further check until its
  // earlier ones are "Served".
  EXPECT_EQ(testsupport::statusAndMessage(open(v)), "409 tableHasOpenCheck");
  // Sets the kitchen status directly in the table, so the test does not depend on the kitchen's
  // own routes.
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = 'Served' WHERE \"posActiveOrderId\" = ?",
       {first["item"]["id"].get<int64_t>()});
  r = open(v, {{"fulfillment", "dinein"}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  EXPECT_EQ(r.json()["checkNo"], 2);
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitGuests", v), "0");  // the visit keeps its own
}

TEST_F(ChecksHttp, OpeningIsRefusedWithTheCodesOfItsFulfilmentAndVisit) {
  const int64_t t = table("Check 2");
  const int64_t v = visit(t);
  const int64_t closed = visit(t, 0, "Closed");
  const int64_t north = visit(table("North 2"), otherBranch);
  // Visit v has no check yet, so none of its refusals can be due to an open one. Another branch's
  // visit gets the same 404 as a missing one and so does not reveal that it exists.
  struct Case {
    const char* name;
    int64_t visit;
    json body;
    const char* want;
  } cases[] = {
      {"pickup", v, {{"fulfillment", "Pickup"}}, "400 fulfillmentVisitConflict"},
      {"an unknown mode", v, {{"fulfillment", "Counter"}}, "400 invalidFulfillment"},
      {"a guest count in words", v, {{"guests", "two"}}, "400 invalidBody"},
      {"another branch's visit", north, json::object(), "404 visitNotFound"},
      {"a missing visit", 999999, json::object(), "404 visitNotFound"},
      {"a closed visit", closed, json::object(), "409 visitClosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(testsupport::statusAndMessage(open(c.visit, c.body)), c.want) << c.name;
  // An id of 0 is refused as malformed, unlike 999999 above, which is well formed and merely not
  // found.
  EXPECT_EQ(testsupport::statusAndMessage(as(waiter, "POST", "/dining-visits/0/checks")), "400 invalidId");
  // Nothing was numbered by the refusals.
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitNextCheckNo", v), "0");
  // A blank fulfilment counts as not given. The check gets number 1, which confirms that the
  // refusals used up no number.
  auto r = open(v, {{"fulfillment", "  "}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  EXPECT_EQ(r.json()["checkNo"], 1);
}

// A visit's occupancy is the whole minutes it lasted, not the clock's minute
// marks it passed: opened half a second before a mark 31 minutes back, it
// lasted 30 (31 only in the last half second of the minute) though it passed
// 31 marks.
TEST_F(ChecksHttp, AClosedVisitKeepsTheWholeMinutesItLasted) {
  const int64_t t = table("Marks");
  const int64_t v = visit(t);
  // With the clock at 20 seconds past a minute, the offset is 59500 - 1860000 - 20000 = -1820500
  // ms, that is 30 minutes 20.5 seconds ago. Counting minute marks would give 31 here, and whole
  // minutes give 30.
  exec(
      "UPDATE \"diningTableVisit\" SET \"diningTableVisitOpenedAt\" = DATEADD(MILLISECOND, "
      "59500 - 31 * 60000 - CAST(EXTRACT(SECOND FROM CURRENT_TIMESTAMP) * 1000 AS INTEGER), CURRENT_TIMESTAMP) "
      "WHERE \"diningTableVisitId\" = ?",
      {v});
  // The visit's only check, so settling it also closes the visit and writes the occupancy.
  const int64_t check = order({.visit = v, .table = t, .invoice = invoice(" posted ", t)});
  ASSERT_EQ(settle(check).status, 200);
  ASSERT_EQ(col("diningTableVisit", "diningTableVisitStatus", v), "Closed");
  // Worked out from the two stored timestamps and not from the current time, so a slow run cannot
  // shift the expected value.
  const std::string lasted = text(
      "SELECT CAST(TRUNC(DATEDIFF(MILLISECOND FROM \"diningTableVisitOpenedAt\" TO \"diningTableVisitClosedAt\") / "
      "60000) AS VARCHAR(20)) FROM \"diningTableVisit\" WHERE \"diningTableVisitId\" = ?",
      {v});
  // Guards the set-up: if the opening time were placed wrongly, the comparison below could pass
  // without testing the rounding.
  EXPECT_TRUE(lasted == "30" || lasted == "31") << lasted;
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitOccupancyMinutes", v), lasted);
}

TEST_F(ChecksHttp, SettlingNeedsAPostedInvoiceAndClosesTheDrainedVisit) {
  const int64_t t = table("Settle");
  const int64_t v = visit(t);
  const int64_t draft = invoice("Draft", t);
  // The odd blanks and lower case are deliberate input: the status is matched trimmed and in any
  // case.
  const int64_t posted = invoice(" posted ", t);
  const int64_t a = order({.visit = v, .table = t, .invoice = draft});
  const int64_t b = order({.visit = v, .table = t, .invoice = posted});
  // Already served, so it does not keep the visit open, but it has no invoice and cannot be
  // settled either.
  const int64_t none = order({.visit = v, .table = t, .kitchen = "Served"});
  EXPECT_EQ(testsupport::statusAndMessage(settle(a)), "409 settleNeedsPostedInvoice");
  EXPECT_EQ(testsupport::statusAndMessage(settle(none)), "409 settleNeedsPostedInvoice");
  // The invoice is posted, so the branch alone causes the refusal, and the check is reported as
  // not found.
  EXPECT_EQ(testsupport::statusAndMessage(settle(order({.invoice = posted, .branch = otherBranch}))),
            "404 checkNotFound");

  auto r = settle(b);  // one of two open checks
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["visitClosed"], false);
  EXPECT_EQ(r.json()["reused"], false);
  EXPECT_EQ(r.json()["visitId"], v);
  // Settling finishes both sides of the check: the kitchen status becomes "Served" and the
  // commercial status "Completed".
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderKitchenStatus", b), "Served");
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderCommercialStatus", b), "Completed");
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitStatus", v), "Open");

  // Posts the invoice directly in the table; the check that was refused above can now be settled.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {draft});
  r = settle(a);  // the last open one
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["visitClosed"], true);
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitStatus", v), "Closed");
  // The test sets no opening time, so the 30 minutes rest on the one that visit() gives the row.
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitOccupancyMinutes", v), "30");
  // Kept to prove that settling again leaves the row alone: the repeat answers reused and must not
  // move this time.
  const std::string stamped = col("posActiveOrder", "posActiveOrderDateTime", a);
  r = settle(a);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["reused"], true);
  EXPECT_EQ(r.json()["visitClosed"], true);
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderDateTime", a), stamped);

  // A check without a visit answers a null visit.
  r = settle(order({.invoice = posted}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_TRUE(r.json()["visitId"].is_null());
  EXPECT_EQ(r.json()["visitClosed"], false);
}

TEST_F(ChecksHttp, MovingACheckRenumbersItOnItsNewVisit) {
  const int64_t t = table("Move 1");
  const int64_t free = table("Move 2");
  const int64_t v = visit(t);
  const int64_t other = visit(table("Move 3"));
  // The column holds the last number handed out, despite its name: with 2 stored here, the next
  // check gets 3, and a visit at 0 starts with 1.
  exec("UPDATE \"diningTableVisit\" SET \"diningTableVisitNextCheckNo\" = 2 WHERE \"diningTableVisitId\" = ?", {v});
  const int64_t draft = invoice("Draft", t);
  const int64_t posted = invoice("Posted", t);
  const int64_t a = order({.visit = v, .table = t, .invoice = draft, .checkNo = 1});
  // Gives the other visit an open check, which makes it refuse the move; "Ready" still counts as
  // open.
  order({.visit = other, .kitchen = "Ready"});
  // The batch and the ticket hang on check a and carry their own visit and table, so the move has
  // to update them along with the check.
  const int64_t b1 = batch(a, t);
  const int64_t t1 = ticket(a, t);

  EXPECT_EQ(testsupport::statusAndMessage(move(a, {{"toVisitId", other}})), "409 tableOccupied");
  EXPECT_EQ(testsupport::statusAndMessage(move(a, json::object())), "400 diningTableRequired");
  // Visit v holds the open check a, so this answer also shows that a closed check is reported
  // before an occupied target.
  EXPECT_EQ(testsupport::statusAndMessage(move(order({.kitchen = "Served"}), {{"toVisitId", v}})), "409 checkClosed");

  auto r = move(a, {{"toVisitId", v}});  // its own visit: a new number, nothing closes
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["checkNo"], 3);
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitStatus", v), "Open");

  // Stays behind on v, so that moving a away does not empty the visit.
  const int64_t b = order({.visit = v, .table = t, .invoice = posted, .checkNo = 2});
  // The target table has no visit, so the move opens one: it takes the guest count, and the check
  // starts again at number 1.
  r = move(a, {{"toDiningTableId", free}, {"guests", 4}, {"toLabel", "Window"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_NE(j["visitId"], v);
  EXPECT_EQ(j["checkNo"], 1);
  EXPECT_EQ(j["diningTableId"], free);
  EXPECT_EQ(j["tableLabel"], "Window");
  const int64_t fresh = j["visitId"].get<int64_t>();
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitGuests", fresh), "4");
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitStatus", v), "Open");  // b is still open there
  // A draft invoice follows its check to the new table. The posted one further down keeps the
  // table it was posted with.
  EXPECT_EQ(col("salesInvoice", "salesInvoiceDiningTableId", draft), std::to_string(free));
  EXPECT_EQ(col("productionBatch", "productionBatchVisitId", b1), std::to_string(fresh));
  EXPECT_EQ(col("productionTicket", "productionTicketDiningTableId", t1), std::to_string(free));
  // The free table is taken by a now, so b is refused there and needs another one.
  EXPECT_EQ(testsupport::statusAndMessage(move(b, {{"toDiningTableId", free}})), "409 tableOccupied");

  // The last open check leaves: its old visit closes; a posted invoice stays.
  const int64_t other2 = table("Move 4");
  r = move(b, {{"toDiningTableId", other2}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(col("diningTableVisit", "diningTableVisitStatus", v), "Closed");
  EXPECT_EQ(col("salesInvoice", "salesInvoiceDiningTableId", posted), std::to_string(t));
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderDiningTableId", b), std::to_string(other2));
}

TEST_F(ChecksHttp, TheUpsertFindsTheOpenCheckOrInsertsANumberedOne) {
  const auto& ctx = inst.ctx();
  const int64_t t = table("Upsert");
  const int64_t v = visit(t);
  const int64_t inv = invoice("Draft", t);
  const int64_t served = order({.visit = v, .table = t, .invoice = inv, .kitchen = "Served", .checkNo = 1});
  // Runs each upsert in a transaction of its own. The col() reads that follow happen outside it,
  // so they depend on its being committed.
  auto upsert = [&](pos::CheckUpsertInput in) {
    return testsupport::inCommittedTx(ctx, inst.db(), [&](db::Tx& tx) { return pos::upsertCheckTx(ctx, tx, in); });
  };
  // Without a visit: a new check number 1, the label cut to 222 bytes.
  std::string label(150, 'a');
  // Each letter takes two bytes in UTF-8, which makes 150 + 150 = 300 bytes. The cut at 222 keeps
  // the 150 plain letters and 36 of these (72 bytes), so no letter is split.
  for (int i = 0; i < 75; ++i) label += "ب";
  auto ref = upsert({.branchId = branch, .tableLabel = label, .fulfillment = "takeaway"});
  EXPECT_TRUE(ref.created);
  EXPECT_EQ(ref.checkNo, 1);
  const std::string stored = col("posActiveOrder", "posActiveOrderTableLabel", ref.id);
  EXPECT_EQ(stored.size(), 222u);
  EXPECT_EQ(stored, core::text::cut_bytes(label, 222));
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderFulfillment", ref.id), "Pickup");
  // Not sent to the kitchen yet, so there is no fired time; the upsert with "Sent" and "Fired"
  // below fills it.
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderFiredAt", ref.id), "<null>");

  // A visit and its invoice find the served check and write over it.
  ref = upsert({.visitId = v, .salesInvoiceId = inv, .kitchenStatus = "Sent", .commercialStatus = "Fired"});
  EXPECT_FALSE(ref.created);
  EXPECT_EQ(ref.id, served);
  EXPECT_EQ(ref.checkNo, 1);
  // Finding the check by its invoice ignores that it was served, and the write takes it back to
  // "Sent".
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderKitchenStatus", served), "Sent");
  EXPECT_NE(col("posActiveOrder", "posActiveOrderFiredAt", served), "<null>");

  // The served order named by id falls back to the visit: its oldest open
  // check without an invoice, numbered now.
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = 'Served' WHERE \"posActiveOrderId\" = ?",
       {served});
  // Has neither invoice nor number: the missing invoice lets the fallback find it, and the missing
  // number is filled in by the upsert.
  const int64_t open = order({.visit = v, .table = t, .kitchen = "Open"});
  ref = upsert({.activeOrderId = served, .visitId = v, .guests = 6, .kitchenStatus = "Sent"});
  EXPECT_EQ(ref.id, open);
  // The served check has number 1 as well. It was inserted directly and never raised the visit's
  // counter, and numbers come from that counter, not from the highest one in use.
  EXPECT_EQ(ref.checkNo, 1);
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderGuests", open), "6");
  EXPECT_EQ(col("posActiveOrder", "posActiveOrderCheckNo", open), "1");
  // Nothing left to find: a new check, the visit's next number.
  ref = upsert({.activeOrderId = served, .visitId = v, .salesInvoiceId = 999999, .kitchenStatus = "Sent"});
  EXPECT_EQ(ref.id, open);  // the open one is still found
  exec("UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = 'Served' WHERE \"posActiveOrderId\" = ?",
       {open});
  // Both checks are served now, so the same call inserts a row and the counter moves from 1 to 2.
  ref = upsert({.activeOrderId = served, .visitId = v, .kitchenStatus = "Sent"});
  EXPECT_TRUE(ref.created);
  EXPECT_EQ(ref.checkNo, 2);
}

// Matching is trimmed and in any case, and blank or unknown words fall back to "Immediate". This
// resolver never refuses, whereas the route that opens a check answers 400 to "Counter".
TEST(CheckFulfilment, StoredWordsForEveryInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Immediate"},      {"  ", "Immediate"},      {"dinein", "DineIn"},     {" PICKUP ", "Pickup"},
      {"TakeAway", "Pickup"}, {"Delivery", "Delivery"}, {"Counter", "Immediate"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(pos::resolveCheckFulfillmentWrite(in), want) << in;
}

// The guests were counted when the table was seated: a check that joins
// the visit with none takes the visit's, one that has its own keeps them.
TEST_F(ChecksHttp, ACheckWithNoGuestsTakesTheSeatedVisits) {
  const struct {
    const char* name;
    int64_t own;
    const char* want;
  } cases[] = {{"no guests of its own", 0, "2"}, {"its own guests", 3, "3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own table and visit: the check moved in by the first case would make the
    // visit refuse the second.
    const int64_t v = visit(table(std::string("Seated ") + c.name));
    exec("UPDATE \"diningTableVisit\" SET \"diningTableVisitGuests\" = 2 WHERE \"diningTableVisitId\" = ?", {v});
    // Starts with no visit and no table, and the move sends no guest count, so the result comes
    // from the check or from the visit.
    const int64_t parked = order({.guests = c.own});
    auto r = move(parked, {{"toVisitId", v}});
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(col("posActiveOrder", "posActiveOrderGuests", parked), c.want);
  }
}

}  // namespace
