/*
 * Takes a posted sales invoice back to draft inside the caller's transaction. The status is tested
 * first, then the caller's own recheck, then the later documents that rest on the invoice, and
 * only after these do the delivery, stock, journal and installment plan go. The invoice row is
 * changed last, so that its count of changed rows settles the whole. Nothing is committed here: a
 * throw at any step leaves the caller to roll back.
 */
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "ledger/journal_writer.hpp"
#include "sales/delivery_rules.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_journal.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_store.hpp"
#include "stock/inventory_movement.hpp"
#include "ledger/open_items/invoice_open_parts.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

[[noreturn]] void refuse(std::string_view code) { throw core::Error::refusal(400, std::string(code)); }

// A database without receipt vouchers has no allocation to count.
int64_t postedReceiptAllocations(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  try {
    return vouchers::countPostedReceiptAllocForInvoiceTx(ctx, tx, invoiceID, 0);
  } catch (const std::exception& e) {
    // Once ctx reports an error the failure is passed on whatever its text says, so a call cut
    // short never reads as "no allocations" and lets the unpost go on.
    if (!ctx.err().empty() || !vouchers::isMissingTableText(e)) throw;
    return 0;
  }
}

}  // namespace

// The unpost below does not ask this itself. Case and outer spaces do not count: " submitted "
// blocks, while an empty status does not.
bool salesInvoiceEInvoiceBlocksUnpost(std::string_view status) {
  const std::string_view s = core::text::trim_space(status);
  return core::text::equal_fold(s, "Submitted") || core::text::equal_fold(s, "Valid");
}

void unpostPostedSalesInvoiceTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                int64_t id, int64_t userID, const SalesInvoiceUnpostRecheck& recheck) {
  (void)db;
  if (handler::lockDocumentStatusTx(ctx, tx, "salesInvoice", id) != states::document::kPosted) {
    throw core::Error::coded(codes::kInvalidStatus);
  }
  // The full invoice is loaded only when a recheck was given; the recheck objects by throwing,
  // while nothing is written yet.
  if (recheck) recheck(loadSalesInvoiceFullTx(ctx, tx, id));

  // Later documents that lean on the posted invoice; nothing is written
  // before they have all passed.
  if (postedReceiptAllocations(ctx, tx, id) > 0) refuse(codes::kHasReceiptAllocations);
  if (vouchers::countLinkedSalesReturnsTx(ctx, tx, id) > 0) refuse(codes::kHasSalesReturns);
  if (vouchers::countLinkedSalesDebitNotesTx(ctx, tx, id) > 0) refuse(codes::kHasSalesDebitNotes);

  handler::answeringFailuresWith(400, [&] { softDeletePendingDeliveryForInvoiceTx(ctx, tx, id, userID); });
  stock::reverseInventoryMovementsBySourceTx(ctx, tx, kSalesInvoiceSourceType, id, userID);
  ledger::softDeleteJournalsBySourceTx(ctx, tx, kSalesInvoiceSourceType, id, userID);
  // A plan left live on a draft whose stock and entry are gone would be
  // doubled by the next save: only a database without plans passes.
  try {
    softDeleteSalesInstallmentsTx(ctx, tx, id, userID);
  } catch (const std::exception& e) {
    // Unlike the receipts above, this goes by the database error and not its text.
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
  }

  // A userID of 0 or less is stored as NULL.
  const db::Value user = userID > 0 ? db::Value(userID) : db::Value();
  const int64_t changed =
      tx.exec(ctx,
              "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Draft', \"salesInvoiceApprovedByUserId\" = NULL, "
              "\"salesInvoiceApprovedAt\" = NULL, \"salesInvoiceUserId\" = ?, "
              "\"salesInvoiceDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? "
              "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"salesInvoiceStatus\" = 'Posted'",
              {user, id});
  // No row matches when the invoice was deleted or is no longer posted; the throw keeps the
  // reversals above from standing alone.
  if (changed != 1) throw core::Error::coded(codes::kConcurrentModification);
}

}  // namespace qorvan::sales
