/*
 * Prepares a database for the repair workshop: one function creates the schema before seeding the
 * text masters, the other points a branch's two damage settings at account cards found by their
 * codes. The second ensures the settings and account card tables first, since it reads both.
 */
#include "workshop/server/bootstrap_defaults.hpp"

#include <string>

#include "ledger/account_card_schema.hpp"
#include "ledger/branch_settings.hpp"
#include "sales/till/branch_settings.hpp"
#include "stock/stock_transfer_links.hpp"
#include "workshop/server/schema.hpp"

namespace qorvan::workshop {

void seedMaintenanceWave0Bootstrap(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureMaintenanceWave1Schema(ctx, db);
  seedMaintenanceWave0TxtMastersIfEmpty(ctx, db);
}

void ensureMaintenanceDamageGlBranchSettings(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             int64_t branchID) {
  if (branchID <= 0) return;
  pos::ensurePosBranchSettingSchema(ctx, db);
  ledger::ensureAccountCardSchema(ctx, db);
  const ledger::BranchSettings settings = pos::loadPosBranchSettingsMap(ctx, db, branchID);
  const bool expenseSet = ledger::posBranchSettingInt(&settings, kDamageExpenseCardSetting) > 0;
  const bool inventorySet = ledger::posBranchSettingInt(&settings, kDamageInventoryCardSetting) > 0;
  // Leaves before the card lookups, so a branch with both settings needs no matching cards in its
  // chart.
  if (expenseSet && inventorySet) return;
  const int64_t expense = stock::loadAccountCardIDByCodeQuery(ctx, db, "52");
  const int64_t inventory = stock::loadAccountCardIDByCodeQuery(ctx, db, "114");
  if (expense <= 0 || inventory <= 0) return;
  // Each setting is judged by itself: with the expense card set to 7 and the inventory card unset,
  // only the inventory setting is written.
  if (!expenseSet)
    pos::upsertSeedPosBranchSetting(ctx, db, branchID, kDamageExpenseCardSetting, std::to_string(expense));
  if (!inventorySet) {
    pos::upsertSeedPosBranchSetting(ctx, db, branchID, kDamageInventoryCardSetting, std::to_string(inventory));
  }
}

}  // namespace qorvan::workshop
