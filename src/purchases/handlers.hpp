/*
 * Declares free functions of one shape: each takes the request's http::Ctx, writes its answer
 * there and returns nothing, so a caller learns the outcome from the Ctx or from the error a
 * failed check raises.
 */
#pragma once
// The HTTP glue of purchase orders, purchase invoices and purchase returns.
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
// Takes the order's id from the path as purchaseOrderId. Answers 201 with a new draft, or 200 with
// reused set when a draft can be reused.
void CreatePurchaseInvoiceFromPurchaseOrder(http::Ctx& c);
void GetPurchaseInvoice(http::Ctx& c);
void CreatePurchaseInvoice(http::Ctx& c);
void UpdatePurchaseInvoice(http::Ctx& c);
void DeletePurchaseInvoice(http::Ctx& c);
void PostPurchaseInvoice(http::Ctx& c);
void CancelPurchaseInvoice(http::Ctx& c);

void ListPurchaseReturns(http::Ctx& c);
void SuggestPurchaseReturnDocumentNo(http::Ctx& c);
void GetPurchaseReturnSourcePreview(http::Ctx& c);
void GetPurchaseReturn(http::Ctx& c);
void CreatePurchaseReturn(http::Ctx& c);
void UpdatePurchaseReturn(http::Ctx& c);
void DeletePurchaseReturn(http::Ctx& c);
void PostPurchaseReturn(http::Ctx& c);
void CancelPurchaseReturn(http::Ctx& c);

}  // namespace qorvan::purchases
