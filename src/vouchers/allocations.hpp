#pragma once
// The payee's invoices that a voucher may still settle: posted, live, with
// an open balance (settleable total less posted returns and posted voucher
// allocations) above zero. The allocation check of one line is in
// voucher_norm.hpp.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "core/context.hpp"
#include "db/database.hpp"
#include "vouchers/voucher_kind.hpp"

namespace qorvan::vouchers {

using Json = nlohmann::ordered_json;

// The open-invoice items in date, then id order, read in one statement; the
// excluded voucher's allocations do not count, a currency of 0 means any.
// A missing returns table counts no returns.
Json loadVoucherOpenInvoices(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t payeeID,
                             int64_t excludeVoucherID, int64_t currencyID);
inline Json loadReceiptVoucherOpenInvoices(const core::Context& ctx, db::Tx& tx, int64_t customerID,
                                           int64_t excludeVoucherID, int64_t currencyID) {
  return loadVoucherOpenInvoices(ctx, tx, kReceiptVoucher, customerID, excludeVoucherID, currencyID);
}
inline Json loadPaymentVoucherOpenInvoices(const core::Context& ctx, db::Tx& tx, int64_t vendorID,
                                           int64_t excludeVoucherID, int64_t currencyID) {
  return loadVoucherOpenInvoices(ctx, tx, kPaymentVoucher, vendorID, excludeVoucherID, currencyID);
}

}  // namespace qorvan::vouchers
