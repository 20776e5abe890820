#pragma once
// The money that receipt vouchers collected for a sales invoice, shown with
// invoices billed from reception.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"

namespace qorvan::reception {

// A receipt pay line in the shape of an invoice's pay line.
struct CollectPayLine {
  int64_t id = 0;
  int64_t paymentMethodId = 0;
  std::string paymentMethodTxt, paymentMethodType;
  core::Decimal amount;
  std::optional<int64_t> bankAccountId;
  std::string bankAccountName;
  std::optional<int64_t> cardTypeId;
  std::string cardTypeTxt;
  core::Decimal commPercent, fixedFee, taxPercent, commissionAmount, commissionTaxAmount;
  std::optional<int64_t> glAccountCardId;
  std::string instrumentRef, notes;
  int sortOrder = 0;
};

// The pay lines of live posted receipt vouchers allocated to the invoice,
// credit tenders left out. Empty for an id at or below 0, and while the
// receipt voucher tables do not exist (their subsystem has not made them).
std::vector<CollectPayLine> loadSalesInvoiceCollectPayLines(const core::Context& ctx,
                                                            const std::shared_ptr<db::Database>& db, int64_t invoiceID);

}  // namespace qorvan::reception
