#pragma once
// The sales module's handlers.
#include "http/request.hpp"

namespace qorvan::sales {

void ListSalesInvoices(http::Ctx& c);
void SuggestSalesInvoiceDocumentNo(http::Ctx& c);
void GetSalesInvoice(http::Ctx& c);
void CreateSalesInvoice(http::Ctx& c);
void UpdateSalesInvoice(http::Ctx& c);
void DeleteSalesInvoice(http::Ctx& c);
void ClaimPosHeldInvoice(http::Ctx& c);
void RenewPosHeldInvoice(http::Ctx& c);
void ForceClaimPosHeldInvoice(http::Ctx& c);
void ReleasePosHeldInvoiceLock(http::Ctx& c);
void ListSalesInstallments(http::Ctx& c);
void ListDueSalesInstallments(http::Ctx& c);
void GetSalesInvoiceInstallments(http::Ctx& c);

}  // namespace qorvan::sales
