// The workshop defaults of a template's bootstrap on a real embedded
// database: the two damage account settings of a branch and the device
// masters.
#include "workshop/server/bootstrap_defaults.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "ledger/account_card_schema.hpp"
#include "sales/till/branch_settings.hpp"
#include "stock/stock_transfer_links.hpp"
#include "support/temp_db.hpp"

namespace qorvan::workshop {
namespace {

// Each test gets its own installation: SetUp opens the main database and ensures the branch
// setting table and the account cards, which the defaults read and write. The database is closed
// in TearDown, while the installation that holds its files still exists.
class WorkshopBootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    db = inst.open_main();
    pos::ensurePosBranchSettingSchema(ctx, db);
    ledger::ensureAccountCardSchema(ctx, db);
  }
  void TearDown() override { db->close(); }
  void setting(int64_t branch, std::string_view key, const std::string& value) {
    pos::upsertSeedPosBranchSetting(ctx, db, branch, key, value);
  }
  // Gives the live value of one branch and key, or nothing when there is no such row. IS DISTINCT
  // FROM TRUE also accepts a row whose deleted flag is NULL, which a plain comparison with FALSE
  // would drop.
  std::optional<std::string> stored(int64_t branch, std::string_view key) {
    auto row = db->query_row(ctx,
                             "SELECT \"posBranchSettingValue\" FROM \"posBranchSetting\" WHERE "
                             "\"posBranchSettingBranchId\" = ? AND \"posBranchSettingKey\" = ? AND "
                             "\"posBranchSettingIsDeleted\" IS DISTINCT FROM TRUE",
                             {branch, std::string(key)});
    if (!row) return std::nullopt;
    return row->get_string(0);
  }

  testsupport::TempInstall inst;
  core::Context ctx = core::Context::background();
  std::shared_ptr<db::Database> db;
};

// The seeded chart repairs its own cards, so "52" and "114" are always
// there as detail cards once the chart is ensured.
TEST_F(WorkshopBootstrap, DamageSettingsTakeTheChartCardsAndNeverChangeASetOne) {
  const int64_t expense = stock::loadAccountCardIDByCodeQuery(ctx, db, "52");
  const int64_t inventory = stock::loadAccountCardIDByCodeQuery(ctx, db, "114");
  ASSERT_GT(expense, 0);
  ASSERT_GT(inventory, 0);
  // Branch 2 has no expense setting, and branches 4, 5 and 6 hold "0", "-1" and "x", which name no
  // card, so they take the id of card "52". Branch 3 keeps its "77" although no card with that id
  // is made here.
  const struct {
    int64_t branch;
    std::optional<std::string> expenseBefore;
    std::optional<std::string> expenseAfter;
  } cases[] = {
      {2, std::nullopt, std::to_string(expense)}, {3, "77", "77"},
      {4, "0", std::to_string(expense)},          {5, "-1", std::to_string(expense)},
      {6, "x", std::to_string(expense)},
  };
  for (const auto& c : cases) {
    // The inventory setting is left unset in each case, so it must be filled in even where the
    // expense one is kept.
    if (c.expenseBefore) setting(c.branch, kDamageExpenseCardSetting, *c.expenseBefore);
    ensureMaintenanceDamageGlBranchSettings(ctx, db, c.branch);
    EXPECT_EQ(stored(c.branch, kDamageExpenseCardSetting), c.expenseAfter) << c.branch;
    EXPECT_EQ(stored(c.branch, kDamageInventoryCardSetting), std::to_string(inventory)) << c.branch;
  }
  // With both settings present the call must write nothing, and the same goes for branch 0. The
  // count takes in the whole table, deleted rows included, so a row added under another branch or
  // key would show too.
  setting(7, kDamageExpenseCardSetting, "5");
  setting(7, kDamageInventoryCardSetting, "6");
  const int64_t before = db->query_row(ctx, "SELECT COUNT(*) FROM \"posBranchSetting\"")->get_int64(0);
  ensureMaintenanceDamageGlBranchSettings(ctx, db, 7);
  ensureMaintenanceDamageGlBranchSettings(ctx, db, 0);
  EXPECT_EQ(db->query_row(ctx, "SELECT COUNT(*) FROM \"posBranchSetting\"")->get_int64(0), before);
  EXPECT_EQ(stored(7, kDamageInventoryCardSetting), "6");
}

TEST_F(WorkshopBootstrap, EmptyDeviceMastersGetTheirDefaults) {
  seedMaintenanceWave0Bootstrap(ctx, db);
  for (const char* master : {"deviceType", "deviceAccessory"}) {
    EXPECT_GT(db->query_row(ctx, std::string("SELECT COUNT(*) FROM \"") + master + "\"")->get_int64(0), 0) << master;
  }
}

}  // namespace
}  // namespace qorvan::workshop
