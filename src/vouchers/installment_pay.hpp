#pragma once
// Paying one installment of a posted credit invoice: a receipt voucher with
// one pay line and one allocation, saved and posted at once, then the part's
// paid amount raised.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "banking/pay_collect.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::vouchers {

// Posts the stored draft receipt in a transaction of its own: its journal
// and status, without paying installments down (the caller marks its part).
void postReceiptVoucherByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t userID,
                            int64_t id);

// The receipt's currency: the invoice's at its rate, so the allocation is
// in the invoice's own money; id 0 takes the lowest live currency at rate 1.
struct ReceiptCurrency {
  int64_t id = 0;
  core::Decimal rate = core::Decimal::from_int(1);
};

// Saves and posts the receipt of amount from the customer against the
// invoice, in the session's branch and by its user; (voucher id, number).
// A failed post leaves the voucher a Draft.
std::pair<int64_t, std::string> createPostedSalesInstallmentReceipt(
    const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID, int64_t userID,
    int64_t customerID, int64_t invoiceID, int64_t paymentMethodID,
    const banking::operationalPayCollectDetails& details, core::Decimal amount, const std::string& note,
    ReceiptCurrency currency = {});

// POST /sales-installments/:id/pay
void PaySalesInstallment(http::Ctx& c);

}  // namespace qorvan::vouchers
