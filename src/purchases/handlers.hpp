#pragma once
// The HTTP glue of purchase orders and purchase invoices.
#include "http/request.hpp"

namespace qorvan::purchases {

void ListPurchaseOrders(http::Ctx& c);
void SuggestPurchaseOrderDocumentNo(http::Ctx& c);
void GetPurchaseOrder(http::Ctx& c);
void CreatePurchaseOrder(http::Ctx& c);
void UpdatePurchaseOrder(http::Ctx& c);
void DeletePurchaseOrder(http::Ctx& c);

void ListPurchaseInvoices(http::Ctx& c);
void SuggestPurchaseInvoiceDocumentNo(http::Ctx& c);
void SuggestPurchaseInvoiceLotNo(http::Ctx& c);
void CreatePurchaseInvoiceFromPurchaseOrder(http::Ctx& c);
void GetPurchaseInvoice(http::Ctx& c);
void CreatePurchaseInvoice(http::Ctx& c);
void UpdatePurchaseInvoice(http::Ctx& c);
void DeletePurchaseInvoice(http::Ctx& c);
void PostPurchaseInvoice(http::Ctx& c);
void CancelPurchaseInvoice(http::Ctx& c);

}  // namespace qorvan::purchases
