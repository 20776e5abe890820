#pragma once
// The posted sales documents whose e-invoice is not final: the list of the
// pending sales invoices, the flush of a batch of one kind and the retry of
// one document. Each document is staged again in a transaction of its own
// and then submitted, under the document's claim.
#include "http/request.hpp"

namespace qorvan::einvoice {

void ListPendingSalesEInvoices(http::Ctx& c);
void FlushPendingSalesEInvoices(http::Ctx& c);
void RetrySalesInvoiceEInvoice(http::Ctx& c);
void FlushPendingSalesReturnEInvoices(http::Ctx& c);
void RetrySalesReturnEInvoice(http::Ctx& c);
void FlushPendingSalesDebitNoteEInvoices(http::Ctx& c);
void RetrySalesDebitNoteEInvoice(http::Ctx& c);

}  // namespace qorvan::einvoice
