// The floor board through its route: each table's derived state from its
// visit, checks, kitchen tasks and next reservation, the floors' order,
// the totals, and a fixed number of statements whatever the tables.
#include <gtest/gtest.h>

#include <map>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "floor_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class FloorBoardHttp : public testsupport::FloorHttp {
 protected:
  json board(const std::string& query = "") {
    auto r = as(waiter, "GET", "/dining-floor-board" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  // Cards are keyed by table name across all floors, so the names in a test must differ or a later
  // card replaces an earlier one.
  static std::map<std::string, json> cardsByTxt(const json& b) {
    std::map<std::string, json> out;
    for (const auto& f : b["floors"]) {
      for (const auto& t : f["tables"]) out[t["txt"].get<std::string>()] = t;
    }
    return out;
  }
};

TEST_F(FloorBoardHttp, EachTableShowsTheStateItsVisitChecksKitchenAndReservationGive) {
  const int64_t blocked = tableRow({.name = "Blocked", .active = false});
  // The open visit is there to show that an inactive table reads as Blocked even so.
  visitRow(blocked, std::nullopt);
  // Minutes are cut to whole ones and reservations up to 60 minutes ahead count as soon: 61 min 30
  // s reads 61 and stays Free, while 60 min 30 s reads 60 and is ReservedSoon. The extra 30
  // seconds absorb the time until the board is read.
  reservationRow(plainTable("Free"), 61 * 60 + 30);
  reservationRow(plainTable("Soon"), 60 * 60 + 30);
  reservationRow(plainTable("Now"), -120);
  openVisit(plainTable("Occupied"), 3);
  checkRow(openVisit(plainTable("Served")), "Served");
  const int64_t awaiting = openVisit(plainTable("Awaiting"));
  // The kitchen has a ready task here too, so the expected state shows that awaiting payment ranks
  // above it.
  taskRow(awaiting, checkRow(awaiting, "Sent", "DineIn", true), "Ready");
  const int64_t ready = openVisit(plainTable("Ready"), 4);
  const int64_t invoice =
      id("INSERT INTO \"salesInvoice\" (\"salesInvoiceStatus\", \"salesInvoiceNetTotal\") "
         "VALUES ('Draft', 12.5) RETURNING \"salesInvoiceId\"");
  // The fulfilment is compared without case or outer blanks, so " dinein " still counts as
  // dine-in.
  const int64_t order = checkRow(ready, "Sent", " dinein ", false, invoice);
  taskRow(ready, order, "Ready");
  taskRow(ready, order, "Sent", true);
  // A served task adds to none of the kitchen numbers; the ready and the sent one account for one
  // each.
  taskRow(ready, order, "Served");
  checkRow(openVisit(plainTable("Takeaway")), "Sent", "Takeaway");

  const json b = board();
  EXPECT_EQ(b["branchId"], branch);
  EXPECT_EQ(b["serverAt"].get<std::string>().size(), 19u);
  auto cards = cardsByTxt(b);
  struct Case {
    const char* txt;
    const char* state;
    int64_t openChecks, totalChecks;
  } cases[] = {
      {"Blocked", "Blocked", 0, 0},      {"Free", "Free", 0, 0},          {"Soon", "ReservedSoon", 0, 0},
      {"Now", "ReservedNow", 0, 0},      {"Occupied", "Occupied", 0, 0},  {"Served", "Occupied", 0, 1},
      {"Awaiting", "AwaitingPay", 1, 1}, {"Ready", "KitchenReady", 1, 1}, {"Takeaway", "Occupied", 0, 0},
  };
  for (const auto& c : cases) {
    const json& t = cards[c.txt];
    EXPECT_EQ(t["state"], c.state) << c.txt;
    EXPECT_EQ(t["openChecks"], c.openChecks) << c.txt;
    EXPECT_EQ(t["totalChecks"], c.totalChecks) << c.txt;
  }
  EXPECT_EQ(cards["Free"]["nextReservation"]["minutesUntil"], 61);
  EXPECT_EQ(cards["Soon"]["nextReservation"]["minutesUntil"], 60);
  EXPECT_EQ(cards["Now"]["nextReservation"]["isCurrent"], true);
  EXPECT_EQ(cards["Now"]["nextReservation"]["minutesUntil"], 0);
  // An occupied table without dine-in checks gives null, while a free table gives an empty array.
  EXPECT_EQ(cards["Occupied"]["checks"], nullptr);
  EXPECT_EQ(cards["Occupied"]["guests"], 3);
  EXPECT_EQ(cards["Free"]["checks"], json::array());
  EXPECT_EQ(cards["Free"]["visitId"], nullptr);
  EXPECT_EQ(cards["Served"]["netTotal"], 0.0);
  EXPECT_EQ(cards["Takeaway"]["checks"], nullptr);
  EXPECT_EQ(cards["Ready"]["netTotal"], 12.5);
  EXPECT_EQ(cards["Ready"]["checks"][0]["netTotal"], 12.5);
  EXPECT_EQ(cards["Ready"]["kitchen"]["readyTasks"], 1);
  EXPECT_EQ(cards["Ready"]["kitchen"]["openTasks"], 1);
  EXPECT_EQ(cards["Ready"]["kitchen"]["overdueTasks"], 1);
  EXPECT_EQ(cards["Ready"]["kitchen"]["oldestMinutes"], 10);
  EXPECT_EQ(cards["Awaiting"]["awaitingPay"], true);
  EXPECT_EQ(cards["Free"]["kitchen"]["oldestSentAt"], "");

  const json& s = b["summary"];
  EXPECT_EQ(s["tables"], 9);
  EXPECT_EQ(s["free"], 1);
  EXPECT_EQ(s["reserved"], 2);
  EXPECT_EQ(s["blocked"], 1);
  // Every seated state counts as occupied, including AwaitingPay and KitchenReady, so 1 free, 2
  // reserved, 1 blocked and 5 occupied make 9.
  EXPECT_EQ(s["occupied"], 5);
  EXPECT_EQ(s["openChecks"], 2);
  EXPECT_EQ(s["overdueTasks"], 1);
  EXPECT_EQ(s["openNetTotal"], 12.5);
  // In the order Occupied, Served, Awaiting, Ready and Takeaway; the blocked table's visit adds
  // nothing.
  EXPECT_EQ(s["guests"], 3 + 2 + 2 + 4 + 2);
}

TEST_F(FloorBoardHttp, FloorsComeBySortOrderThenIdAndTablesWithoutOneShareFloorZero) {
  // Floors 9 and 4 tie on order 1 and are inserted with the higher id first, so insertion order
  // cannot pass for id order.
  for (auto [floorID, sort] : {std::pair{7, 2}, std::pair{9, 1}, std::pair{4, 1}}) {
    exec(
        "INSERT INTO \"diningFloor\" (\"diningFloorId\", \"diningFloorTxt\", \"diningFloorBranchId\", "
        "\"diningFloorSortOrder\") VALUES (?, ?, ?, ?)",
        {floorID, "Floor " + std::to_string(floorID), branch, sort});
  }
  exec(
      "INSERT INTO \"diningFloor\" (\"diningFloorId\", \"diningFloorTxt\", \"diningFloorSortOrder\", "
      "\"diningFloorIsDeleted\") VALUES (11, 'Gone', 0, TRUE)");
  tableRow({.name = "On 7", .floorRef = 7});
  tableRow({.name = "On 9", .floorRef = 9});
  tableRow({.name = "On 4", .floorRef = 4});
  // Both tables have only a text for their floor and fall into group 0, which takes its name from
  // the table that sorts first, "Hall A".
  tableRow({.name = "Hall B", .sortOrder = 5, .legacyFloor = "Hall B"});
  tableRow({.name = "Hall A", .sortOrder = 1, .legacyFloor = "Hall A"});
  tableRow({.name = "Old", .floorRef = 11, .legacyFloor = "Old hall"});
  tableRow({.name = "Elsewhere", .branch = otherBranch});

  const json b = board();
  std::vector<int64_t> ids;
  for (const auto& f : b["floors"]) ids.push_back(f["id"]);
  // Floors 0 and 11 tie on order 0, then 4 and 9 on 1, and 7 follows with 2.
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 11, 4, 9, 7}));
  EXPECT_EQ(b["floors"][0]["txt"], "Hall A");
  EXPECT_EQ(b["floors"][0]["tables"][0]["txt"], "Hall A");
  EXPECT_EQ(b["floors"][0]["tables"][1]["txt"], "Hall B");
  // The deleted floor's name "Gone" is not shown; the group uses the table's own text.
  EXPECT_EQ(b["floors"][1]["txt"], "Old hall");
  EXPECT_EQ(b["floors"][1]["sortOrder"], 0);
  EXPECT_EQ(b["floors"][2]["txt"], "Floor 4");
  EXPECT_EQ(b["floors"][2]["sortOrder"], 1);
  EXPECT_EQ(b["floors"][2]["tables"][0]["floorId"], 4);
  EXPECT_EQ(b["summary"]["tables"], 6);

  const json one = board("?floorId=9");
  ASSERT_EQ(one["floors"].size(), 1u);
  EXPECT_EQ(one["floors"][0]["tables"][0]["txt"], "On 9");
  const json none = board("?search=nothing-like-this");
  EXPECT_EQ(none["floors"], json::array());
  // An empty board still carries every total as 0 instead of leaving the keys out.
  for (const char* key : {"tables", "free", "occupied", "reserved", "blocked", "guests", "openChecks", "overdueTasks"}) {
    EXPECT_EQ(none["summary"][key], 0) << key;
  }
  EXPECT_EQ(none["summary"]["openNetTotal"], 0.0);
}

// The board reads in a fixed number of statements, and a steady request
// runs no schema work.
TEST_F(FloorBoardHttp, StatementsDoNotGrowWithTheTablesAndASteadyRequestRunsNoDDL) {
  // Each step adds two tables, one seated and one booked; the starting number keeps names from
  // repeating between calls.
  const auto seatTables = [&](int from, int n) {
    for (int i = from; i < from + n; ++i) {
      const int64_t v = openVisit(plainTable("Table " + std::to_string(i)));
      taskRow(v, checkRow(v, "Sent"), "Preparing");
      reservationRow(plainTable("Booked " + std::to_string(i)), 3600 * 3);
    }
  };
  // The first read is a warm-up outside the count, so only the second one is measured.
  const auto statements = [&] {
    board();
    const uint64_t before = db::statementsRun();
    const uint64_t ddl = db::schemaDDLCount();
    board();
    EXPECT_EQ(db::schemaDDLCount(), ddl);
    return db::statementsRun() - before;
  };
  seatTables(0, 2);
  const uint64_t few = statements();
  seatTables(2, 20);
  // The same count for 4 tables and for 44 shows that no query runs per table, visit or
  // reservation.
  EXPECT_EQ(statements(), few);
  EXPECT_EQ(board()["summary"]["tables"], 44);
}

}  // namespace
