#pragma once
// What an admission's deposits leave over once its charges are taken off:
// the patient's credit. It reaches his card as a sales return of the
// deposit invoices (revenue gives back what the stay did not use), and it
// leaves the business as a patient cash refund whose positive charge line
// brings the episode back to 0.
#include <cstdint>
#include <memory>

#include "clinic/hooks.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// The credit the episode stands at: what its approved, uninvoiced charges
// (deposits and refunds included) fall below 0, else 0.
core::Decimal episodeDepositCredit(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t episodeID);

// Posts the sales returns (one per deposit invoice, oldest first, each up
// to what is not yet returned of it) that make the patient's card show the
// episode's credit: credit less what earlier returns gave and refunds took
// back. Nothing when that is not above 0; run again, nothing more.
void settleAdmissionDepositCredit(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const clinic::DepositCreditSettle& s);

// GET /admissions/:id/deposit-refund
void GetAdmissionDepositRefund(http::Ctx& c);
// POST /admissions/:id/deposit-refund
void RefundAdmissionDepositCredit(http::Ctx& c);

}  // namespace qorvan::hospital
