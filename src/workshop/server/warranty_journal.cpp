/*
 * Books what an agent owes for a warranty repair as a two-line journal entry within the caller's
 * transaction. The approval entry point filters by cost, warranty source and agent, makes sure the
 * branch has a recovery card setting, then hands over to the posting function, which resolves both
 * cards and writes the entry. Cases that do not qualify return silently, so the approval goes on
 * without an entry.
 */
#include "workshop/server/warranty_journal.hpp"

#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "ledger/branch_settings.hpp"
#include "ledger/journal_writer.hpp"
#include "sales/till/branch_settings.hpp"
#include "purchases/documents.hpp"
#include "stock/stock_transfer_links.hpp"
#include "workshop/server/guarantee.hpp"

namespace qorvan::workshop {
namespace {

// Callers take a result of 0 or less as "no card set".
int64_t settingCard(const core::Context& ctx, const db::Querier& db, int64_t branchID) {
  const ledger::BranchSettings s = pos::loadPosBranchSettingsMap(ctx, db, branchID);
  return ledger::posBranchSettingInt(&s, kAgentRecoveryCardSetting);
}

}  // namespace

int64_t resolveMaintenanceWarrantyRecoveryAccount(const core::Context& ctx, const db::Querier& db, int64_t branchID) {
  if (const int64_t card = settingCard(ctx, db, branchID); card > 0) return card;
  return stock::loadAccountCardIDByCodeQuery(ctx, db, "42");
}

// A card already set is never overwritten, and nothing is stored for a branch id of 0 or less or
// when card "42" is not found.
void ensureMaintenanceWarrantyGlBranchSettings(const core::Context& ctx, const db::Querier& db, int64_t branchID) {
  if (branchID <= 0 || settingCard(ctx, db, branchID) > 0) return;
  const int64_t card = stock::loadAccountCardIDByCodeQuery(ctx, db, "42");
  if (card > 0) pos::upsertSeedPosBranchSetting(ctx, db, branchID, kAgentRecoveryCardSetting, std::to_string(card));
}

void postMaintenanceWarrantyJournalTx(const core::Context& ctx, const DbPtr& /*db*/, db::Tx& tx, int64_t requestID,
                                      int64_t branchID, int64_t agentPartyID, int64_t userID, core::Decimal amount,
                                      const std::string& receiptNo) {
  if (requestID <= 0 || agentPartyID <= 0 || amount.micros() <= 0) return;
  const int64_t recovery = resolveMaintenanceWarrantyRecoveryAccount(ctx, tx, branchID);
  // With neither a setting nor card "42" there is no account to credit, so no entry is written.
  if (recovery <= 0) return;
  auto r = tx.query_row(ctx,
                        "SELECT COALESCE(\"accountAccountCardId\", 0) FROM \"account\" WHERE \"accountId\" = ? AND "
                        "\"accountIsDeleted\" IS DISTINCT FROM TRUE",
                        {agentPartyID});
  const int64_t agentCard = r ? r->get_int64(0) : 0;
  const std::string notes =
      core::text::trimToVarchar222("Maintenance agent warranty recovery #" + core::text::trimmed(receiptNo));
  ledger::JournalCurrencyStamp stamp;
  // The stamp carries the branch, the only field set here.
  stamp.BranchID = branchID;
  ledger::insertTwoLineJournalEntryTx(ctx, tx, "JE-MWAR", "maintenanceWarranty", requestID, agentCard, amount, notes,
                                      recovery, userID, purchases::nowCivil(), stamp);
}

void tryPostMaintenanceAgentWarrantyJournalOnRepairApproveTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                                             int64_t requestID, int64_t ticketID, int64_t branchID,
                                                             int64_t userID, core::Decimal warrantyCost,
                                                             const std::string& receiptNo) {
  // The cheap checks come first, so a repair without warranty cost reads nothing from the
  // database.
  if (ticketID <= 0 || warrantyCost.micros() <= 0) return;
  const MaintenanceTicketWarrantyFields wf = loadMaintenanceTicketWarrantyTx(ctx, tx, ticketID);
  // Spaces and letter case are ignored: " agentwarranty " passes.
  if (!core::text::equal_fold(core::text::trimmed(wf.Source), "AgentWarranty")) return;
  const int64_t agent = loadCustomerDeviceAgentPartyAccountForRequestTx(ctx, tx, requestID);
  if (agent <= 0) return;
  // Runs before posting and on the same transaction, so the lookup that follows sees the setting
  // just stored.
  ensureMaintenanceWarrantyGlBranchSettings(ctx, tx, branchID);
  postMaintenanceWarrantyJournalTx(ctx, db, tx, requestID, branchID, agent, userID, warrantyCost, receiptNo);
}

}  // namespace qorvan::workshop
