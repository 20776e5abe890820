#pragma once
// An insurer's share of a visit episode: the share row, its spread over the
// episode's approved charges as negative "InsuranceAdjustment" lines, and
// the contract entity's own posted invoice of the share. A save of one
// episode's share holds the episode's row lock, so two saves leave one
// current share and one set of lines.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// Cancels the episode's earlier share lines and spreads the share over its
// base in tx; the share row's amount becomes what was spread.
void applyVisitInsuranceShareCharges(const core::Context& ctx, db::Tx& tx, int64_t episodeID, int64_t shareID,
                                     int64_t userID, const core::CivilTime& at, core::Decimal percent,
                                     core::Decimal amount);

struct ContractInvoice {
  int64_t salesInvoiceID = 0;
  std::string error;  // the refusal's or failure's code
};
// The share billed to the customer on one posted credit invoice, in the
// session's branch or else the episode's.
ContractInvoice issueVisitEpisodeInvoiceForCustomer(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                    int64_t sessionBranchID, int64_t userID, int64_t episodeID,
                                                    int64_t customerID, std::string_view salesChannel,
                                                    core::Decimal amount);

// POST /visit-episodes/:id/insurance-share
void UpsertVisitInsuranceShare(http::Ctx& c);
// POST /visit-episodes/:id/issue-contract-invoice
void IssueContractEntityInvoice(http::Ctx& c);

}  // namespace qorvan::hospital
