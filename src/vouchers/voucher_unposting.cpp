/*
 * Takes a posted voucher back to draft in the caller's transaction. Both functions lock the posted
 * row first, soft-delete the journals recorded under the voucher's table and id, and leave the
 * move to draft for last. The receipt path also reloads the voucher under that lock and, between
 * the last two steps, gives its allocated amounts back to the invoices' installments.
 */
#include "vouchers/voucher_unposting.hpp"

#include "core/decimal.hpp"
#include "handler/request_input.hpp"
#include "ledger/journal_writer.hpp"
#include "purchases/purchase_unposting.hpp"
#include "sales/installments.hpp"
#include "vouchers/voucher_posting.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::vouchers {

void unpostPostedPaymentVoucherTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  const std::string table(kPaymentVoucher.table);
  purchases::lockPostedDocumentTx(ctx, tx, table, id);
  ledger::softDeleteJournalsBySourceTx(ctx, tx, table, id, userID);
  purchases::movePostedToDraft(ctx, tx, table, id, userID);
}

void unpostPostedReceiptVoucherTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                                  bool withInstallments) {
  const std::string table(kReceiptVoucher.table);
  purchases::lockPostedDocumentTx(ctx, tx, table, id);
  // The allocations as they stand under the lock, not as a read before it
  // saw them: an unposting, edit and post in between changed them.
  const PostingVoucher v = PostingVoucher::of(kReceiptVoucher, loadVoucherTx(ctx, tx, kReceiptVoucher, id));
  ledger::softDeleteJournalsBySourceTx(ctx, tx, table, id, userID);
  if (withInstallments) {
    for (const auto& a : v.allocLines) {
      // An allocation without an invoice, or with a zero or negative amount, has nothing to give
      // back and is passed over.
      if (a.invoiceId <= 0 || a.amount <= core::Decimal()) continue;
      handler::answeringFailuresWith(400, [&] {
        sales::reverseSalesInstallmentPayment(ctx, tx, a.invoiceId, userID, a.amount);
      });
    }
  }
  purchases::movePostedToDraft(ctx, tx, table, id, userID);
}

}  // namespace qorvan::vouchers
