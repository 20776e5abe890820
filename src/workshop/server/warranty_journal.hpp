#pragma once
// The recovery of an agent warranty repair: a two-line journal debiting the
// device's agent party and crediting the branch's warranty recovery card.
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::workshop {

using DbPtr = std::shared_ptr<db::Database>;

inline constexpr std::string_view kAgentRecoveryCardSetting = "maintenance.warranty.agentRecoveryRevenueAccountCardId";

// The branch's setting, else the detail card "42"; 0 for none. The branch
// settings table is ensured before.
int64_t resolveMaintenanceWarrantyRecoveryAccount(const core::Context& ctx, const db::Querier& db, int64_t branchID);
// Stores the card "42" as the branch's setting when it has none, through the
// shared database (not the caller's transaction).
void ensureMaintenanceWarrantyGlBranchSettings(const core::Context& ctx, const db::Querier& db, int64_t branchID);
void postMaintenanceWarrantyJournalTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx, int64_t requestID,
                                      int64_t branchID, int64_t agentPartyID, int64_t userID, core::Decimal amount,
                                      const std::string& receiptNo);
// After the repair invoice is posted: the entry of an "AgentWarranty"
// ticket with a warranty cost and an agent party; nothing otherwise.
void tryPostMaintenanceAgentWarrantyJournalOnRepairApproveTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                                             int64_t requestID, int64_t ticketID, int64_t branchID,
                                                             int64_t userID, core::Decimal warrantyCost,
                                                             const std::string& receiptNo);

}  // namespace qorvan::workshop
