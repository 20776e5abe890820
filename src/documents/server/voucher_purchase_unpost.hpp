#pragma once
// The unpostings of purchase invoices and returns as one piece of work in
// the caller's transaction (one of db::TxOptions::with_lock_timeout, run
// again after a lock handover): the document's row locked first and the
// document read again under it, the blockers counted, then the stock, the
// order quantities, the journal entry, the average cost and the status.
// Refusals carry their codes; a failure of the stock or order step answers
// 400; any failure leaves everything as it was once the caller rolls back.
#include <cstdint>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::documents {

// "hasPaymentAllocations" while a posted payment voucher pays the invoice,
// "hasPurchaseReturns" while a return of it is not cancelled.
void unpostPurchaseInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);
void unpostPurchaseReturnTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

}  // namespace qorvan::documents
