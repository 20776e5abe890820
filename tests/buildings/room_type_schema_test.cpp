// The room-type table on real databases: made whole on an empty one, an
// older copy completed in table order, nothing sent once it is ready.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "buildings/room_types.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;

// Checks the room-type table made on an empty database, completed from a two-column copy, and
// completed by two callers at once. The expected names stand here in table order, and the tests
// compare them with the catalogue after the schema function has run. Further calls are then
// measured with the DDL and probe counters: the second must send no DDL, the third no probe
// either.
const std::vector<std::string> kColumns{"roomTypeId",
                                        "roomTypeTxt",
                                        "roomTypeTxt2",
                                        "roomTypeDailyCost",
                                        "roomTypeCapacityNumber",
                                        "roomTypDescription",
                                        "roomTypeNotes",
                                        "roomTypeTaxId",
                                        db::shortName("roomTypeIsIncludeMedicalIsolation"),
                                        "roomTypeIsDeleted",
                                        "roomTypeUserId",
                                        "roomTypeDateTime"};

// Sorted by field position, so that equality with the expected list also proves the column order.
std::vector<std::string> columns(const core::Context& ctx, testsupport::TempDb& d) {
  std::vector<std::string> out;
  db::Rows rows = d->query(ctx,
                           "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'roomType' "
                           "ORDER BY RDB$FIELD_POSITION");
  while (rows.next()) out.push_back(rows.get_string(0));
  return out;
}

TEST(RoomTypeSchema, MadeOrCompletedInOrderThenQuiet) {
  core::Context ctx = core::Context::background();
  struct Case {
    const char* name;
    const char* older;  // the table found first, if any
  } cases[] = {
      {"empty database", nullptr},
      {"id and name only",
       "CREATE TABLE \"roomType\" (\"roomTypeId\" INTEGER NOT NULL PRIMARY KEY, \"roomTypeTxt\" VARCHAR(222))"},
  };
  for (const auto& k : cases) {
    testsupport::TempDb d(std::string("types-") + (k.older ? "old" : "new") + ".fdb");
    if (k.older) d->exec(ctx, k.older);
    buildings::ensureRoomTypeSchema(ctx, d.db());
    // One list serves both cases: the older table already holds roomTypeId and roomTypeTxt in
    // first and second place, and the added columns follow them.
    EXPECT_EQ(columns(ctx, d), kColumns) << k.name;
    // A call that made something checks once more; then the database is ready.
    const uint64_t made = db::schemaDDLCount();
    buildings::ensureRoomTypeSchema(ctx, d.db());
    EXPECT_EQ(db::schemaDDLCount(), made) << k.name;
    // Taken only now, because the second call is still allowed to probe.
    const uint64_t probes = db::schemaProbeCount(), ddl = db::schemaDDLCount();
    buildings::ensureRoomTypeSchema(ctx, d.db());
    EXPECT_EQ(db::schemaProbeCount(), probes) << k.name;
    EXPECT_EQ(db::schemaDDLCount(), ddl) << k.name;
  }
}

TEST(RoomTypeSchema, TwoFirstCallsAtOnce) {
  core::Context ctx = core::Context::background();
  testsupport::TempDb d("types-twice.fdb");
  // Starting from an older table makes the two calls race to add columns, not to create the table.
  d->exec(ctx, "CREATE TABLE \"roomType\" (\"roomTypeId\" INTEGER NOT NULL PRIMARY KEY, \"roomTypeTxt\" VARCHAR(222))");
  auto call = [&] { buildings::ensureRoomTypeSchema(ctx, d.db()); };
  // The async policy gives each call a thread at once, so the two can really overlap.
  auto a = std::async(std::launch::async, call), b = std::async(std::launch::async, call);
  EXPECT_NO_THROW(a.get());
  EXPECT_NO_THROW(b.get());
  EXPECT_EQ(columns(ctx, d), kColumns);
}

}  // namespace
