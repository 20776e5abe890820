#pragma once
// The attachments of purchase invoices, purchase returns, sales invoices,
// receipt vouchers and rooms: the generic attachment operations over one
// kind record per parent, each with its status rule.
#include "stock/stock_attachments.hpp"

namespace qorvan::documents {

const stock::StockAttachmentDocKind& purchaseInvoiceDocumentKind();
const stock::StockAttachmentDocKind& purchaseReturnDocumentKind();
const stock::StockAttachmentDocKind& salesInvoiceDocumentKind();
const stock::StockAttachmentDocKind& receiptVoucherDocumentKind();
const stock::StockAttachmentDocKind& roomDocumentKind();

}  // namespace qorvan::documents
