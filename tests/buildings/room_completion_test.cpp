// The room table completed in place: an older table gains every missing
// column in table order, with its lookups; a ready database hears nothing.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "buildings/building_schema.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;

// Checks that the room table ends up with the same columns whether it is made from nothing,
// completed from an older copy or made by two callers at once. The list below is the expected
// result in table order, and each test compares it with the names read from the catalogue. The
// sequential test calls the schema function three times per database: the first call builds, the
// second may still look but must not build, and the third must do neither. The DDL and probe
// counters are read between calls, so the order of those steps matters.
const std::vector<std::string> kRoomColumns{"roomId",
                                            "roomNumber",
                                            "roomTxt",
                                            "roomTxt2",
                                            "roomDailyPrice",
                                            "roomHourlyPrice",
                                            "roomIsActive",
                                            "roomBuildingId",
                                            "roomTypeId",
                                            "roomServiceClientTypeId",
                                            "roomFloorNumber",
                                            "roomCapacityNumber",
                                            "roomPhone1",
                                            "roomPhone2",
                                            "roomStatus",
                                            "roomAccountCardId",
                                            "roomCostCenterId",
                                            "roomTaxId",
                                            "roomCategoryId",
                                            "roomGroupId",
                                            "roomAccountId",
                                            "roomArea",
                                            "roomNotes",
                                            "roomCleanPriority",
                                            "roomTemperature",
                                            "roomPressure",
                                            "roomHumidity",
                                            "roomAccessPermission",
                                            "roomControl",
                                            "roomDescription",
                                            "roomMaintenanceAlertDays",
                                            "roomLastMaintenance",
                                            "roomResidenceRequirements",
                                            "roomIsDeleted",
                                            "roomUserId",
                                            "roomDateTime"};

// Reads the column names by field position, so a comparison with the expected list checks the
// order as well as the names. Names are trimmed because the catalogue pads them with blanks.
std::vector<std::string> columns(const core::Context& ctx, testsupport::TempDb& d) {
  std::vector<std::string> out;
  db::Rows rows = d->query(ctx,
                           "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'room' "
                           "ORDER BY RDB$FIELD_POSITION");
  while (rows.next()) out.push_back(rows.get_string(0));
  return out;
}

TEST(RoomCompletion, MadeOrCompletedInOrderThenQuiet) {
  core::Context ctx = core::Context::background();
  struct Case {
    const char* name;
    // The statement that creates the table found first; null leaves the database empty.
    const char* older;
  } cases[] = {
      {"empty database", nullptr},
      {"id and name only", "CREATE TABLE \"room\" (\"roomId\" INTEGER NOT NULL PRIMARY KEY, \"roomTxt\" VARCHAR(222))"},
  };
  for (const auto& k : cases) {
    // Each case gets a database of its own, rooms-new.fdb or rooms-old.fdb, so the tables of one
    // case cannot satisfy the other.
    testsupport::TempDb d(std::string("rooms-") + (k.older ? "old" : "new") + ".fdb");
    if (k.older) d->exec(ctx, k.older);
    buildings::ensureRoomSchema(ctx, d.db());
    // A copy, because the older case reorders it and the shared list must stay as it is.
    std::vector<std::string> want = kRoomColumns;
    if (k.older) {  // the name stays second, the rest follow in order
      // roomTxt is at index 2 in the full list. Erasing it first and then inserting it at index 1
      // gives roomId, roomTxt, roomNumber, roomTxt2 and so on; inserting first would shift it to
      // index 3 and the erase would hit roomNumber.
      want.erase(want.begin() + 2);
      want.insert(want.begin() + 1, "roomTxt");
    }
    EXPECT_EQ(columns(ctx, d), want) << k.name;
    for (const char* t : {"roomType", "building", "serviceClientType", "roomCategory", "accountCard", "costCenter",
                          "tax", "iGroup", "account", "roomDocument"})
      EXPECT_TRUE(db::tableExists(ctx, d.db(), t)) << k.name << " " << t;
    // A call that made something checks once more; then the database is ready.
    const uint64_t made = db::schemaDDLCount();
    buildings::ensureRoomSchema(ctx, d.db());
    EXPECT_EQ(db::schemaDDLCount(), made) << k.name;
    // Both counters are taken after the second call, as that one may still probe; from here on
    // even a probe fails the test.
    const uint64_t probes = db::schemaProbeCount(), ddl = db::schemaDDLCount();
    buildings::ensureRoomSchema(ctx, d.db());
    EXPECT_EQ(db::schemaProbeCount(), probes) << k.name;
    EXPECT_EQ(db::schemaDDLCount(), ddl) << k.name;
  }
}

TEST(RoomCompletion, TwoFirstCallsAtOnce) {
  core::Context ctx = core::Context::background();
  testsupport::TempDb d("rooms-twice.fdb");
  auto call = [&] { buildings::ensureRoomSchema(ctx, d.db()); };
  // The async policy starts both calls on their own threads; with the default policy they could be
  // deferred and run one after the other inside get.
  auto a = std::async(std::launch::async, call), b = std::async(std::launch::async, call);
  // get rethrows what the call threw, so a caller that lost the race with an error shows up here.
  EXPECT_NO_THROW(a.get());
  EXPECT_NO_THROW(b.get());
  // The exact list also shows that the race left no column missing, doubled or out of place.
  EXPECT_EQ(columns(ctx, d), kRoomColumns);
}

}  // namespace
