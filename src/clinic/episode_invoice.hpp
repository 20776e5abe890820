#pragma once
// The episode invoice: a visit episode's approved charges as one sales
// invoice on credit, drafted with its charges marked in one transaction,
// then posted on its own; a failed post gives the charges back.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "reception/server/hooks.hpp"

namespace qorvan::clinic {

// The charges of one source kind (empty for all) by the user, in the
// episode's branch or else the session's. The refusal's or failure's code
// comes back in error, with the unposted invoice's id when the post failed.
reception::VisitInvoice issueVisitEpisodeInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                 int64_t episodeID, std::string_view sourceKind, int64_t userID,
                                                 int64_t sessionBranchID);
// The same invoice in two steps for a caller's one transaction (see
// reception::ReceptionHooks): checked and computed, nothing written; then
// saved, its charges marked, and posted in tx. The caller holds the
// episode's lock and the turn of the invoice's numbering.
reception::PreparedVisitInvoice prepareVisitEpisodeInvoice(const core::Context& ctx,
                                                           const std::shared_ptr<db::Database>& db, int64_t episodeID,
                                                           std::string_view sourceKind, int64_t userID,
                                                           int64_t sessionBranchID);
int64_t writeVisitEpisodeInvoiceTx(const core::Context& ctx, db::Tx& tx, const reception::PreparedVisitInvoice& p,
                                   int64_t userID);

}  // namespace qorvan::clinic
