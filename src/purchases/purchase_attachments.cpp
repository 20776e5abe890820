/*
 * Holds two independent schema steps that run behind the QORVAN_ENSURE_ONCE guard and leave the
 * table itself to org::ensureAttachmentTable, so they differ only in the names they pass and a
 * change of shape belongs there.
 */
#include "purchases/purchase_attachments.hpp"

#include "db/ensure_once.hpp"
#include "org/attachment_tables.hpp"

namespace qorvan::purchases {

void ensurePurchaseInvoiceDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureAttachmentTable(ctx, db, "purchaseInvoiceDocument", "purchaseInvoiceDocumentPurchaseInvoiceId");
}

void ensurePurchaseReturnDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureAttachmentTable(ctx, db, "purchaseReturnDocument", "purchaseReturnDocumentPurchaseReturnId");
}

}  // namespace qorvan::purchases
