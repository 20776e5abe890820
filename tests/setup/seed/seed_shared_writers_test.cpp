// The small writers and look-ups every seed step shares.
#include "setup/onboarding/wizard_steps.hpp"
#include "setup/seed/seed_fixture.hpp"

namespace qorvan::seedtest {
namespace {

using SharedWriters = SeedDb;

// The arguments 0 and 5 differ on purpose: the first call writes the row with a NULL department,
// and the second must neither add a row nor fill the department in.
TEST_F(SharedWriters, TheServiceIsWrittenOnceEvenWithoutDepartment) {
  inTx([&](db::Tx& tx) { setup::insertSeedGeneralService(ctx, tx, 0); });
  inTx([&](db::Tx& tx) { setup::insertSeedGeneralService(ctx, tx, 5); });
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"service\" WHERE \"serviceCode\" = 'SVC-GEN' AND \"serviceDepartmentId\" IS NULL"),
      1);
  // The count above skips rows with a department, so the whole table is counted too, to catch a
  // second row written for 5.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"service\""), 1);
}

TEST_F(SharedWriters, LookupsSeeOnlyLiveRows) {
  exec("INSERT INTO \"iUnit\" (\"iUnitTxt\", \"iUnitIsDeleted\") VALUES ('علبة', TRUE)");
  exec("INSERT INTO \"iUnit\" (\"iUnitTxt\", \"iUnitIsDeleted\") VALUES (' قطعة ', FALSE)");
  const setup::sqlExecer e(db);
  // A lookup without a match throws instead of returning an id, so reaching ADD_FAILURE means the
  // deleted row matched.
  try {
    setup::lookupSeedUnitID(ctx, e, "علبة");
    ADD_FAILURE() << "a deleted unit was found";
  } catch (const core::Error& err) {
    EXPECT_EQ(err.text(), setup::kErrNoRows);
  }
  const int64_t piece = setup::lookupSeedUnitID(ctx, e, "قطعة");
  setup::insertSeedUnit(ctx, e, "قطعة");  // found with its spaces: not written again
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"iUnit\" WHERE \"iUnitIsDeleted\" = FALSE"), 1);
  // count() returns the first integer of any query, so it can read the id here; this relies on the
  // single live row checked above.
  EXPECT_EQ(count("SELECT \"iUnitId\" FROM \"iUnit\" WHERE \"iUnitIsDeleted\" = FALSE"), piece);
}

// "MAIN" must match the stored '  Main ', so the insert returns the existing id and adds no row,
// but still switches that row's booking flag from FALSE to TRUE.
TEST_F(SharedWriters, TheDepartmentCodeIsFoundWhateverItsCaseAndSpaces) {
  exec(
      "INSERT INTO \"department\" (\"departmentCode\", \"departmentTxt\", \"departmentShowInBooking\", "
      "\"departmentIsDeleted\") VALUES ('  Main ', 'أ', FALSE, FALSE)");
  const setup::sqlExecer e(db);
  const int64_t id = setup::insertSeedDepartmentCode(ctx, e, branchID, 0, 0, "MAIN", "القسم الرئيسي", true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"department\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"department\" WHERE \"departmentId\" = ? AND \"departmentShowInBooking\" = TRUE",
                  {id}),
            1);
  EXPECT_EQ(setup::lookupSeedDepartmentByCode(ctx, e, "main"), id);
}

TEST(SeedDone, AMissingWarehouseTableIsNotDone) {
  testsupport::TempDb fresh;
  const core::Context ctx = core::Context::background();
  EXPECT_FALSE(setup::operationalSeedAlreadyDone(ctx, setup::sqlExecer(fresh.db())));
}

}  // namespace
}  // namespace qorvan::seedtest
