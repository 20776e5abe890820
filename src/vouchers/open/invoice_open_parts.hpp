#pragma once
// What has already settled a posted invoice: its posted returns and the
// posted voucher allocations against it. Read only; the caller takes them
// off its own settleable total. Soft-deleted rows and drafts never count.
#include <cstdint>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/querier.hpp"

namespace qorvan::vouchers {

struct InvoiceOpenParts {
  core::Decimal ReturnedTotal;
  core::Decimal AlreadyPaid;
};

// Sales invoice: posted sales returns and posted receipt-voucher
// allocations, leaving out excludeVoucherID when it is above 0. A missing
// returns or voucher table counts 0; any other failure throws.
InvoiceOpenParts loadSalesInvoiceReceiptOpenParts(const core::Context& ctx, const db::Querier& q,
                                                  int64_t salesInvoiceID, int64_t excludeVoucherID);
// Purchase invoice: posted purchase returns (a missing table counts 0) and
// posted payment-voucher allocations (every failure throws).
InvoiceOpenParts loadInvoicePaymentOpenParts(const core::Context& ctx, const db::Querier& q,
                                             int64_t purchaseInvoiceID, int64_t excludeVoucherID);

// The same inside the caller's transaction, seeing its uncommitted writes.
inline InvoiceOpenParts loadSalesInvoiceReceiptOpenPartsTx(const core::Context& ctx, db::Tx& tx,
                                                           int64_t salesInvoiceID, int64_t excludeVoucherID) {
  return loadSalesInvoiceReceiptOpenParts(ctx, db::Querier(tx), salesInvoiceID, excludeVoucherID);
}
inline InvoiceOpenParts loadInvoicePaymentOpenPartsTx(const core::Context& ctx, db::Tx& tx,
                                                      int64_t purchaseInvoiceID, int64_t excludeVoucherID) {
  return loadInvoicePaymentOpenParts(ctx, db::Querier(tx), purchaseInvoiceID, excludeVoucherID);
}

// The posted purchase returns alone (a missing table counts 0), for a
// reader that has no payment vouchers to add.
core::Decimal loadPurchaseInvoiceReturnedTotal(const core::Context& ctx, const db::Querier& q,
                                               int64_t purchaseInvoiceID);

// The texts by which Firebird 3 reports a missing table.
bool isMissingTableText(const std::exception& e);

}  // namespace qorvan::vouchers
