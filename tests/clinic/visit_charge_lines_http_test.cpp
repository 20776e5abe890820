// A visit episode's charge lines through the real router: the money of a
// hand-made line, the refusals, removing only hand-made lines not yet
// invoiced, and one episode per booking whatever the callers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "clinic/visit_charges.hpp"
#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Posts charge lines to a visit episode and checks amounts, totals, refusals and removals, then
// has two callers at once work on the same booking. Each test starts with a fresh episode from
// SetUp, and add() posts to it. Rows that the route would not produce itself, such as an invoiced
// line or one from an admission, are written by SQL. The concurrent tests count rows as well as
// comparing replies, because two equal answers alone would not rule out a duplicate.
class ChargeLines : public ClinicHttp {
 protected:
  void SetUp() override {
    ClinicHttp::SetUp();
    episode = openEpisode();
  }
  // Sets the two kinds only where the key is absent, so a test can send its own. The reply is
  // returned unchecked, which leaves the status to the caller.
  Reply add(json body) {
    if (!body.contains("lineKind")) body["lineKind"] = "ManualCharge";
    if (!body.contains("sourceKind")) body["sourceKind"] = "ManualSupply";
    return send("POST", path("visit-episodes", episode, "/charge-lines"), body);
  }
  int64_t episode = 0;
};

TEST_F(ChargeLines, TheMoneyOfAHandMadeLine) {
  struct Case {
    const char* name;
    json body;
    double qty, amount, discountAmount, discountPercent;
  } cases[] = {
      {"qty 0 at 12.5", {{"qty", 0}, {"unitPrice", 12.5}}, 1, 12.5, 0, 0},
      {"3 x 20 with 10 %", {{"qty", 3}, {"unitPrice", 20}, {"discountPercent", 10}}, 3, 54, 6, 10},
      {"3 x 20 less 15", {{"qty", 3}, {"unitPrice", 20}, {"discountAmount", 15}}, 3, 45, 15, 25},
      {"a discount beyond the gross", {{"qty", 3}, {"unitPrice", 20}, {"discountAmount", 100}}, 3, 0, 60, 100},
      {"a hand-set total", {{"qty", 2}, {"unitPrice", 40}, {"amount", 50}}, 2, 50, 0, 0},
      {"a negative total is ignored", {{"qty", 2}, {"unitPrice", 40}, {"amount", -5}}, 2, 80, 0, 0},
      {"a discount wins over the total",
       {{"qty", 2}, {"unitPrice", 40}, {"amount", 50}, {"discountPercent", 10}},
       2,
       72,
       8,
       10},
      {"a credit line", {{"qty", 1}, {"unitPrice", -30}}, 1, -30, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = add(c.body);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    const json item = r.json()["item"];
    // The default -1 is not an expected value in any row, so a missing field fails here instead of
    // passing as 0.
    EXPECT_DOUBLE_EQ(item.value("qty", -1.0), c.qty) << c.name;
    EXPECT_DOUBLE_EQ(item.value("amount", -1.0), c.amount) << c.name;
    EXPECT_DOUBLE_EQ(item.value("discountAmount", -1.0), c.discountAmount) << c.name;
    EXPECT_DOUBLE_EQ(item.value("discountPercent", -1.0), c.discountPercent) << c.name;
    EXPECT_EQ(item.value("status", ""), "Approved") << c.name;
  }
  // " approved " counts; "Pending" does not.
  auto approved = add({{"unitPrice", 7}, {"status", " approved "}});
  // The sum is 290.5. The credit line lowers it by 30, and the status counts despite its blanks
  // and lower case.
  EXPECT_DOUBLE_EQ(approved.json().value("visitUninvoicedTotal", 0.0), 12.5 + 54 + 45 + 0 + 50 + 80 + 72 - 30 + 7);
  auto pending = add({{"unitPrice", 1000}, {"status", "Pending"}});
  EXPECT_DOUBLE_EQ(pending.json().value("visitUninvoicedTotal", 0.0), 12.5 + 54 + 45 + 0 + 50 + 80 + 72 - 30 + 7);
  // Eight lines from the table, one approved and one pending: the pending line is listed even
  // though the total leaves it out.
  EXPECT_EQ(get(path("visit-episodes", episode, "/charge-lines")).json()["items"].size(), 10u);
}

TEST_F(ChargeLines, RefusalsAndRemovals) {
  ASSERT_EQ(get("/api/v1/items").status, 200);
  // The pharmacy flag is what separates this item from the bolt below: a manual supply that refers
  // to an item without it is refused.
  const int64_t drug =
      id("INSERT INTO \"item\" (\"itemTxt\", \"itemShowPharmacyDetails\") VALUES ('Drug', TRUE) "
         "RETURNING \"itemId\"");
  const int64_t bolt = id("INSERT INTO \"item\" (\"itemTxt\") VALUES ('Bolt') RETURNING \"itemId\"");
  const int64_t mine = add({{"unitPrice", 5}}).json()["item"].value("id", int64_t{0});
  const int64_t billed = add({{"unitPrice", 6}}).json()["item"].value("id", int64_t{0});
  // Setting the status is enough to lock the line; the test creates no invoice for it.
  exec("UPDATE \"visitChargeLine\" SET \"visitChargeLineStatus\" = 'Invoiced' WHERE \"visitChargeLineId\" = ?",
       {billed});
  // Approved and not invoiced, so its source kind is the one thing left that can stop the
  // deletion.
  const int64_t system =
      id("INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
         "\"visitChargeLineAmount\", \"visitChargeLineStatus\") VALUES (?, 'Admission', 9, 'Approved') "
         "RETURNING \"visitChargeLineId\"",
         {episode});
  const std::string lines = path("visit-episodes", episode, "/charge-lines");
  auto del = [&](int64_t line) { return lines + "/" + std::to_string(line) + "/delete"; };
  // A blank line kind counts as missing, and 223 characters are too many for the line kind and for
  // the status. "item" and "Item" are both treated as an item line, which needs first an item and
  // then a warehouse.
  expectRefusals({
      {"no line kind", "POST", lines, json{{"lineKind", " "}}.dump(), "400 lineKindRequired"},
      {"a line kind too long", "POST", lines, json{{"lineKind", std::string(223, 'k')}}.dump(), "400 invalidLineKind"},
      {"a status too long", "POST", lines, json{{"lineKind", "X"}, {"status", std::string(223, 's')}}.dump(),
       "400 invalidStatus"},
      {"an item line without item", "POST", lines, json{{"lineKind", "item"}}.dump(), "400 itemRequired"},
      {"an item line without warehouse", "POST", lines, json{{"lineKind", "Item"}, {"refId", drug}}.dump(),
       "400 warehouseRequired"},
      {"a supply that is no drug", "POST", lines,
       json{{"lineKind", "ManualCharge"}, {"sourceKind", "ManualSupply"}, {"refId", bolt}}.dump(),
       "400 pharmacyItemRequired"},
      {"an unknown episode", "POST", path("visit-episodes", 777777, "/charge-lines"), json{{"lineKind", "X"}}.dump(),
       "404 notFound"},
      {"replacing an invoiced line", "POST", lines, json{{"lineKind", "X"}, {"replaceLineId", billed}}.dump(),
       "400 alreadyInvoiced"},
      {"deleting an invoiced line", "POST", del(billed), "", "400 alreadyInvoiced"},
      {"deleting a system line", "POST", del(system), "", "400 cannotDeleteSystemCharge"},
      {"deleting an unknown line", "POST", del(999999), "", "404 notFound"},
      {"a bad line id", "POST", lines + "/x/delete", "", "400 invalidId"},
      {"a body that is no object", "POST", lines, "[1]", "400 invalidBody"},
  });
  // The own, the invoiced and the system line are left, so no refused request stored or removed
  // anything. IS DISTINCT FROM TRUE also counts rows whose flag is NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ? AND "
                  "\"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
                  {episode}),
            3);
  // A drug supply passes; replacing the own line removes it in the same write.
  auto replaced = add({{"refId", drug}, {"unitPrice", 8}, {"replaceLineId", mine}});
  ASSERT_EQ(replaced.status, 200) << replaced.res.body;
  // The replaced line stays in the table and is only flagged as deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineId\" = ? AND "
                  "\"visitChargeLineIsDeleted\" IS TRUE",
                  {mine}),
            1);
  const int64_t fresh = replaced.json()["item"].value("id", int64_t{0});
  auto gone = call("POST", del(fresh));
  ASSERT_EQ(gone.status, 200) << gone.res.body;
  // With the new line gone, the invoiced and the system line remain, and the delete reply already
  // carries that shorter list.
  EXPECT_EQ(gone.json()["items"].size(), 2u);
  auto ep = get(path("visit-episodes", episode));
  ASSERT_EQ(ep.status, 200) << ep.res.body;
  EXPECT_EQ(ep.json()["item"].value("patientTxt", ""), "Ali Hassan");
  EXPECT_EQ(ep.json()["chargeLines"].size(), 2u);
  EXPECT_EQ(refusal(get(path("visit-episodes", 888888))), "404 notFound");
  // An unknown episode is a 404 on its own route, but its list of charge lines is simply empty.
  EXPECT_TRUE(get(path("visit-episodes", 888888, "/charge-lines")).json()["items"].empty());
}

TEST_F(ChargeLines, OneEpisodePerBooking) {
  const int64_t first = openStay(room({.number = "E1"}), patient);
  const std::string p = path("reception-bookings", first, "/ensure-visit-episode");
  const int64_t a = call("POST", p).json().value("visitEpisodeId", int64_t{0});
  // Rules out 0, the default for a missing id, before the repeated call is compared with this one.
  EXPECT_GT(a, 0);
  EXPECT_EQ(call("POST", p).json().value("visitEpisodeId", int64_t{0}), a);
  EXPECT_EQ(refusal(call("POST", path("reception-bookings", 999999, "/ensure-visit-episode"))), "404 notFound");
  // Each round needs a new booking, because the two calls compete only while it has no episode
  // yet. The room is new as well.
  for (int i = 0; i < 20; ++i) {
    const int64_t b = openStay(room({.number = "E2-" + std::to_string(i)}), patient2);
    const std::string target = path("reception-bookings", b, "/ensure-visit-episode");
    int64_t x = 0, y = 0;
    std::thread t1([&] { x = call("POST", target).json().value("visitEpisodeId", int64_t{0}); });
    std::thread t2([&] { y = call("POST", target).json().value("visitEpisodeId", int64_t{0}); });
    // Both threads write to locals captured by reference, so they must be joined before x and y
    // are read.
    t1.join();
    t2.join();
    // Without this check two failed calls would both leave 0 and pass as equal.
    EXPECT_GT(x, 0) << i;
    EXPECT_EQ(x, y) << i;
    // Counting the rows catches a second episode that the equal ids in the replies would not show.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitEpisode\" WHERE \"visitEpisodeReceptionBookingId\" = ?", {b}), 1) << i;
  }
}

}  // namespace
}  // namespace qorvan::testsupport

namespace qorvan::testsupport {
namespace {

// A booking's open-ended stay billed through its episode once checked out:
// each synchronisation replaces the approved room charge, so two of them,
// one after the other or at once, leave one.
TEST_F(ChargeLines, AStayBecomesOneRoomCharge) {
  billing();
  const int64_t r = room({.number = "S1"});
  const int64_t b = openStay(r, patient);
  // Two nights at 40 make the 80 that the room charge has to carry later on. The check-out time is
  // not set yet.
  exec(
      "UPDATE \"receptionBooking\" SET \"receptionBookingSalesInvoiceId\" = 999, \"receptionBookingStayOccupancyMode\" = "
      "'Open', \"receptionBookingStayNights\" = 2, \"receptionBookingStayUnitPrice\" = 40, "
      "\"receptionBookingStayAmount\" = 80 WHERE \"receptionBookingId\" = ?",
      {b});
  // Calls the function directly instead of going through a route. The two threads below run this
  // same lambda on the same booking.
  const auto sync = [&] { clinic::upsertReceptionVisitCharges(inst.ctx(), inst.db(), b, 0, 0); };
  // The source kind is part of the filter because an id by itself could also belong to a line from
  // another source.
  const auto charges = [&](const char* status) {
    return count(
        "SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineSourceKind\" = 'ReceptionBooking' AND "
        "\"visitChargeLineSourceId\" = ? AND \"visitChargeLineStatus\" = ?",
        {b, std::string(status)});
  };
  sync();
  // The stay's amount is already stored, so it is the missing check-out that holds the charge
  // back.
  EXPECT_EQ(charges("Approved"), 0) << "no check-out yet";
  exec(
      "UPDATE \"receptionBooking\" SET \"receptionBookingStayCheckOut\" = CURRENT_TIMESTAMP WHERE "
      "\"receptionBookingId\" = ?",
      {b});
  sync();
  sync();
  EXPECT_EQ(charges("Approved"), 1);
  // The second run cancels the first run's charge and writes a new one instead of changing the row
  // in place.
  EXPECT_EQ(charges("Cancelled"), 1);
  EXPECT_DOUBLE_EQ(money("SELECT \"visitChargeLineAmount\" FROM \"visitChargeLine\" WHERE \"visitChargeLineSourceId\" = ? "
                         "AND \"visitChargeLineStatus\" = 'Approved'",
                         {b}),
                   80);
  // The threads start from an existing approved charge, which both try to replace. Cancelled rows
  // are not counted here, since they can add up over the rounds; a second approved one would bill
  // the stay twice.
  for (int i = 0; i < 10; ++i) {
    std::thread t1(sync), t2(sync);
    t1.join();
    t2.join();
    EXPECT_EQ(charges("Approved"), 1) << i;
  }
  // The synchronisations, concurrent ones included, must have shared a single episode.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitEpisode\" WHERE \"visitEpisodeReceptionBookingId\" = ?", {b}), 1);
}

}  // namespace
}  // namespace qorvan::testsupport
