#pragma once
// Taking a posted voucher back to "Draft" in the caller's transaction: its
// row locked first (the lock its post and its edits take), the voucher read
// again under the lock, its journal entry soft-deleted, what a receipt paid
// on credit invoices' installments given back (latest due first), and the
// approval cleared. Pay lines, allocation snapshots and cheque counters stay
// as the post left them. The caller runs it in a transaction of
// db::TxOptions::with_lock_timeout (handler::writeRerunOnConflict).
//
// Refusals: "notFound" without a live voucher (no table included),
// "invalidStatus" for one not exactly "Posted" under the lock (nothing is
// written then), 409 "concurrentModification" when the guarded update finds
// it no longer posted. Database failures pass up; after one the caller rolls
// back.
#include <cstdint>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::vouchers {

void unpostPostedPaymentVoucherTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

// withInstallments: the installment table was ensured before the
// transaction. A payback's failure answers 400.
void unpostPostedReceiptVoucherTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                                  bool withInstallments);

}  // namespace qorvan::vouchers
