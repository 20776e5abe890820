/*
 * Binds payment vouchers to the shared stock attachment code: the four request handlers and the
 * schema step pass on the one record that names the table, its parent's columns and the reply key.
 * Receipt vouchers get only their attachment table here.
 */
#include "vouchers/voucher_documents.hpp"

#include "db/ensure_once.hpp"
#include "org/attachment_tables.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::vouchers {

const stock::StockAttachmentDocKind& paymentVoucherDocumentKind() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls share the same record.
  static const stock::StockAttachmentDocKind k{.table = "paymentVoucherDocument",
                                               .parentTable = "paymentVoucher",
                                               .parentIDCol = "paymentVoucherDocumentPaymentVoucherId",
                                               .parentStatusCol = "paymentVoucherStatus",
                                               .parentDeletedCol = "paymentVoucherIsDeleted",
                                               .prepareParentSchema = ensurePaymentVoucherSchema,
                                               .pathParam = "voucherId",
                                               .replyKey = "paymentVoucherId"};
  return k;
}

void ensurePaymentVoucherDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  stock::prepareStockAttachmentDocumentSchema(ctx, db, paymentVoucherDocumentKind());
}

void ensureReceiptVoucherDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // Takes just the table and its parent column, with no kind record, so the handlers below do not
  // reach these rows.
  org::ensureAttachmentTable(ctx, db, "receiptVoucherDocument", "receiptVoucherDocumentReceiptVoucherId");
}

void ListPaymentVoucherDocuments(http::Ctx& c) { stock::listStockAttachmentDocuments(c, paymentVoucherDocumentKind()); }
void CreatePaymentVoucherDocument(http::Ctx& c) {
  stock::createStockAttachmentDocument(c, paymentVoucherDocumentKind());
}
void UpdatePaymentVoucherDocument(http::Ctx& c) {
  stock::updateStockAttachmentDocument(c, paymentVoucherDocumentKind());
}
void DeletePaymentVoucherDocument(http::Ctx& c) {
  stock::deleteStockAttachmentDocument(c, paymentVoucherDocumentKind());
}

}  // namespace qorvan::vouchers
