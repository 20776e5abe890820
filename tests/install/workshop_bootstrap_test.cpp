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
#include "pos/branch_settings.hpp"
#include "support/temp_db.hpp"

namespace qorvan::workshop {
namespace {

class WorkshopBootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    db = inst.open_main();
    pos::ensurePosBranchSettingSchema(ctx, db);
    ledger::ensureAccountCardSchema(ctx, db);
  }
  void TearDown() override { db->close(); }
  int64_t card(const std::string& code, const std::string& type = "detail") {
    db::Tx tx = db->begin(ctx);
    const int64_t id = tx.query_row(ctx, "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
                                         "\"accountCardType\") VALUES (?, ?, ?) RETURNING \"accountCardId\"",
                                    {code, code, type})
                           ->get_int64(0);
    tx.commit();
    return id;
  }
  void setting(int64_t branch, std::string_view key, const std::string& value) {
    pos::upsertSeedPosBranchSetting(ctx, db, branch, key, value);
  }
  std::optional<std::string> stored(int64_t branch, std::string_view key) {
    auto row = db->query_row(ctx, "SELECT \"posBranchSettingValue\" FROM \"posBranchSetting\" WHERE "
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

TEST_F(WorkshopBootstrap, DamageSettingsFollowTheChartAndNeverChangeASetOne) {
  const int64_t expense = card("52");
  card("114", "main");  // a main card is not the inventory card
  ensureMaintenanceDamageGlBranchSettings(ctx, db, 1);
  EXPECT_EQ(stored(1, kDamageExpenseCardSetting), std::nullopt);
  EXPECT_EQ(stored(1, kDamageInventoryCardSetting), std::nullopt);

  const int64_t inventory = card(" 114 ");
  const struct {
    int64_t branch;
    std::optional<std::string> expenseBefore;
    std::optional<std::string> expenseAfter;
    std::optional<std::string> inventoryAfter;
  } cases[] = {
      {2, std::nullopt, std::to_string(expense), std::to_string(inventory)},
      {3, "77", "77", std::to_string(inventory)},
      {4, "0", std::to_string(expense), std::to_string(inventory)},
      {5, "-1", std::to_string(expense), std::to_string(inventory)},
      {6, "x", std::to_string(expense), std::to_string(inventory)},
  };
  for (const auto& c : cases) {
    if (c.expenseBefore) setting(c.branch, kDamageExpenseCardSetting, *c.expenseBefore);
    ensureMaintenanceDamageGlBranchSettings(ctx, db, c.branch);
    EXPECT_EQ(stored(c.branch, kDamageExpenseCardSetting), c.expenseAfter) << c.branch;
    EXPECT_EQ(stored(c.branch, kDamageInventoryCardSetting), c.inventoryAfter) << c.branch;
  }
  const int64_t before =
      db->query_row(ctx, "SELECT COUNT(*) FROM \"posBranchSetting\"")->get_int64(0);
  ensureMaintenanceDamageGlBranchSettings(ctx, db, 0);
  EXPECT_EQ(db->query_row(ctx, "SELECT COUNT(*) FROM \"posBranchSetting\"")->get_int64(0), before);
}

TEST_F(WorkshopBootstrap, EmptyDeviceMastersGetTheirDefaults) {
  seedMaintenanceWave0Bootstrap(ctx, db);
  for (const char* master : {"deviceType", "deviceAccessory"}) {
    EXPECT_GT(db->query_row(ctx, std::string("SELECT COUNT(*) FROM \"") + master + "\"")->get_int64(0), 0) << master;
  }
}

}  // namespace
}  // namespace qorvan::workshop
