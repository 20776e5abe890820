#pragma once
// Single-use coupons of the point of sale ("Discount" or "Voucher"): a
// redemption makes the coupon inactive and remembers the sales invoice that
// used it, so the same invoice may name it again and another may not.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::pos {

// The table with its later columns; blank kinds read as "Discount".
void ensurePosCouponSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// In the caller's transaction, the coupon row locked until it ends. An
// invoice or user id at or below 0 is none. "codeRequired",
// "couponNotFound", "couponInactive", "couponConflict".
void redeemCouponTx(const core::Context& ctx, db::Tx& tx, std::string_view code, int64_t salesInvoiceID, int64_t userID);

}  // namespace qorvan::pos
