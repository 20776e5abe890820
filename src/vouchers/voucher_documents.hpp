#pragma once
// Documents attached to payment vouchers: the stock documents' generic
// attachment operations over the payment voucher's kind record. A draft
// takes every change, a posted voucher new attachments only.
#include "http/request.hpp"
#include "stock/stock_attachments.hpp"

namespace qorvan::vouchers {

const stock::StockAttachmentDocKind& paymentVoucherDocumentKind();
void ensurePaymentVoucherDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The attachment table of receipt vouchers (the documents module serves its
// rows).
void ensureReceiptVoucherDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

void ListPaymentVoucherDocuments(http::Ctx& c);
void CreatePaymentVoucherDocument(http::Ctx& c);
void UpdatePaymentVoucherDocument(http::Ctx& c);
void DeletePaymentVoucherDocument(http::Ctx& c);

}  // namespace qorvan::vouchers
