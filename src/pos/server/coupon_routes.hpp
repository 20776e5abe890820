#pragma once
// The coupon look-up the validate route and the pricing preview share, and
// the two coupon routes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "http/request.hpp"

namespace qorvan::pos {

// "Discount" (also blank) or "Voucher" in any case; else "invalidCouponKind".
std::string normalizePosCouponKind(std::string_view stored);

struct PosCouponRow {
  int64_t id = 0;
  std::string code, kind;  // the code as stored, the kind as stored (NULL: "Discount")
  core::Decimal percent, amount;
  bool exclusive = false, isActive = true;
};
// The live coupon whose trimmed, upper-cased code is the given one's.
std::optional<PosCouponRow> loadPosCoupon(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          std::string_view code);

void ValidatePosCoupon(http::Ctx& c);
void RedeemPosCoupon(http::Ctx& c);

}  // namespace qorvan::pos
