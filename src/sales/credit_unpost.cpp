/*
 * Takes a posted sales return or debit note back to draft within the caller's transaction. Both
 * entry points share one routine, which locks the document, lets the caller recheck it, undoes its
 * stock movements if it is a return, soft-deletes its journals and resets the status last.
 */
#include <fmt/format.h>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "handler/document_writes.hpp"
#include "ledger/journal_writer.hpp"
#include "sales/invoice_store.hpp"
#include "sales/return_post.hpp"
#include "stock/inventory_movement.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

void unpostCreditDocTx(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, bool movesStock, int64_t id,
                       int64_t userID, const CreditDocUnpostRecheck& recheck) {
  if (handler::lockDocumentStatusTx(ctx, tx, k.table, id) != states::document::kPosted)
    throw core::Error::coded(codes::kInvalidStatus);
  // Runs before anything is changed, so a recheck that throws leaves stock and journals as they
  // were.
  if (recheck) recheck(loadCreditDocTx(ctx, tx, k, id));
  const std::string source(k.table);
  if (movesStock) stock::reverseInventoryMovementsBySourceTx(ctx, tx, source, id, userID);
  // Once the old entry is deleted, a later posting finds no live entry for this source and can
  // write a new one.
  ledger::softDeleteJournalsBySourceTx(ctx, tx, source, id, userID);

  auto c = [&](std::string_view s) { return db::quote_ident(k.col(s)); };
  const int64_t changed =
      tx.exec(ctx,
              fmt::format("UPDATE {} SET {} = 'Draft', {} = NULL, {} = NULL, {} = ?, {} = CURRENT_TIMESTAMP "
                          "WHERE {} = ? AND {} IS DISTINCT FROM TRUE AND {} = 'Posted'",
                          db::quote_ident(source), c("Status"), c("ApprovedByUserId"), c("ApprovedAt"), c("UserId"),
                          c("DateTime"), c("Id"), c("IsDeleted"), c("Status")),
              {userID > 0 ? db::Value(userID) : db::Value(), id});
  // No row matches if the document was deleted or is no longer posted. The throw tells the caller
  // not to commit the reversals made above.
  if (changed != 1) throw core::Error::coded(codes::kConcurrentModification);
}

}  // namespace

void unpostPostedSalesReturnTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                               const CreditDocUnpostRecheck& recheck) {
  unpostCreditDocTx(ctx, tx, salesReturnKind(), true, id, userID, recheck);
}

void unpostPostedSalesDebitNoteTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                                  const CreditDocUnpostRecheck& recheck) {
  unpostCreditDocTx(ctx, tx, salesDebitNoteKind(), false, id, userID, recheck);
}

}  // namespace qorvan::sales
