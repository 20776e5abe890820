// The extras of each business activity after the default rows, and a second
// run of them.
#include <functional>

#include <algorithm>

#include "api/modules.hpp"
#include "api/routes.hpp"
#include "sales/till/branch_settings.hpp"
#include "setup/warmup.hpp"
#include "workshop/server/schema.hpp"
#include "setup/seed/seed_fixture.hpp"

namespace qorvan::seedtest {
namespace {

// One activity and everything it should produce. units and parties are complete lists, so an extra
// row fails the test just as a missing one does. check is called without a test for empty and must
// be set.
struct ActivityCase {
  const char* name;
  const char* activity;
  // Copied to SeedKind. In the cases below, a repair shop with 1 runs the workshop demo and the
  // same shop with 0 does not.
  int seedKind;
  std::vector<const char*> units;    // exactly these units
  std::vector<const char*> parties;  // exactly these codes besides the employee and the vendor
  std::function<void(SeedDb&)> check;
};

class Extras : public SeedDb, public ::testing::WithParamInterface<ActivityCase> {
 public:
  using SeedDb::count;
  using SeedDb::row;
  // Raised by the plug that stands in for the workshop demo. GoogleTest builds a new fixture for
  // each case, so it starts at 0 every time.
  int workshopCalls = 0;
};

// Makes two lists comparable whatever order the query returned them in: {"b", "a"} and {"a", "b"}
// both become "a,b,". Duplicates are kept, so a unit written twice gives a different text and
// fails. The vector is taken by value, so sorting leaves the caller's list as it was.
std::string joined(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  std::string s;
  for (const auto& x : v) s += x + ",";
  return s;
}

// Seeds one activity through the same entry point as the defaults, compares units, accounts and
// the till's shift with the case, and leaves the rest to the case's own check.
TEST_P(Extras, SeedWhatTheActivityNeeds) {
  const ActivityCase& c = GetParam();
  auto p = params(c.activity);
  p.SeedKind = c.seedKind;
  // The template's own shift goes: the seed's is what is looked at.
  db->exec(ctx, "DELETE FROM \"workShift\"");
  // Takes the place of the workshop demo, so no workshop rows are needed here; it checks the
  // branch it is given and counts the call. It captures the fixture, which outlives the seed call
  // below.
  setup::SeedPlugs plugs{.workshopDemoSeeds = [this](const core::Context&, db::Tx&, int64_t branch) {
    EXPECT_EQ(branch, branchID);
    ++workshopCalls;
  }};
  seed(p, plugs);

  std::vector<std::string> units, parties, want;
  // Reads the table without a filter, so units that belong to another activity cannot slip in
  // unnoticed.
  for (db::Rows r = db->query(ctx, "SELECT \"iUnitTxt\" FROM \"iUnit\""); r.next();) units.push_back(r.get_string(0));
  for (const char* u : c.units) want.push_back(u);
  EXPECT_EQ(joined(units), joined(want));
  // The employee and the vendor are the same for each activity and are left out, so the case lists
  // just the customers and patients that set the activities apart.
  for (db::Rows r = db->query(ctx,
                              "SELECT \"accountCode\" FROM \"account\" WHERE \"accountCode\" NOT IN "
                              "('EMP-DEMO', 'VEN-DEMO')");
       r.next();) {
    parties.push_back(r.get_string(0));
  }
  // The list still holds the units from the comparison above and has to be emptied before it takes
  // the party codes.
  want.clear();
  for (const char* u : c.parties) want.push_back(u);
  EXPECT_EQ(joined(parties), joined(want));
  // Every activity that sells at a till gets the branch's first shift.
  const std::string a = c.activity;
  // The same query serves both outcomes: a till activity must have exactly one such shift, and a
  // hospital or an unknown activity must have none. Zero means something because the template's
  // shift was deleted before the seed.
  const bool till = a == "sales" || a == "salesMaintenance" || a == "restaurant" || a == "pharmacy";
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"workShift\" WHERE \"workShiftCode\" = 'WS-MAIN' AND \"workShiftBranchId\" = ? "
                  "AND \"workShiftIsActive\" = TRUE AND \"workShiftTxt\" = 'الوردية الرئيسية'",
                  {branchID}),
            till ? 1 : 0)
      << a;
  c.check(*this);
}

// Shared by the cases that should have nothing from the clinic, the pharmacy or the kitchen. The
// cast relies on being called from the Extras test, which passes its own fixture.
const std::function<void(SeedDb&)> noClinicOrKitchen = [](SeedDb& t) {
  auto& s = static_cast<Extras&>(t);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"service\""), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"productionCenter\""), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"diningTable\""), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"department\" WHERE \"departmentCode\" = 'PHARMACY'"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"diagnosis\""), 0);
};

// The two repair shop cases differ only in the seed kind, 0 against 1, and expect 0 and 1 calls of
// the plug. The unknown activity still gets the base unit but no party, which shows that the cash
// customer belongs to the extras and not to the defaults.
INSTANTIATE_TEST_SUITE_P(
    Seed, Extras,
    ::testing::Values(
        ActivityCase{"Sales", "sales", 0, {"قطعة", "علبة", "كرتون", "كجم"}, {"CASH-CUST"}, noClinicOrKitchen},
        ActivityCase{"Pharmacy",
                     "pharmacy",
                     0,
                     {"قطعة", "علبة"},
                     {"CASH-CUST", "PAT-DEMO"},
                     [](SeedDb& t) {
                       auto& s = static_cast<Extras&>(t);
                       // The pharmacy gets a department of its own that stays out of booking,
                       // unlike MAIN, which the defaults make bookable.
                       auto d = s.row(
                           "SELECT \"departmentShowInBooking\", \"departmentTxt\" FROM \"department\" "
                           "WHERE \"departmentCode\" = 'PHARMACY'");
                       ASSERT_TRUE(d);
                       EXPECT_FALSE(d->get_bool(0));
                       EXPECT_EQ(d->get_string(1), "الصيدلية");
                       EXPECT_EQ(s.row("SELECT \"accountGender\" FROM \"account\" WHERE \"accountCode\" = 'PAT-DEMO'")
                                     ->get_string(0),
                                 "male");
                       // A pharmacy has a demo patient as the hospital does, but no service to
                       // book.
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"service\""), 0);
                     }},
        ActivityCase{"Hospital",
                     "hospital",
                     0,
                     {"قطعة"},
                     {"CASH-CUST", "PAT-DEMO"},
                     [](SeedDb& t) {
                       auto& s = static_cast<Extras&>(t);
                       // Joining the department puts the link into the count: a service filed
                       // under no department, or under one other than MAIN, gives 0.
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"service\" v JOIN \"department\" d ON d.\"departmentId\" "
                                         "= v.\"serviceDepartmentId\" WHERE v.\"serviceCode\" = 'SVC-GEN' "
                                         "AND d.\"departmentCode\" = 'MAIN' AND v.\"serviceDirectSalePrice\" = 100"),
                                 1);
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"diagnosis\" WHERE \"diagnosisTxt\" = 'فحص عام'"), 1);
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"examNoteTemplate\""), 1);
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"receptionNote\""), 1);
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"serviceNote\""), 1);
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"productionCenter\""), 0);
                     }},
        ActivityCase{"RestaurantWithoutSamples",
                     "restaurant",
                     0,
                     {"قطعة", "علبة", "كرتون", "كجم"},
                     {"CASH-CUST"},
                     [](SeedDb& t) {
                       auto& s = static_cast<Extras&>(t);
                       // Reads the id of the production center, not a number of rows. The item's
                       // department and the branch setting below must both lead to this id.
                       const int64_t kitchen = s.count(
                           "SELECT \"productionCenterId\" FROM \"productionCenter\" WHERE "
                           "\"productionCenterCode\" = 'PC-MAIN'");
                       // count() returns 0 when no row is found, so this stops the test before a
                       // missing kitchen is compared with anything.
                       ASSERT_GT(kitchen, 0);
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"diningTable\" WHERE \"diningTableCode\" = 'TBL-01'"),
                                 1);
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"printType\" WHERE \"printTypeCode\" = 'KITCHEN'"), 1);
                       // Follows the whole chain from the demo item to its department and from
                       // there to the production center. The item has to sit in the kitchen's
                       // department, not in the general one.
                       EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"item\" i JOIN \"iDepartment\" d ON d.\"iDepartmentId\" = "
                                         "i.\"itemDepartmentId\" WHERE i.\"itemCode\" = 'ITEM-DEMO' AND "
                                         "d.\"iDepartmentTxt\" = 'قسم مطبخ' AND d.\"iDepartmentProductionCenterId\" = ?",
                                         {kitchen}),
                                 1);
                       auto setting = s.row(
                           "SELECT \"posBranchSettingValue\" FROM \"posBranchSetting\" WHERE "
                           "\"posBranchSettingKey\" = 'restaurant.production.defaultCenterId'");
                       ASSERT_TRUE(setting);
                       // Settings are stored as text, so the id is turned into a string before the
                       // comparison.
                       EXPECT_EQ(setting->get_string(0), std::to_string(kitchen));
                     }},
        ActivityCase{"RepairShopFromOnboardingHasNoWorkshopDemo",
                     "salesMaintenance",
                     0,
                     {"قطعة", "علبة", "كرتون", "كجم"},
                     {"CASH-CUST"},
                     [](SeedDb& t) { EXPECT_EQ(static_cast<Extras&>(t).workshopCalls, 0); }},
        ActivityCase{"RepairShopFromTheSeedRouteRunsTheWorkshopDemo",
                     "salesMaintenance",
                     1,
                     {"قطعة", "علبة", "كرتون", "كجم"},
                     {"CASH-CUST"},
                     [](SeedDb& t) { EXPECT_EQ(static_cast<Extras&>(t).workshopCalls, 1); }},
        ActivityCase{"UnknownActivityGetsNoExtras", "bakery", 0, {"قطعة"}, {}, noClinicOrKitchen}),
    [](const ::testing::TestParamInfo<ActivityCase>& i) { return std::string(i.param.name); });

using ExtrasAgain = SeedDb;

// The second run calls the extras writer directly instead of going through seed(), so the repeat
// tests that writer itself and does not depend on what the defaults do when their rows are already
// there.
TEST_F(ExtrasAgain, ASecondRestaurantRunLeavesOneOfEachAndTheSameSetting) {
  seed(params("restaurant"));
  auto p = params("restaurant");
  // params() leaves the warehouse unset, and a direct call has to be told which one to use. The
  // table holds a single warehouse, so no filter is needed.
  p.WarehouseID = count("SELECT \"warehouseId\" FROM \"warehouse\"");
  const auto before = liveCounts();
  // The setting holds the production center's id as text. Counts alone would not notice it being
  // pointed at another center, so the value is compared too.
  const std::string setting = row("SELECT \"posBranchSettingValue\" FROM \"posBranchSetting\"")->get_string(0);
  inTx([&](db::Tx& tx) { setup::seedActivityOperationalExtras(ctx, tx, p); });
  EXPECT_EQ(liveCounts(), before);
  EXPECT_EQ(row("SELECT \"posBranchSettingValue\" FROM \"posBranchSetting\"")->get_string(0), setting);
}

// Tries the setting writer without a branch, then on a key that already exists, and looks at each
// column it may or may not change.
TEST_F(ExtrasAgain, TheBranchSettingWriterChangesOnlyValueUserAndTime) {
  setup::sqlExecer e(db);
  // Branch 0 means no branch: the call must return without writing a row and without an error.
  pos::upsertSeedPosBranchSetting(ctx, e, 0, "restaurant.production.defaultCenterId", "5");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posBranchSetting\""), 0);
  // The row starts with value 'old', user 7 and no time, so each column the writer should change
  // has a starting value that differs from the expected one.
  exec(
      "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
      "\"posBranchSettingValue\", \"posBranchSettingUserId\", \"posBranchSettingIsDeleted\") VALUES (?, 'k', 'old', 7, "
      "FALSE)",
      {branchID});
  pos::upsertSeedPosBranchSetting(ctx, e, branchID, "k", "new");
  auto r =
      row("SELECT \"posBranchSettingValue\", \"posBranchSettingUserId\", \"posBranchSettingDateTime\", "
          "\"posBranchSettingBranchId\" FROM \"posBranchSetting\"");
  // One row after the call shows that the existing key was updated and not added again. The user
  // goes from 7 to 1 and the time from NULL to a value, while the branch stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posBranchSetting\""), 1);
  EXPECT_EQ(r->get_string(0), "new");
  EXPECT_EQ(r->get_int64(1), 1);
  EXPECT_FALSE(r->is_null(2));
  EXPECT_EQ(r->get_int64(3), branchID);
}

// Seeds a repair shop as onboarding does, brings the database to the state of a running
// installation, then runs the extras twice with seed kind 1. No plug is passed, so real workshop
// rows are written and counted.
TEST_F(ExtrasAgain, TheSeedRouteGivesARepairShopItsWorkshopDemoOnce) {
  seed(params("salesMaintenance"));  // onboarding: no workshop demo
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\""), 0);
  // The seed route serves a running installation: warmed up, its tenders
  // written.
  setup::WarmupCoreSchemas(ctx, db, api::warmupSteps(api::serverModules()));
  workshop::ensureMaintenanceWave11Schema(ctx, db);
  setup::finalizeOperationalSeedPaymentMethods(ctx, db);
  // Adds a second warehouse next to MAIN. From here on a warehouse has to be looked up by its
  // code, as the parameters below do.
  exec(
      "INSERT INTO \"warehouse\" (\"warehouseCode\", \"warehouseTxt\", \"warehouseIsActive\", \"warehouseIsDeleted\") "
      "VALUES ('BENCH', 'Bench', TRUE, FALSE)");
  auto p = params("salesMaintenance");
  p.SeedKind = 1;
  p.WarehouseID = count("SELECT \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN'");
  inTx([&](db::Tx& tx) { setup::seedActivityOperationalExtras(ctx, tx, p); });
  // Each receipt number must be found exactly once, so a demo that was skipped and one that was
  // written twice both fail, and the message names which.
  for (const char* receipt : {"MR-W2-DEMO", "MR-W3-DEMO", "MR-W10-DEMO", "MR-W4-QUOTE", "MR-W5-STOCK"}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestReceiptNo\" = ?", {receipt}), 1)
        << receipt;
  }
  // The totals are taken after the first run and cover rows beyond the receipts listed above, so
  // the second run cannot add a request or ticket under another number either.
  const int64_t requests = count("SELECT COUNT(*) FROM \"maintenanceRequest\"");
  const int64_t tickets = count("SELECT COUNT(*) FROM \"maintenanceTicket\"");
  inTx([&](db::Tx& tx) { setup::seedActivityOperationalExtras(ctx, tx, p); });
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\""), requests);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTicket\""), tickets);
}

}  // namespace
}  // namespace qorvan::seedtest
