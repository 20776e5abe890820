// Ticking a booked line's phases through the router: the phase's materials
// leave the doctor's department warehouse once, in base units, as one
// movement per item pointing at the progress row; refusals leave nothing.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bookings_fixture.hpp"
#include "reception/server/booking_materials.hpp"
#include "stock/inventory_movement.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Seeds a warehouse, a service of three phases and one booked line, then sends ticks and status
// moves and compares the answers with what the tables hold afterwards. SetUp builds the chain that
// an issue of materials follows: the doctor's account names a department, the department names a
// warehouse, and the warehouse holds stock. The helpers onHand and movements read the database
// directly, so an answer of 200 is not taken as proof that stock moved. Two tests race a pair of
// threads for one phase, and another calls the consuming function inside a transaction of its own.
class PhaseTicks : public testsupport::BookingsHttp {
 protected:
  void SetUp() override {
    BookingsHttp::SetUp();
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test runs on
    // half a seed.
    ASSERT_EQ(get("/api/v1/warehouses").status, 200);
    // What a booking write ensures before its transaction.
    stock::ensureInventoryMovementSchema(inst.ctx(), inst.db());
    warehouse = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Clinic store') RETURNING \"warehouseId\"");
    // The tick request names no warehouse. It is found through this link and the account's
    // department set next; a doctor without them gets warehouseRequired.
    exec("UPDATE \"department\" SET \"departmentDefaultWarehouseId\" = ? WHERE \"departmentId\" = ?",
         {warehouse, dept[0]});
    exec("UPDATE \"account\" SET \"accountDepartmentId\" = ? WHERE \"accountId\" = ?", {dept[0], doctor});
    // A pack of 10 base units.
    pack =
        id("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\") "
           "VALUES (?, ?, 10) RETURNING \"itemUnitId\"",
           {item, box});
    // 100 base units each, the starting figure behind the expected sums below.
    stockOf(item, 100);
    stockOf(item2, 100);
    laser = phasedService("LZ", {50, 50, 50});
    // Ordered by id, so that phase[i] is the same phase as phases[i] in a reply.
    for (auto r = inst.db()->query(inst.ctx(),
                                   "SELECT \"servicePhaseId\" FROM \"servicePhase\" WHERE \"serviceId\" = ? "
                                   "ORDER BY \"servicePhaseId\"",
                                   {laser});
         r.next();)
      phase.push_back(r.get_int64(0));
    // Phase 0 alone has a material: 2 packs of 10, so issuing it takes 20 base units. Phases 1 and
    // 2 start with none.
    material(phase[0], item, pack, 2);
    bookingID = booking({.status = "Waiting"});
    lineID = line({.booking = bookingID, .service = laser, .primary = true});
  }
  // Adds a row and does not replace one: a second call for the same item raises what onHand sums.
  void stockOf(int64_t itemID, double qty) {
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", \"itemWarehouseQuantity\") "
        "VALUES (?, ?, ?)",
        {itemID, warehouse, qty});
  }
  void material(int64_t phaseID, int64_t itemID, int64_t unitID, double qty) {
    id("INSERT INTO \"servicePhaseMaterial\" (\"servicePhaseId\", \"servicePhaseMaterialItemId\", "
       "\"servicePhaseMaterialItemUnitId\", \"servicePhaseMaterialQty\") VALUES (?, ?, ?, ?) RETURNING \"servicePhaseMaterialId\"",
       {phaseID, itemID, unitID, qty});
  }
  // A line of 0 stands for the fixture's own lineID. The inner braces make "phases" an array
  // holding one object, so a call ticks or unticks a single phase.
  testsupport::Reply tick(int64_t phaseID, bool done, int64_t line = 0) {
    return send("PUT", "/api/v1/reception-booking-lines/" + std::to_string(line ? line : lineID) + "/phase-progress",
                json{{"phases", {{{"servicePhaseId", phaseID}, {"isCompleted", done}}}}});
  }
  // Call it for items that went through stockOf: SUM over no rows is NULL, which is no number to
  // parse.
  double onHand(int64_t itemID) {
    return std::stod(
        text("SELECT CAST(SUM(\"itemWarehouseQuantity\") AS VARCHAR(40)) FROM \"itemWarehouse\" "
             "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
             {itemID, warehouse}));
  }
  // Counts across all bookings and lines, so the looping tests compare it with a running total,
  // not with 1.
  int64_t movements() {
    return count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = 'BookingServicePhase'");
  }
  // The index is the position in the reply, not a phase id.
  json phaseOf(const testsupport::Reply& r, size_t i) { return r.json()["item"]["phases"][i]; }

  int64_t warehouse = 0, pack = 0, laser = 0, bookingID = 0, lineID = 0;
  std::vector<int64_t> phase;
};

TEST_F(PhaseTicks, ATickIssuesTheMaterialsOnceInBaseUnits) {
  auto r = tick(phase[0], true);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_TRUE(phaseOf(r, 0)["isCompleted"]);
  EXPECT_TRUE(phaseOf(r, 0)["materialsConsumed"]);
  EXPECT_EQ(phaseOf(r, 0)["completedBookingId"], bookingID);
  EXPECT_TRUE(phaseOf(r, 0).contains("completedAt"));
  EXPECT_FALSE(r.json()["item"]["phasesComplete"]);
  EXPECT_EQ(r.json()["item"]["phasesCompletedCount"], 1);
  // 100 - 2 packs * 10 = 80. Taking the quantity without its unit would leave 98.
  EXPECT_DOUBLE_EQ(onHand(item), 80);
  // Fatal on purpose: the queries below read the movement table without a WHERE and need exactly
  // one row there.
  ASSERT_EQ(movements(), 1);
  // The helper count returns the first integer of a query; here that is an id, not a number of
  // rows.
  const int64_t row = count(
      "SELECT \"bookingServicePhaseProgressId\" FROM \"bookingServicePhaseProgress\" "
      "WHERE \"bookingServicePhaseProgressBookingLineId\" = ? "
      "AND \"bookingServicePhaseProgressServicePhaseId\" = ?",
      {lineID, phase[0]});
  EXPECT_EQ(text("SELECT \"inventoryMovementNotes\" FROM \"inventoryMovement\""),
            "line=" + std::to_string(lineID) + " phase=" + std::to_string(phase[0]));
  EXPECT_EQ(count("SELECT \"inventoryMovementSourceId\" FROM \"inventoryMovement\""), row);
  // Compared as text, so the scale of six decimals is checked along with the amount.
  EXPECT_EQ(text("SELECT CAST(\"inventoryMovementQtyBase\" AS VARCHAR(40)) FROM \"inventoryMovement\""), "20.000000");

  // Unticked, the phase keeps its consumed flag; ticked again, nothing leaves.
  r = tick(phase[0], false);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_FALSE(phaseOf(r, 0)["isCompleted"]);
  EXPECT_TRUE(phaseOf(r, 0)["materialsConsumed"]);
  // After an untick the key is left out of the reply, not sent as null.
  EXPECT_FALSE(phaseOf(r, 0).contains("completedAt"));
  ASSERT_EQ(tick(phase[0], true).status, 200);
  EXPECT_DOUBLE_EQ(onHand(item), 80);
  EXPECT_EQ(movements(), 1);

  // The last two phases (no materials) complete the line.
  ASSERT_EQ(tick(phase[1], true).status, 200);
  r = tick(phase[2], true);
  EXPECT_TRUE(r.json()["item"]["phasesComplete"]);
  r = tick(phase[2], false);
  EXPECT_FALSE(r.json()["item"]["phasesComplete"]);
}

// Phase 1 gets a material that is in stock ahead of one that is short. An issue stopped halfway
// would show as item2 below 100.
TEST_F(PhaseTicks, RefusalsLeaveNoStockAndNoTick) {
  // One of three materials short: none leaves.
  material(phase[1], item2, unit2, 1);
  material(phase[1], item, unit, 600);  // 1200 base units, 100 on hand
  const int64_t other = phasedService("OT", {10});
  const int64_t otherPhase = count("SELECT \"servicePhaseId\" FROM \"servicePhase\" WHERE \"serviceId\" = ?", {other});
  // One pack is 10 of the 100 on hand, so stock cannot be what refuses this phase; it belongs to
  // another service than the line.
  material(otherPhase, item, pack, 1);
  // This account is given no department here, which leaves the line below without a warehouse.
  const int64_t stranger = party("Dr Without Store", 0);
  const int64_t strangerLine = line({.booking = bookingID, .service = laser, .doctor = stranger, .sortOrder = 2});
  const std::string path = "/api/v1/reception-booking-lines/" + std::to_string(lineID) + "/phase-progress";
  // The request is wrapped in a function so that it is sent inside the loop, where a mismatch is
  // reported with the case's name.
  struct Case {
    const char* name;
    std::function<testsupport::Reply()> call;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one material short", [&] { return tick(phase[1], true); }, "400 insufficientStock"},
      {"a phase of another service", [&] { return tick(otherPhase, true); }, "400 invalidPhase"},
      {"no warehouse for the line's doctor", [&] { return tick(phase[0], true, strangerLine); },
       "400 warehouseRequired"},
      {"not a body", [&] { return call("PUT", path, "[1]"); }, "400 invalidBody"},
      {"a text line id", [&] { return call("PUT", "/api/v1/reception-booking-lines/x/phase-progress", "{}"); },
       "400 invalidId"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.call()), c.want) << c.name;
  // Checked once after the whole loop: the totals hold only if none of the refused calls took
  // stock.
  EXPECT_DOUBLE_EQ(onHand(item), 100);
  EXPECT_DOUBLE_EQ(onHand(item2), 100);
  EXPECT_EQ(movements(), 0);
  // Counts ticked rows, not rows: a progress row may exist with its phase still open.
  EXPECT_EQ(
      count(
          "SELECT COUNT(*) FROM \"bookingServicePhaseProgress\" WHERE \"bookingServicePhaseProgressIsCompleted\" IS TRUE"),
      0);

  // A phase without materials needs no warehouse.
  EXPECT_EQ(tick(phase[2], true, strangerLine).status, 200);
  // An empty list changes nothing but answers the line.
  auto r = send("PUT", path, json{{"phases", json::array()}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["phases"].size(), 3u);

  // A NoShow booking refuses ticks; its phases still read.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingStatus\" = 'NoShow' WHERE \"receptionBookingId\" = ?",
       {bookingID});
  // Phase 0 has its warehouse and enough stock, so the status is the one thing left to refuse it.
  EXPECT_EQ(refusal(tick(phase[0], true)), "400 invalidStatus");
  EXPECT_EQ(get(path).status, 200);
  EXPECT_EQ(movements(), 0);
}

TEST_F(PhaseTicks, ABookingBecomingDoneIssuesItsCompletedUnconsumedPhases) {
  // A phase completed before its materials were issued (an older row).
  id("INSERT INTO \"bookingServicePhaseProgress\" (\"bookingServicePhaseProgressBookingLineId\", "
     "\"bookingServicePhaseProgressServicePhaseId\", \"bookingServicePhaseProgressIsCompleted\") VALUES (?, ?, TRUE) "
     "RETURNING \"bookingServicePhaseProgressId\"",
     {lineID, phase[0]});
  // The consuming function works in the caller's transaction; its movement and stock change last
  // only through the commit here.
  const auto move = [&](const char* from, const char* to) {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::with_lock_timeout(5));
    reception::maybeConsumeBeforeBookingMarkedDone(inst.ctx(), tx, bookingID, 1, from, to);
    tx.commit();
  };
  // Status names are compared trimmed and without case, so this is Done to Done and no move at
  // all.
  move("Done", " done ");
  EXPECT_EQ(movements(), 0);
  move("Waiting", "InExam");
  EXPECT_EQ(movements(), 0);
  move("Waiting", "Done");
  EXPECT_EQ(movements(), 1);
  EXPECT_DOUBLE_EQ(onHand(item), 80);
  move("", "Done");  // consumed now: nothing more
  EXPECT_EQ(movements(), 1);
  // An empty old status counts as not yet Done, while DONE in capitals already is.
  EXPECT_TRUE(reception::shouldTriggerDoneCatchUp("", "Done"));
  EXPECT_FALSE(reception::shouldTriggerDoneCatchUp("DONE", "Done"));
}

TEST_F(PhaseTicks, TwoMovesToDoneAtOnceIssueOnce) {
  // 20 rounds * 20 units = 400, so with 1000 on hand no round can fail for lack of stock.
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 1000 WHERE \"itemWarehouseItemId\" = ?", {item});
  // One race may happen to run in sequence; repeating it gives the two requests more chances to
  // overlap.
  for (int round = 0; round < 20; ++round) {
    const int64_t b = booking({.status = "Waiting", .queueNo = round + 1});
    const int64_t l = line({.booking = b, .service = laser, .primary = true});
    id("INSERT INTO \"bookingServicePhaseProgress\" (\"bookingServicePhaseProgressBookingLineId\", "
       "\"bookingServicePhaseProgressServicePhaseId\", \"bookingServicePhaseProgressIsCompleted\") VALUES (?, ?, TRUE) "
       "RETURNING \"bookingServicePhaseProgressId\"",
       {l, phase[0]});
    // Sized before the threads start: each writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<int> statuses(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        statuses[i] =
            send("POST", "/api/v1/reception-bookings/" + std::to_string(b) + "/status", json{{"status", "Done"}}).status;
      });
    for (auto& t : threads) t.join();
    // The request that comes second is not refused; it succeeds without issuing again.
    EXPECT_EQ(statuses, (std::vector<int>{200, 200})) << round;
    EXPECT_EQ(movements(), round + 1) << round;
  }
  EXPECT_DOUBLE_EQ(onHand(item), 1000 - 20 * 20);
  // A material that cannot leave keeps the booking where it was.
  const int64_t b = booking({.status = "Waiting", .queueNo = 99});
  const int64_t l = line({.booking = b, .service = laser, .primary = true});
  exec(
      "INSERT INTO \"bookingServicePhaseProgress\" (\"bookingServicePhaseProgressBookingLineId\", "
      "\"bookingServicePhaseProgressServicePhaseId\", \"bookingServicePhaseProgressIsCompleted\") VALUES (?, ?, TRUE)",
      {l, phase[0]});
  // 1 unit against the 20 needed. The refusal must also hold back the status, so the booking still
  // reads Waiting.
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 1 WHERE \"itemWarehouseItemId\" = ?", {item});
  EXPECT_EQ(refusal(
                send("POST", "/api/v1/reception-bookings/" + std::to_string(b) + "/status", json{{"status", "Done"}})),
            "400 insufficientStock");
  EXPECT_EQ(text("SELECT \"receptionBookingStatus\" FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ?", {b}),
            "Waiting");
}

TEST_F(PhaseTicks, TwoTicksOfOnePhaseAtOnceIssueOnce) {
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 1000 WHERE \"itemWarehouseItemId\" = ?", {item});
  for (int round = 0; round < 20; ++round) {
    // A new line each round, with no progress row written by the test, so both ticks may find none
    // and have to agree on one.
    const int64_t l = line({.booking = bookingID, .service = laser, .sortOrder = 10 + round});
    std::vector<int> statuses(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { statuses[i] = tick(phase[0], true, l).status; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200})) << round;
    EXPECT_EQ(movements(), round + 1) << round;
  }
  // 1000 - 400 = 600; a single double issue in the 20 rounds would leave 580.
  EXPECT_DOUBLE_EQ(onHand(item), 1000 - 20 * 20);
}

}  // namespace
