#pragma once
// A one-line invoice on credit, the way the hospital bills a party a single
// sum (a deposit to its patient, an insurer's share to the insurer): one
// "ManualCharge" line and one credit pay line of the amount, no warehouse,
// drafted in a transaction of its own and then posted by id.
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/reference_checks.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::hospital {

struct CreditInvoice {
  int64_t customerID = 0, branchID = 0, userID = 0;
  std::string salesChannel, notes, lineTxt, lineNotes;
  core::Decimal amount;
};

// The document's currency for the branch and what pays it
// ("currencyRequired" without one) and the credit method
// ("paymentMethodRequired"), read before anything is written. With paid, a
// method or cash box of another currency is "currencyMismatch" here too.
struct CreditMoney {
  int64_t currencyID = 0, creditMethodID = 0;
};
CreditMoney pickCreditInvoiceMoney(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                   const handler::DocumentPayer& by, bool paid = false);

// The invoice normalised (its checks and look-ups), before anything is
// written; a refusal is thrown. The caller has run
// sales::ensureSalesInvoicePostSchemas.
sales::SalesInvoiceNorm prepareCreditInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             const CreditInvoice& inv, const CreditMoney& money);

// The draft's id as soon as it is committed (draftID), then posted; a
// failure of the normalisation, the draft or the post is thrown (a failed
// post leaves the draft). The caller has run
// sales::ensureSalesInvoicePostSchemas.
int64_t postCreditInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const CreditInvoice& inv,
                          const CreditMoney& money, int64_t& draftID);

}  // namespace qorvan::hospital
