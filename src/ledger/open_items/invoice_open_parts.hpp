#pragma once
// What has already settled a posted invoice: its posted returns and the
// posted voucher allocations against it. Read only; the caller takes them
// off its own settleable total. Soft-deleted rows and drafts never count.
#include <cstdint>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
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
InvoiceOpenParts loadInvoicePaymentOpenParts(const core::Context& ctx, const db::Querier& q, int64_t purchaseInvoiceID,
                                             int64_t excludeVoucherID);

// The same inside the caller's transaction, seeing its uncommitted writes.
inline InvoiceOpenParts loadSalesInvoiceReceiptOpenPartsTx(const core::Context& ctx, db::Tx& tx, int64_t salesInvoiceID,
                                                           int64_t excludeVoucherID) {
  return loadSalesInvoiceReceiptOpenParts(ctx, db::Querier(tx), salesInvoiceID, excludeVoucherID);
}
inline InvoiceOpenParts loadInvoicePaymentOpenPartsTx(const core::Context& ctx, db::Tx& tx, int64_t purchaseInvoiceID,
                                                      int64_t excludeVoucherID) {
  return loadInvoicePaymentOpenParts(ctx, db::Querier(tx), purchaseInvoiceID, excludeVoucherID);
}

// The posted purchase returns alone (a missing table counts 0), for a
// reader that has no payment vouchers to add.
core::Decimal loadPurchaseInvoiceReturnedTotal(const core::Context& ctx, const db::Querier& q,
                                               int64_t purchaseInvoiceID);

// The texts by which Firebird 3 reports a missing table.
bool isMissingTableText(const std::exception& e);

// What keeps a posted invoice from going back to "Draft": the documents
// still linked to it, counted in the caller's transaction. Soft-deleted rows
// never count; an id no INTEGER column holds counts 0 without a query.
//
// Posted receipt-voucher allocations of a sales invoice, leaving out
// excludeVoucherID's when it is above 0; every failure throws.
int64_t countPostedReceiptAllocForInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t salesInvoiceID,
                                            int64_t excludeVoucherID);
// The tolerant ones: a table or column the database does not have yet
// counts 0; any other failure throws. Drafts count, "Cancelled" does not.
int64_t countLinkedSalesReturnsTx(const core::Context& ctx, db::Tx& tx, int64_t salesInvoiceID);
int64_t countLinkedSalesDebitNotesTx(const core::Context& ctx, db::Tx& tx, int64_t salesInvoiceID);
int64_t countLinkedPurchaseReturnsTx(const core::Context& ctx, db::Tx& tx, int64_t purchaseInvoiceID);
// Posted payment-voucher allocations of a purchase invoice (tolerant too).
int64_t countPostedPaymentAllocForPurchaseInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t purchaseInvoiceID);

}  // namespace qorvan::vouchers
