/*
 * Cancels a collection in two passes: it first gathers the distinct receipts, from the invoices'
 * allocation lines and from the ids named, then marks the receipts and after them the invoices
 * deleted, each with its journals. Everything runs on the caller's transaction, which decides on
 * commit or rollback when a statement throws.
 */
#include "vouchers/collection_undo.hpp"

#include <algorithm>

#include "db/database.hpp"
#include "ledger/journal_writer.hpp"
#include "sales/invoice_journal.hpp"

namespace qorvan::vouchers {
namespace {

// An id of 0 or less is stored as NULL, not as a user number.
db::Value userOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

// Keeps the order of first sight, so a receipt that pays two of the invoices is withdrawn once.
void addOnce(std::vector<int64_t>& ids, int64_t id) {
  if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

void withdrawCollectedDocumentsTx(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& salesInvoiceIDs,
                                  const std::vector<int64_t>& receiptIDs, int64_t userID, const core::CivilTime& at) {
  const db::Value user = userOrNull(userID);
  std::vector<int64_t> receipts;
  for (int64_t invoice : salesInvoiceIDs) {
    if (invoice <= 0) continue;
    // A receipt whose post failed after its save is found this way too.
    db::Rows r = tx.query(ctx,
                          "SELECT DISTINCT v.\"receiptVoucherId\" FROM \"receiptVoucherAllocLine\" a JOIN "
                          "\"receiptVoucher\" v ON v.\"receiptVoucherId\" = a.\"receiptVoucherId\" WHERE "
                          "a.\"receiptVoucherAllocLineSalesInvoiceId\" = ? AND v.\"receiptVoucherIsDeleted\" IS "
                          "DISTINCT FROM TRUE",
                          {invoice});
    while (r.next()) addOnce(receipts, r.get_int64(0));
  }
  // Covers receipts without an allocation line to these invoices. With 5 and 7 found above and 7,
  // 0 and 9 named, the list becomes 5, 7, 9.
  for (int64_t id : receiptIDs) addOnce(receipts, id);
  for (int64_t r : receipts) {
    tx.exec(ctx,
            "UPDATE \"receiptVoucher\" SET \"receiptVoucherIsDeleted\" = TRUE, \"receiptVoucherStatus\" = "
            "'Cancelled', \"receiptVoucherUserId\" = ?, \"receiptVoucherDateTime\" = ? WHERE \"receiptVoucherId\" = ?",
            {user, at, r});
    ledger::softDeleteJournalsBySourceTx(ctx, tx, "receiptVoucher", r, userID);
  }
  for (int64_t invoice : salesInvoiceIDs) {
    if (invoice <= 0) continue;
    tx.exec(ctx,
            "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE, \"salesInvoiceStatus\" = 'Cancelled', "
            "\"salesInvoiceUserId\" = ?, \"salesInvoiceDateTime\" = ? WHERE \"salesInvoiceId\" = ?",
            {user, at, invoice});
    ledger::softDeleteJournalsBySourceTx(ctx, tx, sales::kSalesInvoiceSourceType, invoice, userID);
  }
}

}  // namespace qorvan::vouchers
