// A search many rooms match reads its total from a kept count, for every
// building or one; through the room list that total must stay the rooms the
// CONTAINING conditions match after concurrent writers (new rooms, edits of
// the searched texts, deletions, moves between buildings, rollbacks) and
// folds beside them, and its first page in id order reads about the page.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "buildings/building_schema.hpp"
#include "buildings/rooms.hpp"
#include "handler/kept_search_counts.hpp"
#include "rooms_fixture.hpp"
#include "support/record_reads.hpp"
#include "support/writers_beside.hpp"

using namespace qorvan;

namespace {

// Compares two ways to the same number: the totalCount that a /rooms search answers and a COUNT
// over the table itself. SetUp plants rooms over two buildings. One test asks until the kept keys
// stand, lets seeded writers change rooms in parallel, then compares again for nine pairs of
// search and building. The other measures how many room records one page costs. Both ask and drain
// the background work in a loop first, because their later checks rest on the keys being there.
constexpr int kRooms = 1500;

class RoomSearchCount : public testsupport::RoomRoutes {
 protected:
  void SetUp() override {
    RoomRoutes::SetUp();
    buildings::ensureRoomSchema(ctx, mainDb.db());
    east = building("East");
    west = building("West");
    // The first request makes the text index, the log's triggers and the
    // kept count of rooms.
    ASSERT_EQ(api("GET", "/rooms?search=zz").status, 200);
    // Room 18 gets number 18, the second text Wing 10 (a multiple of 9) and the east building
    // (even); room 45 gets Wing 10 and no building. So 286 rooms hold 10: 134 through their
    // number, 166 through Wing 10, 14 of them both ways.
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {}) DO BEGIN INSERT INTO \"room\" "
                    "(\"roomTxt\", \"roomNumber\", \"roomTxt2\", \"roomBuildingId\") VALUES ('Room ' || :i, :i, "
                    "IIF(MOD(:i, 9) = 0, 'Wing 10', NULL), IIF(MOD(:i, 5) = 0, NULL, IIF(MOD(:i, 2) = 0, {}, {}))); "
                    "i = i + 1; END END",
                    kRooms, east, west));
    // Holds the planted ids only. Rooms the writers insert are not added, so the writers share a
    // vector that nobody changes.
    for (auto r = mainDb.db()->query(ctx, "SELECT \"roomId\" FROM \"room\""); r.next();)
      rooms.push_back(r.get_int64(0));
  }
  // The full read the route is held to. A NULL deleted flag counts as live, b = 0 drops the
  // building condition, and a room matching in two texts counts once.
  int64_t reference(const std::string& s, int64_t b) {
    return count(
        "SELECT COUNT(*) FROM \"room\" r WHERE r.\"roomIsDeleted\" IS DISTINCT FROM TRUE AND (r.\"roomNumber\" "
        "CONTAINING ? OR r.\"roomTxt\" CONTAINING ? OR r.\"roomTxt2\" CONTAINING ?) AND (CAST(? AS INTEGER) = 0 OR "
        "r.\"roomBuildingId\" = ?)",
        {s, s, s, b, b});
  }
  std::string target(const std::string& s, int64_t b) {
    return "/rooms?search=" + s + (b ? "&buildingId=" + std::to_string(b) : "");
  }
  // The planted rooms match 10 in part, oom all through their name, and zz not at all. A failed
  // ASSERT leaves this helper only; the calling test goes on.
  void expectCounted(const std::string& when) {
    for (const std::string s : {"10", "oom", "zz"}) {
      for (const int64_t b : {int64_t{0}, east, west}) {
        SCOPED_TRACE(fmt::format("{}, search {} building {}", when, s, b));
        auto r = api("GET", target(s, b));
        ASSERT_EQ(r.status, 200) << r.res.body;
        EXPECT_EQ(r.json()["totalCount"].get<int64_t>(), reference(s, b));
      }
    }
  }
  int64_t keys() {
    return count(
        "SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyTouches\" = 'roomSearch' AND "
        "\"keptSearchKeyText\" = '10'");
  }
  int64_t east = 0, west = 0;
  std::vector<int64_t> rooms;
};

}  // namespace

TEST_F(RoomSearchCount, EqualsTheContainingCountAfterConcurrentWriters) {
  expectCounted("before any key");
  // One key is wanted for all buildings and one for each of the two, hence three. The bound of
  // four passes ends the loop if they never come, and the assertion below reports it.
  for (int i = 0; i < 4 && keys() < 3; ++i) {
    for (const int64_t b : {int64_t{0}, east, west}) api("GET", target("10", b));
    app.background.drain();
  }
  ASSERT_EQ(keys(), 3) << "the search many rooms match is kept, for all buildings and each";
  expectCounted("keys made");

  testsupport::runWritersBeside(
      mainDb.db(),
      {.seed = 50,
       .round =
           [&](db::Tx& tx, std::mt19937& rng, int w, int round) {
             for (int step = 0; step < 3; ++step) {
               const int64_t room = rooms[rng() % rooms.size()];
               // Each step enters, leaves or shifts a count. Room 5 becomes number 15 or 10-15; a
               // room whose number already matches gains or loses Near 10 without changing the
               // total; a NULL deleted flag brings a room back; a move changes the buildings'
               // counts but not the overall one.
               switch (rng() % 5) {
                 case 0:
                   tx.exec(ctx,
                           "INSERT INTO \"room\" (\"roomTxt\", \"roomNumber\", \"roomBuildingId\") VALUES (?, ?, ?)",
                           {fmt::format("New {}-{}-{}", w, round, step), rng() % 2 ? "A10" : "A",
                            rng() % 3 ? db::Value(rng() % 2 ? east : west) : db::Value()});
                   break;
                 case 1:
                   tx.exec(ctx, "UPDATE \"room\" SET \"roomNumber\" = ? WHERE \"roomId\" = ?",
                           {fmt::format("{}{}", rng() % 2 ? "10-" : "", room * 3), room});
                   break;
                 case 2:
                   tx.exec(ctx, "UPDATE \"room\" SET \"roomTxt2\" = ? WHERE \"roomId\" = ?",
                           {rng() % 2 ? db::Value("Near 10") : db::Value(), room});
                   break;
                 case 3:
                   tx.exec(ctx, "UPDATE \"room\" SET \"roomIsDeleted\" = ? WHERE \"roomId\" = ?",
                           {rng() % 3 ? db::Value(true) : db::Value(), room});
                   break;
                 default:
                   tx.exec(ctx, "UPDATE \"room\" SET \"roomBuildingId\" = ? WHERE \"roomId\" = ?",
                           {rng() % 4 ? db::Value(rng() % 2 ? east : west) : db::Value(), room});
                   break;
               }
             }
           },
       .settle = [&] { handler::settleKeptSearchCount(ctx, mainDb.db(), buildings::roomSearchKeptCount()); },
       .meanwhile =
           [&] {
             // Only the status is checked here, since the right total keeps moving while the
             // writers run.
             for (int i = 0; i < 6; ++i) EXPECT_EQ(api("GET", target("10", i % 2 ? west : 0)).status, 200);
           }});
  expectCounted("after the writers");
}

// Once kept, the search's first page in id order reads about the page.
TEST_F(RoomSearchCount, AKeptSearchReadsThePageNotEveryRoom) {
  for (int i = 0; i < 4 && keys() < 1; ++i) {
    api("GET", target("10", 0));
    app.background.drain();
  }
  ASSERT_EQ(keys(), 1);
  const int64_t want = reference("10", 0);
  // Taken after reference(), whose full read of the table would otherwise count against the
  // request.
  const int64_t before = testsupport::recordReads(mainDb.db(), "room");
  auto r = api("GET", "/rooms?search=10&pageSize=10");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_LT(testsupport::recordReads(mainDb.db(), "room") - before, want / 2);
  EXPECT_EQ(r.json()["items"].size(), 10u);
  EXPECT_EQ(r.json()["totalCount"].get<int64_t>(), want);
}
