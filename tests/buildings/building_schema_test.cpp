// The building tables on real databases: a fresh one, an older table
// without the active flag, and concurrent first ensures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "buildings/building_schema.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;

// Runs the schema functions of the building tables against temporary databases and reads the
// result back from the system catalogue and through plain SQL. The helpers take the test's context
// and database, so state is shared only within a test. Table names reach the catalogue query as
// quoted SQL stores them, in mixed case, and the stored name is trimmed before it is compared.
// Repeated and concurrent calls are judged by what is left in the database and by the process-wide
// count of DDL statements.
int64_t columnCount(const core::Context& ctx, const testsupport::TempDb& d, const char* table) {
  return d
      ->query_row(ctx, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE TRIM(RDB$RELATION_NAME) = ?",
                  {std::string(table)})
      ->get_int64(0);
}

// Each call opens its own read-only transaction, so it sees the rows committed before it.
bool exists(const core::Context& ctx, const testsupport::TempDb& d, int64_t id) {
  db::Tx tx = d->begin(ctx, db::TxOptions::read_only());
  bool found = buildings::buildingRowExists(ctx, tx, id);
  tx.commit();
  return found;
}

TEST(BuildingSchema, FreshDatabaseGetsEveryTable) {
  core::Context ctx = core::Context::background();
  testsupport::TempDb d("fresh.fdb");
  buildings::ensureBuildingSchema(ctx, d.db());
  EXPECT_EQ(columnCount(ctx, d, "building"), 61);
  for (const char* t : {"buildingEmployee", "buildingDocument", "buildingInvestor"})
    EXPECT_TRUE(db::tableExists(ctx, d.db(), t)) << t;

  // The inserts run in this order because the checks below count on the first row having id 1 and
  // the second id 2.
  d->exec(ctx, "INSERT INTO \"building\" (\"buildingTxt\") VALUES ('Tower')");
  d->exec(ctx, "INSERT INTO \"building\" (\"buildingTxt\", \"buildingIsDeleted\") VALUES ('Gone', TRUE)");
  // Neither insert names the active flag, so a count of 2 proves that it defaults to true and that
  // a soft delete leaves it alone.
  EXPECT_EQ(d->query_row(ctx, "SELECT COUNT(*) FROM \"building\" WHERE \"buildingIsActive\"")->get_int64(0), 2);
  EXPECT_TRUE(exists(ctx, d, 1));
  EXPECT_FALSE(exists(ctx, d, 2));          // soft-deleted
  EXPECT_FALSE(exists(ctx, d, 99));         // never existed
  // 1LL << 40 is 1099511627776, far above the INTEGER limit of 2147483647; the answer must be
  // false, not a conversion error.
  EXPECT_FALSE(exists(ctx, d, 1LL << 40));  // beyond the key's range
}

TEST(BuildingSchema, OlderTableGainsTheActiveFlagOnce) {
  core::Context ctx = core::Context::background();
  testsupport::TempDb d("older.fdb");
  d->exec_ddl(ctx,
              "CREATE TABLE \"building\" (\"buildingId\" INTEGER, \"buildingTxt\" VARCHAR(222), "
              "\"buildingIsDeleted\" BOOLEAN DEFAULT FALSE)");
  buildings::ensureBuildingSchema(ctx, d.db());
  buildings::ensureBuildingSchema(ctx, d.db());
  EXPECT_TRUE(db::columnExists(ctx, d.db(), "building", "buildingIsActive"));
  // The three columns created above plus buildingIsActive make 4; a fresh table would have 61.
  EXPECT_EQ(columnCount(ctx, d, "building"), 4);  // nothing else is added to an older table
  EXPECT_TRUE(db::tableExists(ctx, d.db(), "buildingInvestor"));
}

TEST(BuildingSchema, ConcurrentFirstEnsuresAllSucceed) {
  core::Context ctx = core::Context::background();
  testsupport::TempDb d("race.fdb");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // An exception that left a thread would end the whole test program, so it is counted here
      // and judged after the joins.
      try {
        buildings::ensureBuildingSchema(ctx, d.db());
      } catch (...) {
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(columnCount(ctx, d, "building"), 61);
}

}  // namespace

namespace {

TEST(BuildingLookupSchemas, MakeTheCountryAndTheNineMastersOnceEach) {
  core::Context ctx = core::Context::background();
  testsupport::TempDb d("lookups.fdb");
  buildings::ensureBuildingLookupSchemas(ctx, d.db());
  EXPECT_TRUE(db::tableExists(ctx, d.db(), "building"));
  EXPECT_TRUE(db::tableExists(ctx, d.db(), "country"));
  const char* masters[] = {"buildingCategory", "buildingType",   "buildingPermitType",
                           "buildingModel",    "buildingFilter", "buildingObjective",
                           "buildingStage",    "buildingStatus", "buildingStopReason"};
  for (const char* t : masters) {
    EXPECT_TRUE(db::tableExists(ctx, d.db(), t)) << t;
    // The type column is the table name plus Type, so buildingStage has buildingStageType.
    EXPECT_TRUE(db::columnExists(ctx, d.db(), t, std::string(t) + "Type")) << t;
  }
  // Read after the first call, so that only statements sent by the second one could change it.
  const uint64_t before = db::schemaDDLCount();
  buildings::ensureBuildingLookupSchemas(ctx, d.db());
  EXPECT_EQ(db::schemaDDLCount(), before);
}

}  // namespace
