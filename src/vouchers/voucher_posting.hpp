#pragma once
// Posting a draft voucher: in one transaction of
// db::TxOptions::with_lock_timeout the voucher row is locked and read again,
// the allocated invoices are locked (ascending id) and their open balances
// checked again, the one journal entry is written through the ledger's
// writer, a receipt pays down the invoices' installments, the cheque
// counters of the bank accounts used move (their rows locked in ascending
// id), and the voucher becomes Posted with its approver.
//
// The fixed lock order (voucher, invoices, bank accounts, each ascending)
// lets two posts over the same rows queue instead of deadlocking; a lock not
// had in time is "recordLocked".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "vouchers/voucher_kind.hpp"

namespace qorvan::vouchers {

inline constexpr int kVoucherPostLockWaitSeconds = 10;

// The voucher as posting reads it, from the loaded row.
struct PostingPayLine {
  int64_t id = 0;
  std::string paymentMethodTxt, chequeNo;
  core::Decimal amount, exchangeRate, commissionAmount, commissionTaxAmount;
  int64_t currencyId = 0, sourceGlAccountCardId = 0, commissionGlAccountCardId = 0, commissionTaxGlAccountCardId = 0,
          costCenterId = 0, sourceBankAccountId = 0;
};
struct PostingAllocLine {
  int64_t id = 0, invoiceId = 0;
  core::Decimal amount;
};
struct PostingVoucher {
  int64_t id = 0, payeeId = 0, payeeAccountCardId = 0, branchId = 0, currencyId = 0, costCenterId = 0, buildingId = 0,
          departmentId = 0;
  std::string documentNo, docDate, status;
  core::Decimal exchangeRate, paymentTotal, allocationTotal;
  std::vector<PostingPayLine> payLines;
  std::vector<PostingAllocLine> allocLines;
  // Missing ids read as 0, a missing rate as 1.
  static PostingVoucher of(const VoucherKind& k, const nlohmann::ordered_json& row);
};

// The checks before the transaction, first failure wins (the kind's codes).
void validateVoucherForPost(const core::Context& ctx, const db::Querier& q, const VoucherKind& k,
                            const PostingVoucher& v);
// Locks the live voucher row to the end of the transaction: "notFound"
// without one, "documentLocked" for a status other than Draft (NULL counts
// as Draft); a lock conflict passes up.
void lockVoucherDraftTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t id);
// Locks the allocated invoices in ascending id, then checks each
// allocation in order against the open balance under those locks.
void revalidateVoucherOpenBalancesTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k,
                                     const PostingVoucher& v);
// The journal entry and its write-backs (pay-line cards, allocation
// snapshots, the payee card). A voucher whose entry exists gets nothing.
void applyVoucherAccounting(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t userID,
                            const PostingVoucher& v);
// One counter step per pay line with a cheque number and a bank account;
// the accounts are locked in ascending id first.
void incrementChequeNumbersForVoucher(const core::Context& ctx, db::Tx& tx, const PostingVoucher& v);

// The whole post of a draft in tx: the lock, the voucher read again under
// it and checked whole again (an edit may have committed since the caller's
// read), the journal, the installments (receipts; only when
// withInstallments), the cheques and the guarded status update (409
// "concurrentModification" when it changes no row). The lock's failures
// answer 409.
void postVoucherTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t userID, int64_t id,
                   bool withInstallments);

// The named operations of each kind.
inline void lockReceiptVoucherDraftTx(const core::Context& ctx, db::Tx& tx, int64_t id) {
  lockVoucherDraftTx(ctx, tx, kReceiptVoucher, id);
}
inline void lockPaymentVoucherDraftTx(const core::Context& ctx, db::Tx& tx, int64_t id) {
  lockVoucherDraftTx(ctx, tx, kPaymentVoucher, id);
}
inline void applyReceiptVoucherAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                          const PostingVoucher& v) {
  applyVoucherAccounting(ctx, tx, kReceiptVoucher, userID, v);
}
inline void applyPaymentVoucherAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                          const PostingVoucher& v) {
  applyVoucherAccounting(ctx, tx, kPaymentVoucher, userID, v);
}
inline void incrementChequeNumbersForReceiptVoucher(const core::Context& ctx, db::Tx& tx, const PostingVoucher& v) {
  incrementChequeNumbersForVoucher(ctx, tx, v);
}

}  // namespace qorvan::vouchers
