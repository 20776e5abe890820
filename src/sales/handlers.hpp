/*
 * Declares the request handlers for sales invoices, held point-of-sale invoices, catalogue
 * lookups, installments, quotes and orders. They return nothing, so a handler's answer goes out
 * through the context it is given. The four functions at the end take an extra id or target
 * status, which lets several handlers share one body.
 */
#pragma once
// The sales module's handlers.
#include <cstdint>
#include <string_view>

#include "http/request.hpp"

namespace qorvan::sales {

void ListSalesInvoices(http::Ctx& c);
void SuggestSalesInvoiceDocumentNo(http::Ctx& c);
void GetSalesInvoice(http::Ctx& c);
void CreateSalesInvoiceFromSalesOrder(http::Ctx& c);
void CreateSalesInvoice(http::Ctx& c);
void UpdateSalesInvoice(http::Ctx& c);
void DeleteSalesInvoice(http::Ctx& c);
void ClaimPosHeldInvoice(http::Ctx& c);
void RenewPosHeldInvoice(http::Ctx& c);
void ForceClaimPosHeldInvoice(http::Ctx& c);
void ReleasePosHeldInvoiceLock(http::Ctx& c);
void SearchSalesCatalog(http::Ctx& c);
void ResolveSalesCatalogBarcode(http::Ctx& c);
void ListSalesInstallments(http::Ctx& c);
// Reads no query parameters, unlike the other two installment lists, and sends the number of items
// as dueCount beside them.
void ListDueSalesInstallments(http::Ctx& c);
// Shares its reply path with ListSalesInstallments, which takes the invoice from the
// salesInvoiceId parameter instead.
void GetSalesInvoiceInstallments(http::Ctx& c);

// Sales quotes and orders.
void ListSalesQuotes(http::Ctx& c);
void SuggestSalesQuoteCode(http::Ctx& c);
void GetSalesQuote(http::Ctx& c);
void CreateSalesQuote(http::Ctx& c);
void UpdateSalesQuote(http::Ctx& c);
void ConfirmSalesQuote(http::Ctx& c);
void CancelSalesQuote(http::Ctx& c);
void ConvertSalesQuoteToOrder(http::Ctx& c);
void DeleteSalesQuote(http::Ctx& c);
void ListSalesOrders(http::Ctx& c);
void SuggestSalesOrderCode(http::Ctx& c);
void GetSalesOrder(http::Ctx& c);
void CreateSalesOrder(http::Ctx& c);
void UpdateSalesOrder(http::Ctx& c);
void ConfirmSalesOrder(http::Ctx& c);
void CancelSalesOrder(http::Ctx& c);
void DeleteSalesOrder(http::Ctx& c);
// Create (id 0) and update share one save; confirm and cancel one status
// change, given "Confirmed" or "Cancelled".
void saveSalesQuote(http::Ctx& c, int64_t id);
void saveSalesOrder(http::Ctx& c, int64_t id);
void setSalesQuoteStatus(http::Ctx& c, std::string_view target);
void setSalesOrderStatus(http::Ctx& c, std::string_view target);

}  // namespace qorvan::sales
