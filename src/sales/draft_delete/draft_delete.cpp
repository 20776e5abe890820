/*
 * Marks a sales invoice's lines, tenders, installments and header as deleted with four updates on
 * one transaction, leaving the rows in place. The child rows are updated first without any look at
 * the invoice's status, so the header's row count at the end decides whether the work may stand.
 * When it throws, the child updates are still pending and the caller has to roll them back.
 */
#include "sales/draft_delete/draft_delete.hpp"

#include "core/error.hpp"
#include "sales/draft_delete/codes.hpp"

namespace qorvan::documents {

void softDeleteDraftSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID) {
  const db::Value user = userID > 0 ? db::Value(userID) : db::Value();
  const db::Value id(invoiceID);
  tx.exec(ctx,
          "UPDATE \"salesInvoiceLine\" SET \"salesInvoiceLineIsDeleted\" = TRUE, \"salesInvoiceLineUserId\" = ?, "
          "\"salesInvoiceLineDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? "
          "AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
          {user, id});
  tx.exec(ctx,
          "UPDATE \"salesInvoicePayLine\" SET \"salesInvoicePayLineIsDeleted\" = TRUE, "
          "\"salesInvoicePayLineUserId\" = ?, \"salesInvoicePayLineDateTime\" = CURRENT_TIMESTAMP "
          "WHERE \"salesInvoiceId\" = ? AND \"salesInvoicePayLineIsDeleted\" IS DISTINCT FROM TRUE",
          {user, id});
  tx.exec(ctx,
          "UPDATE \"salesInstallment\" SET \"salesInstallmentIsDeleted\" = TRUE, \"salesInstallmentUserId\" = ?, "
          "\"salesInstallmentDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInstallmentSalesInvoiceId\" = ? "
          "AND \"salesInstallmentIsDeleted\" IS DISTINCT FROM TRUE",
          {user, id});
  const int64_t n = tx.exec(ctx,
                            "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE, \"salesInvoiceUserId\" = ?, "
                            "\"salesInvoiceDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? "
                            "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
                            "AND COALESCE(\"salesInvoiceStatus\", 'Draft') IN ('Draft', 'Held')",
                            {user, id});
  // Zero rows means the id does not exist, is already deleted, or has a status such as "Posted". A
  // second call for the same invoice therefore throws too.
  if (n != 1) throw core::Error::coded(codes::kDocumentLocked);
}

}  // namespace qorvan::documents
