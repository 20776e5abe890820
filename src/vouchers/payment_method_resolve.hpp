#pragma once
// What a voucher form fills a pay line with once a payment method is
// chosen: the method, its default bank account and card type, and the
// commission values a line with those defaults would use.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::vouchers {

// The resolve reply's item. A missing method throws the no-rows error
// (handler::ErrNoRows); "paymentMethodInactive", "paymentMethodCreditRejected"
// and, for a branch id of 1 or more, "paymentMethodBranchMismatch". Names
// that cannot be read stay empty.
nlohmann::ordered_json resolvePaymentMethodForVoucher(const core::Context& ctx, db::Tx& tx, int64_t methodID,
                                                      int64_t branchID);

}  // namespace qorvan::vouchers
