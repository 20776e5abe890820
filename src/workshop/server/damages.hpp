#pragma once
// Damaged custody parts written off at average cost, with their journal
// entry ("JE-MDMG-<id>"), and their reversal.
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::workshop {

// itemAverageCost of the live item, 6 places; 0 for a missing one.
core::Decimal loadItemAverageCostTx(const core::Context& ctx, db::Tx& tx, int64_t itemID);

// The cost is the quantity as sent times the average cost, to 6 places.
struct MaintenanceDamageJournal {
  int64_t entryID = 0;  // 0: none posted
  core::Decimal cost;
};
MaintenanceDamageJournal postMaintenanceDamageJournalTx(const core::Context& ctx,
                                                        const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                                        int64_t damageID, int64_t branchID, int64_t itemID,
                                                        int64_t userID, core::WideDecimal qty, const std::string& notes);

// The damage read under its lock, custody given back, its entry and itself
// deleted; "maintenanceDamageNotFound" (a missing or reversed one) and
// "maintenanceDamageNotReversible".
void reverseMaintenanceDamageTx(const core::Context& ctx, db::Tx& tx, int64_t damageID, int64_t userID);

}  // namespace qorvan::workshop
