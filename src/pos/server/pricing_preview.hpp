#pragma once
// The till's pricing preview: what campaigns, a coupon, loyalty and the
// cashier's line discounts take off each line of a cart, in the fixed point
// of the posting, so the cashier sees the figures the invoice will book.
#include <cstdint>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "pos/server/campaigns.hpp"

namespace qorvan::pos {

// a × b ÷ over, the product kept exact and the quotient rounded once, half
// away from zero, to six places: the one rounding of every preview step.
core::Decimal roundPosMoney(core::Decimal a, core::Decimal b, core::Decimal over);
// Held between 0 and 100.
core::Decimal clampPosPercent(core::Decimal percent);

struct PreviewLineRequest {
  int64_t itemId = 0;
  core::Decimal qty, unitPrice, discountPercent;
};
struct PreviewLine {
  core::Decimal discountPercent, discountAmount;
};
struct PreviewApplied {
  bool happy = false, mixMatch = false, bxgy = false, coupon = false, loyalty = false, exclusive = false;
};
struct PreviewSwitches {
  bool couponExclusive = false, applyHappy = false, applyMixMatch = false, applyBxgy = false, applyLoyalty = false;
};
struct PreviewResult {
  std::vector<PreviewLine> lines;
  PreviewApplied applied;
};

// The campaigns whose scope and branch let them price this cart, in order.
std::vector<PosCampaignRow> filterCampaignsForPreview(const std::vector<PosCampaignRow>& active, int64_t branchID,
                                                      const std::vector<PreviewLineRequest>& lines);

// Prices the cart at the hour (0 to 23); an exclusive coupon beside a chosen
// group campaign is "couponExclusiveConflict" (409).
PreviewResult computePosI8Preview(const std::vector<PreviewLineRequest>& lines,
                                  const std::vector<PosCampaignRow>& campaigns, core::Decimal couponPercent,
                                  core::Decimal couponAmount, const PreviewSwitches& switches, int hour);

void PreviewPosPricing(http::Ctx& c);

}  // namespace qorvan::pos
