#pragma once
// The post and cancel routes of a sales invoice.
#include "http/request.hpp"

namespace qorvan::sales {

void PostSalesInvoice(http::Ctx& c);
void CancelSalesInvoice(http::Ctx& c);

}  // namespace qorvan::sales
