#pragma once
// A booking's line money, a service's price for a patient (contract first,
// then the catalogue) and the discount its services still allow.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/querier.hpp"

namespace qorvan::reception {

struct LinePricingInput {
  std::optional<core::Decimal> amount, baseAmount, discountAmount;
  std::optional<int64_t> contractAccountID;
  std::optional<bool> forceListPrice;
};
struct LinePricingCurrent {
  std::optional<int64_t> contractAccountID;
  bool forceListPrice = false;
  core::Decimal amount, baseAmount, discountAmount;
};
struct LinePricing {
  std::optional<int64_t> contractAccountID;
  bool forceListPrice = false;
  core::Decimal amount, baseAmount, discountAmount;
};
// 0 <= discount <= base and amount = base less discount, except for an
// amount sent alone over a stored line.
LinePricing normalizeReceptionLinePricing(const LinePricingInput& sent, const LinePricingCurrent& current);

struct ServicePrice {
  std::string txt;
  core::Decimal price;
};
// The sum of the live phases' prices, or the direct sale price without
// any; "invalidService" for a missing service.
ServicePrice loadServiceSalePrice(const core::Context& ctx, const db::Querier& q, int64_t serviceID);
// The first live contract price of the pair; nothing without one.
std::optional<core::Decimal> loadServiceContractPrice(const core::Context& ctx, const db::Querier& q, int64_t serviceID,
                                                      int64_t contractID);
// The live patient's contract party; 0 when none.
int64_t loadPatientContractID(const core::Context& ctx, const db::Querier& q, int64_t patientID);
// The patient's contract price of the service (also 0), else its price.
ServicePrice resolveServiceBookingAmount(const core::Context& ctx, const db::Querier& q, int64_t serviceID,
                                         int64_t patientID);

struct DiscountLine {
  int64_t serviceID = 0;
  core::Decimal amount, baseAmount, discountAmount;
};
struct DiscountCap {
  bool anyAccepts = false;
  core::Decimal allowed;
};
// What each accepting service still allows, to 2 places after each line;
// no lines: the header's service and amount as one line.
DiscountCap maxReceptionDiscountForBooking(const core::Context& ctx, const db::Querier& q,
                                           const std::vector<DiscountLine>& lines, int64_t headerServiceID,
                                           core::Decimal headerServiceAmount);

}  // namespace qorvan::reception
