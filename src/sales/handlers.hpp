#pragma once
// The sales module's handlers.
#include "http/request.hpp"

namespace qorvan::sales {

void SuggestSalesInvoiceDocumentNo(http::Ctx& c);
void ListSalesInstallments(http::Ctx& c);
void ListDueSalesInstallments(http::Ctx& c);
void GetSalesInvoiceInstallments(http::Ctx& c);

}  // namespace qorvan::sales
