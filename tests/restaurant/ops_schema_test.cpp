// The restaurant schema on a fresh database: what one call makes, what a
// second call costs, the floor links of old tables and the extra steps a
// higher module adds.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/context.hpp"
#include "db/ensure_once.hpp"
#include "db/querier.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "org/branches.hpp"
#include "restaurant/ops_schema.hpp"
#include "support/committed_tx.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context ctx = core::Context::background();

int64_t insert(testsupport::TempDb& tdb, const std::string& sql, db::Params params) {
  return testsupport::inCommittedTx(ctx, tdb.db(), [&](db::Tx& tx) { return tx.query_row(ctx, sql, params)->get_int64(0); });
}

TEST(RestaurantOpsSchema, OneCallMakesTheTablesAndColumnsAndASecondCallRunsNoSchemaWork) {
  testsupport::TempDb tdb("ops_schema.fdb");
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  for (const char* t : {"diningTable", "diningTableZone", "diningTableFloor", "diningFloor", "diningTableVisit",
                        "diningTableReservation", "productionCenter", "productionBatch", "productionTicket",
                        "productionTask", "printQueueJob", "posActiveOrder", "posPickupCounter"}) {
    EXPECT_TRUE(db::tableExists(ctx, tdb.db(), t)) << t;
  }
  const std::pair<const char*, const char*> columns[] = {
      {"diningTable", "diningTableIsMergeable"},        {"diningTable", "diningTableFloorRefId"},
      {"diningTable", "diningTableLayoutY"},            {"posActiveOrder", "posActiveOrderVisitId"},
      {"posActiveOrder", "posActiveOrderCheckNo"},      {"posActiveOrder", "posActiveOrderFulfillment"},
      {"posActiveOrder", "posActiveOrderCommercialStatus"}, {"posActiveOrder", "posActiveOrderPickupNo"},
      {"productionBatch", "productionBatchVisitId"},    {"productionTicket", "productionTicketVisitId"},
      {"productionTask", "productionTaskGuestName"},    {"printQueueJob", "printQueueJobKind"},
  };
  for (const auto& [t, c] : columns) EXPECT_TRUE(db::columnExists(ctx, tdb.db(), t, c)) << c;
  // No sales invoice table yet: its column is skipped, not an error.
  EXPECT_FALSE(db::tableExists(ctx, tdb.db(), "salesInvoice"));

  // A run that made DDL runs once more (without DDL) before it is
  // remembered; from then on a call makes no probe and no DDL.
  const auto ddlFirst = db::schemaDDLCount();
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  EXPECT_EQ(db::schemaDDLCount(), ddlFirst);
  int statements = 0;
  db::testing::setStatementHook([&](std::string_view) { ++statements; });
  const auto probes = db::schemaProbeCount();
  const auto ddl = db::schemaDDLCount();
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  db::testing::setStatementHook(nullptr);
  EXPECT_EQ(db::schemaProbeCount(), probes);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  EXPECT_LE(statements, 1);  // at most the identity query
}

TEST(RestaurantOpsSchema, OldTablesLinkTheLowestLiveFloorOfTheirBranchOrOfNone) {
  testsupport::TempDb tdb("ops_floor_link.fdb");
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  auto floor = [&](const char* name, db::Value branch, bool deleted) {
    return insert(tdb,
                          "INSERT INTO \"diningFloor\" (\"diningFloorTxt\", \"diningFloorBranchId\", "
                          "\"diningFloorIsDeleted\") VALUES (?, ?, ?) RETURNING \"diningFloorId\"",
                          {name, branch, deleted});
  };
  auto table = [&](const char* name, const char* floorText, int64_t branch) {
    return insert(tdb,
                          "INSERT INTO \"diningTable\" (\"diningTableTxt\", \"diningTableFloor\", "
                          "\"diningTableBranchId\") VALUES (?, ?, ?) RETURNING \"diningTableId\"",
                          {name, floorText, branch});
  };
  floor("ground", 3, true);            // deleted: never linked
  floor("ground", 9, false);           // another branch
  const int64_t own = floor(" Ground ", 3, false);
  floor("GROUND", db::Value(), false);  // no branch, but a higher id
  const int64_t shared = floor("terrace", db::Value(), false);
  const int64_t a = table("A", " GROUND ", 3);
  const int64_t b = table("B", "Terrace", 5);
  const int64_t c = table("C", "roof", 3);
  const int64_t d = table("D", "  ", 3);

  db::forgetEnsures();  // as a restart does
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  auto link = [&](int64_t id) {
    return tdb->query_row(ctx, "SELECT \"diningTableFloorRefId\" FROM \"diningTable\" WHERE \"diningTableId\" = ?", {id})
        ->opt_int64(0);
  };
  EXPECT_EQ(link(a), own);
  EXPECT_EQ(link(b), shared);
  EXPECT_FALSE(link(c));
  EXPECT_FALSE(link(d));
}

TEST(RestaurantOpsSchema, PrintJobsWithoutABranchTakeTheirTicketsTheirCentersOrTheOnlyBranch) {
  testsupport::TempDb tdb("ops_print_branch.fdb");
  org::ensureBranchSchema(ctx, tdb.db());
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  const int64_t only = insert(tdb, "INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"", {});
  const int64_t ticket = insert(tdb,
                                "INSERT INTO \"productionTicket\" (\"productionTicketBranchId\") VALUES (7) "
                                "RETURNING \"productionTicketId\"",
                                {});
  const int64_t center = insert(tdb,
                                "INSERT INTO \"productionCenter\" (\"productionCenterTxt\", \"productionCenterBranchId\") "
                                "VALUES ('Grill', 8) RETURNING \"productionCenterId\"",
                                {});
  auto job = [&](db::Value t, db::Value c, db::Value b) {
    return insert(tdb,
                  "INSERT INTO \"printQueueJob\" (\"printQueueJobTicketId\", \"printQueueJobCenterId\", "
                  "\"printQueueJobBranchId\") VALUES (?, ?, ?) RETURNING \"printQueueJobId\"",
                  {t, c, b});
  };
  const int64_t byTicket = job(ticket, center, db::Value());
  const int64_t byCenter = job(999, center, db::Value());
  const int64_t byOnly = job(db::Value(), db::Value(), db::Value());
  const int64_t kept = job(ticket, db::Value(), 3);
  db::forgetEnsures();
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  auto branchOf = [&](int64_t id) {
    return tdb->query_row(ctx, "SELECT \"printQueueJobBranchId\" FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ?",
                          {id})
        ->opt_int64(0);
  };
  EXPECT_EQ(branchOf(byTicket), 7);
  EXPECT_EQ(branchOf(byCenter), 8);
  EXPECT_EQ(branchOf(byOnly), only);
  EXPECT_EQ(branchOf(kept), 3);
}

TEST(RestaurantOpsSchema, TheApplicationsExtraStepsRunLastAndOnce) {
  testsupport::TempDb tdb("ops_extra.fdb");
  handler::App app;
  std::atomic<int> runs{0};
  bool sawVisits = false;
  restaurant::addRestaurantOpsExtraStep(app, [&](const core::Context& c, const std::shared_ptr<db::Database>& d) {
    ++runs;
    sawVisits = db::columnExists(c, d, "posActiveOrder", "posActiveOrderVisitId");
  });
  const core::Context appCtx = handler::withApp(ctx, app);
  // The warm-up runs outside the application: its steps wait for a request.
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  EXPECT_EQ(runs, 0);
  restaurant::ensureRestaurantOpsSchema(appCtx, tdb.db());
  EXPECT_TRUE(sawVisits);
  restaurant::ensureRestaurantOpsSchema(appCtx, tdb.db());  // the run after DDL, if any
  const int settled = runs;
  EXPECT_GE(settled, 1);
  restaurant::ensureRestaurantOpsSchema(appCtx, tdb.db());
  EXPECT_EQ(runs, settled);
}

}  // namespace
