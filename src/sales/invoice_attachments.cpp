/*
 * Delegates the attachment table of sales invoices to the shared org helper, behind a run-once
 * guard given the database.
 */
#include "sales/invoice_attachments.hpp"

#include "db/ensure_once.hpp"
#include "org/attachment_tables.hpp"

namespace qorvan::sales {

void ensureSalesInvoiceDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureAttachmentTable(ctx, db, "salesInvoiceDocument", "salesInvoiceDocumentSalesInvoiceId");
}

}  // namespace qorvan::sales
