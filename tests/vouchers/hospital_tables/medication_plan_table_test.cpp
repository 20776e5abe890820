// The medication plan table: made with its columns on first call, then
// steady calls run no DDL; an existing table is left as it is.
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "db/schema.hpp"
#include "vouchers/hospital_tables/medication_plan_table.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Each case works on a temporary database file of its own and judges the schema call by its
// effects: which columns exist, what a bare insert leaves in a row, and whether the DDL counter
// moved. One case starts without the table, the other with a table made by hand beforehand.
const core::Context ctx = core::Context::background();

TEST(MedicationPlanTable, MadeOnceWithItsColumnsThenSteady) {
  testsupport::TempDb tdb("mar_plan.fdb");
  hospital::ensureMARMedicationPlanSchema(ctx, tdb.db());
  for (const char* c : {"marMedicationPlanAdmissionId", "marMedicationPlanEpisodeId", "marMedicationPlanItemId",
                        "marMedicationPlanItemTxt", "marMedicationPlanDoseTxt", "marMedicationPlanFreqHours",
                        "marMedicationPlanRouteTxt", "marMedicationPlanStartAt", "marMedicationPlanEndAt",
                        "marMedicationPlanStatus", "marMedicationPlanPharmacyOrderLineId", "marMedicationPlanIsDeleted",
                        "marMedicationPlanUserId", "marMedicationPlanDateTime"})
    EXPECT_TRUE(db::columnExists(ctx, tdb.db(), "marMedicationPlan", c)) << c;
  // The insert names a single column, so the row read back shows what the table supplies by
  // itself: a generated id, 1 for the first row, and NULL for the status and the deleted flag.
  tdb->exec(ctx, "INSERT INTO \"marMedicationPlan\" (\"marMedicationPlanItemTxt\") VALUES ('x')");
  auto r = tdb->query_row(ctx,
                          "SELECT \"marMedicationPlanId\", \"marMedicationPlanStatus\", "
                          "\"marMedicationPlanIsDeleted\" FROM \"marMedicationPlan\"");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_int64(0), 1);
  EXPECT_TRUE(r->is_null(1)) << "no defaults";
  EXPECT_TRUE(r->is_null(2));

  // Later calls find the table (a pooled handle keeps that answer).
  const auto ddl = db::schemaDDLCount();
  // The counter was read after the call that made the table, so only DDL run by these two calls
  // could change it.
  hospital::ensureMARMedicationPlanSchema(ctx, tdb.db());
  hospital::ensureMARMedicationPlanSchema(ctx, tdb.db());
  EXPECT_EQ(db::schemaDDLCount(), ddl);
}

TEST(MedicationPlanTable, AnExistingTableIsLeftAsItIs) {
  testsupport::TempDb tdb("mar_plan_landed.fdb");
  // The hand-made table has just its id column. A call that filled in missing columns would
  // therefore make marMedicationPlanItemId appear.
  tdb->exec_ddl(ctx, "CREATE TABLE \"marMedicationPlan\" (\"marMedicationPlanId\" INTEGER)");
  hospital::ensureMARMedicationPlanSchema(ctx, tdb.db());
  EXPECT_FALSE(db::columnExists(ctx, tdb.db(), "marMedicationPlan", "marMedicationPlanItemId"));
}

}  // namespace
