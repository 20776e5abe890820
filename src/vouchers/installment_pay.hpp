#pragma once
// Paying one installment of a posted credit invoice: a posted receipt
// (posted_receipts.hpp) of the part's amount, then the part's paid amount
// raised.
#include "http/request.hpp"

namespace qorvan::vouchers {

// POST /sales-installments/:id/pay
void PaySalesInstallment(http::Ctx& c);

}  // namespace qorvan::vouchers
