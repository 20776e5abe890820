// The restaurant schema on a fresh database: what one call makes, what a
// second call costs, the floor links of old tables and the extra steps a
// higher module adds.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/item_schema.hpp"
#include "core/context.hpp"
#include "db/ensure_once.hpp"
#include "db/querier.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "org/branches.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/production_tasks.hpp"
#include "support/committed_tx.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Calls ensureRestaurantOpsSchema on databases made for a single test and checks what it creates,
// which gaps in existing rows it fills, and how little a repeated call costs. A finished run is
// remembered, so rows inserted afterwards are repaired only once db::forgetEnsures has been
// called. The repair tests therefore share one path: ensure, insert rows with gaps, forget, ensure
// again, read back. KitchenRepairs wraps that path in a fixture, while the floor and print job
// tests spell it out. The final test leaves the schema work and reads tasks through
// loadTasksForTickets.
const core::Context ctx = core::Context::background();

// The row is committed before the id comes back, so a following schema run, which uses the
// database and not this transaction, can see it. The SQL needs a RETURNING clause with the id
// first.
int64_t insert(testsupport::TempDb& tdb, const std::string& sql, db::Params params) {
  return testsupport::inCommittedTx(ctx, tdb.db(),
                                    [&](db::Tx& tx) { return tx.query_row(ctx, sql, params)->get_int64(0); });
}

// Three calls are needed to show this: the first creates, the second finds nothing left to create,
// and the third is answered from memory. The counters are compared with their values just before a
// call, as they keep counting across calls.
TEST(RestaurantOpsSchema, OneCallMakesTheTablesAndColumnsAndASecondCallRunsNoSchemaWork) {
  testsupport::TempDb tdb("ops_schema.fdb");
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  for (const char* t : {"diningTable", "diningTableZone", "diningTableFloor", "diningFloor", "diningTableVisit",
                        "diningTableReservation", "productionCenter", "productionBatch", "productionTicket",
                        "productionTask", "printQueueJob", "posActiveOrder", "posPickupCounter"}) {
    EXPECT_TRUE(db::tableExists(ctx, tdb.db(), t)) << t;
  }
  const std::pair<const char*, const char*> columns[] = {
      {"diningTable", "diningTableIsMergeable"},
      {"diningTable", "diningTableFloorRefId"},
      {"diningTable", "diningTableLayoutY"},
      {"posActiveOrder", "posActiveOrderVisitId"},
      {"posActiveOrder", "posActiveOrderCheckNo"},
      {"posActiveOrder", "posActiveOrderFulfillment"},
      {"posActiveOrder", "posActiveOrderCommercialStatus"},
      {"posActiveOrder", "posActiveOrderPickupNo"},
      {"productionBatch", "productionBatchVisitId"},
      {"productionTicket", "productionTicketVisitId"},
      {"productionTask", "productionTaskGuestName"},
      {"printQueueJob", "printQueueJobKind"},
  };
  for (const auto& [t, c] : columns) EXPECT_TRUE(db::columnExists(ctx, tdb.db(), t, c)) << c;
  // No sales invoice table yet: its column is skipped, not an error.
  EXPECT_FALSE(db::tableExists(ctx, tdb.db(), "salesInvoice"));

  // A run that made DDL runs once more (without DDL) before it is
  // remembered; from then on a call makes no probe and no DDL.
  const auto ddlFirst = db::schemaDDLCount();
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  // An unchanged count means that the second run looked at what exists and issued no DDL for it.
  EXPECT_EQ(db::schemaDDLCount(), ddlFirst);
  int statements = 0;
  // Counts the statements sent while the hook is set, which covers queries that are neither a
  // probe nor DDL.
  db::testing::setStatementHook([&](std::string_view) { ++statements; });
  const auto probes = db::schemaProbeCount();
  const auto ddl = db::schemaDDLCount();
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  // The hook holds a reference to the local counter, so it has to be removed before the test
  // returns.
  db::testing::setStatementHook(nullptr);
  EXPECT_EQ(db::schemaProbeCount(), probes);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  EXPECT_LE(statements, 1);  // at most the identity query
}

// Names are matched without regard to case or outer spaces, so " GROUND " finds " Ground ". A
// floor qualifies if it is live and belongs to the table's branch or to none; among those the
// lowest id wins.
TEST(RestaurantOpsSchema, OldTablesLinkTheLowestLiveFloorOfTheirBranchOrOfNone) {
  testsupport::TempDb tdb("ops_floor_link.fdb");
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  // The branch is passed as a db::Value so that a floor can be stored with no branch at all.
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
  // The order of these inserts matters, because ids rise with them. The deleted floor and the one
  // of branch 9 get lower ids than the right one, so a lookup that ignored either condition would
  // link the wrong floor.
  floor("ground", 3, true);   // deleted: never linked
  floor("ground", 9, false);  // another branch
  const int64_t own = floor(" Ground ", 3, false);
  floor("GROUND", db::Value(), false);  // no branch, but a higher id
  const int64_t shared = floor("terrace", db::Value(), false);
  const int64_t a = table("A", " GROUND ", 3);
  // Branch 5 has no floor of its own, which leaves the terrace that belongs to no branch.
  const int64_t b = table("B", "Terrace", 5);
  const int64_t c = table("C", "roof", 3);
  const int64_t d = table("D", "  ", 3);

  db::forgetEnsures();  // as a restart does
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  auto link = [&](int64_t id) {
    return tdb
        ->query_row(ctx, "SELECT \"diningTableFloorRefId\" FROM \"diningTable\" WHERE \"diningTableId\" = ?", {id})
        ->opt_int64(0);
  };
  EXPECT_EQ(link(a), own);
  EXPECT_EQ(link(b), shared);
  // No floor is called "roof", and a blank text names none. Both links stay empty, and no floor is
  // created for them.
  EXPECT_FALSE(link(c));
  EXPECT_FALSE(link(d));
}

// The sources are tried in the order of the name. Ticket, center and fallback lead to different
// branches (7, 8 and the id of Main), so the result tells which one was used.
TEST(RestaurantOpsSchema, PrintJobsWithoutABranchTakeTheirTicketsTheirCentersOrTheOnlyBranch) {
  testsupport::TempDb tdb("ops_print_branch.fdb");
  // The branch table must exist before the rows below are added, as the last fallback looks for
  // the one branch in it.
  org::ensureBranchSchema(ctx, tdb.db());
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  const int64_t only = insert(tdb, "INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"", {});
  const int64_t ticket = insert(tdb,
                                "INSERT INTO \"productionTicket\" (\"productionTicketBranchId\") VALUES (7) "
                                "RETURNING \"productionTicketId\"",
                                {});
  const int64_t center =
      insert(tdb,
             "INSERT INTO \"productionCenter\" (\"productionCenterTxt\", \"productionCenterBranchId\") "
             "VALUES ('Grill', 8) RETURNING \"productionCenterId\"",
             {});
  auto job = [&](db::Value t, db::Value c, db::Value b) {
    return insert(tdb,
                  "INSERT INTO \"printQueueJob\" (\"printQueueJobTicketId\", \"printQueueJobCenterId\", "
                  "\"printQueueJobBranchId\") VALUES (?, ?, ?) RETURNING \"printQueueJobId\"",
                  {t, c, b});
  };
  // Has both links, so 7 shows that the ticket goes before the center.
  const int64_t byTicket = job(ticket, center, db::Value());
  // Ticket 999 does not exist; the search goes on to the center instead of stopping at the dead
  // link.
  const int64_t byCenter = job(999, center, db::Value());
  const int64_t byOnly = job(db::Value(), db::Value(), db::Value());
  // Already has branch 3 while its ticket says 7. The repair fills gaps and does not overwrite.
  const int64_t kept = job(ticket, db::Value(), 3);
  db::forgetEnsures();
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  auto branchOf = [&](int64_t id) {
    return tdb
        ->query_row(ctx, "SELECT \"printQueueJobBranchId\" FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ?", {id})
        ->opt_int64(0);
  };
  EXPECT_EQ(branchOf(byTicket), 7);
  EXPECT_EQ(branchOf(byCenter), 8);
  EXPECT_EQ(branchOf(byOnly), only);
  EXPECT_EQ(branchOf(kept), 3);
}

// Extra steps belong to an application, not to the database. A run without the application in its
// context neither calls them nor marks them as done.
TEST(RestaurantOpsSchema, TheApplicationsExtraStepsRunLastAndOnce) {
  testsupport::TempDb tdb("ops_extra.fdb");
  handler::App app;
  // Declared before the step that captures it by reference, as are the flag and the app, so they
  // outlive the calls made below.
  std::atomic<int> runs{0};
  bool sawVisits = false;
  restaurant::addRestaurantOpsExtraStep(app, [&](const core::Context& c, const std::shared_ptr<db::Database>& d) {
    ++runs;
    // Looks for a column of the base schema from inside the step: finding it proves that the base
    // steps came first.
    sawVisits = db::columnExists(c, d, "posActiveOrder", "posActiveOrderVisitId");
  });
  const core::Context appCtx = handler::withApp(ctx, app);
  // The warm-up runs outside the application: its steps wait for a request.
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  // The base schema is complete and remembered by now, yet the step is still pending. The next
  // call must run it all the same.
  EXPECT_EQ(runs, 0);
  restaurant::ensureRestaurantOpsSchema(appCtx, tdb.db());
  EXPECT_TRUE(sawVisits);
  restaurant::ensureRestaurantOpsSchema(appCtx, tdb.db());  // the run after DDL, if any
  // The exact number of runs is left open, since a run that made DDL is repeated once. What counts
  // is that the next call adds none.
  const int settled = runs;
  EXPECT_GE(settled, 1);
  restaurant::ensureRestaurantOpsSchema(appCtx, tdb.db());
  EXPECT_EQ(runs, settled);
}

// The kitchen's part of the schema on a database that has only the item
// catalogue so far.
TEST(RestaurantOpsSchema, AnItemDatabaseGainsTheKitchenAndDiningTablesOnce) {
  testsupport::TempDb tdb("ops_kitchen.fdb");
  catalog::ensureItemSchema(ctx, tdb.db());
  // Guards the premise: if the item schema already made this table, the checks below would prove
  // nothing about the restaurant schema.
  ASSERT_FALSE(db::tableExists(ctx, tdb.db(), "productionCenter"));
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  for (const char* t : {"productionCenter", "productionBatch", "productionTicket", "productionTask", "printQueueJob",
                        "serviceAssignment", "opsNotification", "productionFireCommand", "diningFloor",
                        "diningTableVisit", "diningTableReservation"}) {
    EXPECT_TRUE(db::tableExists(ctx, tdb.db(), t)) << t;
  }
  // This index is what makes a repeated fire command fail, as the two inserts below show.
  EXPECT_TRUE(db::indexExists(ctx, tdb.db(), "UQ_productionFireCommandKey"));
  const std::pair<const char*, const char*> columns[] = {
      {"item", "itemExpectedPrepMinutes"},
      {"item", "itemMaxPrepMinutes"},
      {"iDepartment", "iDepartmentProductionCenterId"},
      {"productionTask", "productionTaskExpectedPrepMinutes"},
      {"productionTask", "productionTaskSentAt"},
      {"productionBatch", "productionBatchCommandKey"},
      {"printQueueJob", "printQueueJobLeaseOwner"},
  };
  for (const auto& [t, c] : columns) EXPECT_TRUE(db::columnExists(ctx, tdb.db(), t, c)) << c;
  EXPECT_FALSE(db::tableExists(ctx, tdb.db(), "salesInvoice"));

  // One command key is accepted once, whatever its order.
  const char* fire =
      "INSERT INTO \"productionFireCommand\" (\"productionFireCommandKey\", "
      "\"productionFireCommandActiveOrderId\") VALUES ('k-1', ?) RETURNING \"productionFireCommandId\"";
  EXPECT_EQ(insert(tdb, fire, {1}), 1);  // identities start at 1
  // Key 'k-1' is the same and the order differs (2 after 1), so the key alone causes the refusal.
  EXPECT_THROW(insert(tdb, fire, {2}), std::exception);

  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());  // the run after DDL, if any
  // The same cost check as on an empty database, repeated here because the item tables bring in
  // further columns to ensure.
  int statements = 0;
  db::testing::setStatementHook([&](std::string_view) { ++statements; });
  const auto probes = db::schemaProbeCount();
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  db::testing::setStatementHook(nullptr);
  EXPECT_EQ(db::schemaProbeCount(), probes);
  EXPECT_LE(statements, 1);
}

// The notification table can also be made on its own, before the rest of the schema. The later
// full run has to accept it as it is.
TEST(RestaurantOpsSchema, ANotificationTableMadeBeforeIsKept) {
  testsupport::TempDb tdb("ops_notification_kept.fdb");
  restaurant::ensureOpsNotificationSchema(ctx, tdb.db());
  insert(tdb,
         "INSERT INTO \"opsNotification\" (\"opsNotificationUserId\", \"opsNotificationKind\") VALUES (0, "
         "'installment.due') RETURNING \"opsNotificationId\"",
         {});
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  // A count of 1 shows that the table was not dropped and made again, which would have lost the
  // row.
  EXPECT_EQ(tdb->query_row(ctx, "SELECT COUNT(*) FROM \"opsNotification\"")->get_int64(0), 1);
}

// GoogleTest builds a new fixture object for each test, so every test here starts with an empty
// branch table. The tests rely on this: how many live branches exist decides whether the fallback
// applies.
class KitchenRepairs : public ::testing::Test {
 protected:
  // The first run creates the tables before any rows exist. The rows a test adds later stand for
  // data from before the repairs, until rerun is called.
  void SetUp() override {
    org::ensureBranchSchema(ctx, tdb.db());
    restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  }
  int64_t branch(const char* name) {
    return insert(tdb, "INSERT INTO \"branch\" (\"branchTxt\") VALUES (?) RETURNING \"branchId\"", {name});
  }
  // columns is a ready-quoted, comma-separated list that must name as many columns as there are
  // values: two values give the marks "?, ?". The id column is taken to be the table's name
  // followed by "Id".
  int64_t row(const std::string& table, const std::string& columns, db::Params values) {
    std::string marks;
    for (std::size_t i = 0; i < values.size(); ++i) marks += i ? ", ?" : "?";
    return insert(tdb,
                  "INSERT INTO \"" + table + "\" (" + columns + ") VALUES (" + marks + ") RETURNING \"" + table + "Id\"",
                  values);
  }
  // Relies on the same naming, with "BranchId" after the table's name. Empty means that the row
  // exists but has no branch; a wrong id would dereference a missing row.
  std::optional<int64_t> branchOf(const std::string& table, int64_t id) {
    return tdb
        ->query_row(ctx, "SELECT \"" + table + "BranchId\" FROM \"" + table + "\" WHERE \"" + table + "Id\" = ?", {id})
        ->opt_int64(0);
  }
  // Without forgetting first, the ensure call would return from memory and the new rows would stay
  // as they are.
  void rerun() {
    db::forgetEnsures();  // as a restart does
    restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  }
  testsupport::TempDb tdb{"ops_kitchen_repairs.fdb"};
};

TEST_F(KitchenRepairs, OldTasksTakeTheirWriteTimeAsSentTime) {
  const int64_t t =
      row("productionTask", "\"productionTaskDateTime\"", {db::Value(core::CivilTime{2024, 5, 6, 7, 8, 9})});
  // The control row: it has a sent time of its own, which the repair must leave alone.
  const int64_t sent =
      row("productionTask", "\"productionTaskSentAt\"", {db::Value(core::CivilTime{2025, 1, 2, 3, 4, 5})});
  rerun();
  auto at = [&](int64_t id) {
    return tdb
        ->query_row(ctx,
                    "SELECT CAST(\"productionTaskSentAt\" AS VARCHAR(30)) FROM \"productionTask\" "
                    "WHERE \"productionTaskId\" = ?",
                    {id})
        ->opt_string(0)
        .value_or("");
  };
  // The first 19 characters are the date and time to the second, without the fraction that the
  // cast may append. A NULL becomes "" and fails the comparison without an exception.
  EXPECT_EQ(at(t).substr(0, 19), "2024-05-06 07:08:09");
  EXPECT_EQ(at(sent).substr(0, 19), "2025-01-02 03:04:05");
}

// The fallback needs exactly one live branch. With two there is no telling which is right, so the
// rows stay empty and can still be filled later.
TEST_F(KitchenRepairs, UnlinkedRowsTakeTheOnlyLiveBranchAndStayEmptyWithTwo) {
  const int64_t main = branch("Main");
  const int64_t north = branch("North");
  const int64_t batch = row("productionBatch", "\"productionBatchStatus\"", {"Created"});
  // Center 999 does not exist, so this ticket counts as unlinked just like the rows around it.
  const int64_t ticket = row("productionTicket", "\"productionTicketCenterId\"", {999});
  const int64_t task = row("productionTask", "\"productionTaskItemTxt\"", {"Soup"});
  const int64_t job = row("printQueueJob", "\"printQueueJobKind\"", {"Kitchen"});
  rerun();
  for (const auto& [table, id] : {std::pair<std::string, int64_t>{"productionBatch", batch},
                                  {"productionTicket", ticket},
                                  {"productionTask", task},
                                  {"printQueueJob", job}}) {
    EXPECT_FALSE(branchOf(table, id)) << table << " with two branches";
  }
  // The branch is only marked as deleted, and its row stays. That the next run fills in Main shows
  // that deleted branches are not counted.
  testsupport::inCommittedTx(ctx, tdb.db(), [&](db::Tx& tx) {
    return tx.exec(ctx, "UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE WHERE \"branchId\" = ?", {north});
  });
  // The run with two branches did not settle these rows for good: each repair looks again at those
  // still without a branch.
  rerun();
  for (const auto& [table, id] : {std::pair<std::string, int64_t>{"productionBatch", batch},
                                  {"productionTicket", ticket},
                                  {"productionTask", task},
                                  {"printQueueJob", job}}) {
    EXPECT_EQ(branchOf(table, id), main) << table << " with one live branch";
  }
}

// Follows chains of links in one run. The ticket made from the batch gets 4 only if the order's
// branch has reached the batch before, and the print job gets 8 only if its ticket was filled
// before it. Reordering the repair steps breaks these results.
TEST_F(KitchenRepairs, BranchesFollowTheLinksAndATicketTakesItsLowestTasks) {
  branch("Main");
  branch("North");  // two live branches: no fallback
  // The sources carry different numbers, 4 for the order, 6 for the center, 8 and 9 for the tasks,
  // so each result names its source.
  const int64_t order = row("posActiveOrder", "\"posActiveOrderBranchId\"", {4});
  const int64_t center = row("productionCenter", "\"productionCenterTxt\", \"productionCenterBranchId\"", {"Bar", 6});
  const int64_t batch = row("productionBatch", "\"productionBatchActiveOrderId\"", {order});
  const int64_t byBatch = row("productionTicket", "\"productionTicketBatchId\"", {batch});
  const int64_t byCenter = row("productionTicket", "\"productionTicketCenterId\"", {center});
  // Has no batch and no center; its tasks are the only way to a branch. The NULL is there because
  // the insert needs at least one column.
  const int64_t byTask = row("productionTicket", "\"productionTicketBatchId\"", {db::Value()});
  row("productionTask", "\"productionTaskTicketId\"", {byTask});  // no branch anywhere
  // Not the lowest id on the ticket: the task before it has no branch and is passed over. Of the
  // tasks with one, 8 has the lower id and beats 9.
  const int64_t lowest = row("productionTask", "\"productionTaskTicketId\", \"productionTaskBranchId\"", {byTask, 8});
  row("productionTask", "\"productionTaskTicketId\", \"productionTaskBranchId\"", {byTask, 9});
  const int64_t taskByOrder = row("productionTask", "\"productionTaskActiveOrderId\"", {order});
  const int64_t taskByCenter = row("productionTask", "\"productionTaskCenterId\"", {center});
  const int64_t job = row("printQueueJob", "\"printQueueJobTicketId\"", {byTask});
  // Ticket 777 does not exist, so the center's 6 is used.
  const int64_t jobByCenter =
      row("printQueueJob", "\"printQueueJobTicketId\", \"printQueueJobCenterId\"", {777, center});
  rerun();
  EXPECT_EQ(branchOf("productionBatch", batch), 4);
  EXPECT_EQ(branchOf("productionTicket", byBatch), 4);
  EXPECT_EQ(branchOf("productionTicket", byCenter), 6);
  EXPECT_EQ(branchOf("productionTask", lowest), 8);
  EXPECT_EQ(branchOf("productionTicket", byTask), 8);
  EXPECT_EQ(branchOf("printQueueJob", job), 8);
  EXPECT_EQ(branchOf("printQueueJob", jobByCenter), 6);
  EXPECT_EQ(branchOf("productionTask", taskByOrder), 4);
  EXPECT_EQ(branchOf("productionTask", taskByCenter), 6);
}

// The steps run in a fixed order and stop at the first failure. What came before the task columns
// stays in place, and what follows them is not reached.
TEST(RestaurantOpsSchema, AFailingTaskColumnFailsTheStepAndLeavesTheLaterColumns) {
  testsupport::TempDb tdb("ops_task_fails.fdb");
  // A view where the task table should be: no column can be added to it.
  tdb.db()->exec_ddl(ctx, "CREATE VIEW \"productionTask\" (\"productionTaskId\") AS SELECT 1 FROM RDB$DATABASE");
  EXPECT_THROW(restaurant::ensureRestaurantOpsSchema(ctx, tdb.db()), std::exception);
  EXPECT_TRUE(db::columnExists(ctx, tdb.db(), "productionTicket", "productionTicketFulfillmentSnap"));
  // The print job table is there while its branch column is not: the table is made before the
  // failing step, the column after it.
  EXPECT_TRUE(db::tableExists(ctx, tdb.db(), "printQueueJob"));
  EXPECT_FALSE(db::columnExists(ctx, tdb.db(), "printQueueJob", "printQueueJobBranchId"));
  // Not remembered: the next call fails again.
  EXPECT_THROW(restaurant::ensureRestaurantOpsSchema(ctx, tdb.db()), std::exception);
}

// The calls race on a database where nothing has been remembered yet, so they may all try to
// create the same objects. None may fail because another was faster.
TEST(RestaurantOpsSchema, SixteenFirstCallsAtOnceAllSucceed) {
  testsupport::TempDb tdb("ops_sixteen.fdb");
  // Item and branch tables are made by one thread beforehand, which keeps the race to the
  // restaurant schema itself.
  catalog::ensureItemSchema(ctx, tdb.db());
  org::ensureBranchSchema(ctx, tdb.db());
  insert(tdb, "INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"", {});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      // An exception that left the thread's function would end the whole test program, so it is
      // caught here and recorded as a failure.
      try {
        restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  // The threads use tdb and failures by reference, so they must be finished before the count is
  // read and the database goes away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(db::tableExists(ctx, tdb.db(), "productionFireCommand"));
}

// Tasks are grouped by ticket and sorted by id within one; deleted tasks are left out, and a
// ticket without tasks gets no entry.
TEST(ProductionTaskRows, TicketsReadTheirTasksAndACenterlessTaskReadsTheDefaults) {
  testsupport::TempDb tdb("task_rows.fdb");
  restaurant::ensureRestaurantOpsSchema(ctx, tdb.db());
  // No ids: not a statement (the transaction was never begun).
  db::Tx none;
  EXPECT_TRUE(restaurant::loadTasksForTickets(ctx, none, {}).empty());

  const int64_t center =
      insert(tdb,
             "INSERT INTO \"productionCenter\" (\"productionCenterTxt\", "
             "\"productionCenterCanPrepare\", \"productionCenterCanServe\") VALUES ('Grill', FALSE, TRUE) "
             "RETURNING \"productionCenterId\"",
             {});
  auto task = [&](int64_t ticket, db::Value centerID, bool deleted) {
    return insert(tdb,
                  "INSERT INTO \"productionTask\" (\"productionTaskTicketId\", \"productionTaskCenterId\", "
                  "\"productionTaskItemTxt\", \"productionTaskQty\", \"productionTaskIsDeleted\") "
                  "VALUES (?, ?, 'Soup', 1.5, ?) RETURNING \"productionTaskId\"",
                  {ticket, centerID, deleted});
  };
  const int64_t b1 = task(11, center, false);
  // Center 999 does not exist. The task must still be returned, with default rights and an empty
  // center name.
  const int64_t a = task(10, 999, false);
  task(10, center, true);
  const int64_t a2 = task(10, center, false);
  // Ticket 12 has no tasks, and 2 to the power of 40 does not fit an INTEGER column. Neither may
  // cause an error or an entry.
  const std::vector<int64_t> ids{10, 11, 12, int64_t{1} << 40};
  db::Tx tx = tdb.db()->begin(ctx, db::TxOptions::read_only());
  auto byTicket = restaurant::loadTasksForTickets(ctx, tx, ids);
  // Checked before the lookups below, because byTicket[10] would quietly add an empty entry if the
  // key were missing. The sizes are asserted, not just expected, since indexing an empty list is
  // undefined.
  ASSERT_EQ(byTicket.size(), 2u);
  EXPECT_FALSE(byTicket.contains(12));
  ASSERT_EQ(byTicket[10].size(), 2u);
  const auto& orphan = byTicket[10][0];
  EXPECT_EQ(orphan.id, a);
  EXPECT_EQ(byTicket[10][1].id, a2);
  // The defaults are the opposite of the Grill's flags: prepare yes and serve no here, prepare no
  // and serve yes there. Rights taken from the wrong center would show.
  EXPECT_TRUE(orphan.canPrepare);
  EXPECT_TRUE(orphan.canReject);
  EXPECT_FALSE(orphan.canServe);
  EXPECT_EQ(orphan.centerTxt, "");
  EXPECT_EQ(orphan.qty, core::Decimal::parse("1.5"));
  // The insert gave neither a status nor a time, so "Sent" and the non-empty dateTime are filled
  // in for it, while sentAt stays empty.
  EXPECT_EQ(orphan.status, "Sent");
  EXPECT_EQ(orphan.sentAt, "");
  EXPECT_FALSE(orphan.dateTime.empty());
  const auto& grilled = byTicket[11][0];
  EXPECT_EQ(grilled.id, b1);
  EXPECT_EQ(grilled.centerTxt, "Grill");
  EXPECT_FALSE(grilled.canPrepare);
  EXPECT_TRUE(grilled.canServe);
  const nlohmann::ordered_json j = grilled.toJSON();
  // The ordered JSON type keeps keys as they were added; the plain one would sort them and put
  // activeOrderId before id.
  EXPECT_EQ(j.begin().key(), "id");
  EXPECT_TRUE(j["activeOrderId"].is_null());
  // The task was written moments ago. Allowing 1 keeps the test from failing when a minute passes
  // between the insert and this line.
  EXPECT_LE(j["elapsedMinutes"].get<int64_t>(), 1);
}

}  // namespace
