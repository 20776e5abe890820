/*
 * Works out the money of a booked line: the price of a service for one patient and the discount
 * still open to a booking. A price starts from the service row, gives way to the sum of its live
 * phases, and then to the patient's contract price. Line normalisation is pure arithmetic over
 * sent and stored values, while the loaders read through the querier they are given and write
 * nothing.
 */
#include "reception/server/booking_pricing.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "sales/codes.hpp"

namespace qorvan::reception {
namespace {

using core::Decimal;

Decimal atLeastZero(Decimal v) { return std::max(v, Decimal()); }

}  // namespace

// A field that was not sent falls back to the stored one. A sent base of 100 with a discount of
// 130 gives a discount of 100 and an amount of 0, because the discount is cut to the base before
// it is taken off.
LinePricing normalizeReceptionLinePricing(const LinePricingInput& sent, const LinePricingCurrent& current) {
  LinePricing out;
  out.forceListPrice = sent.forceListPrice.value_or(current.forceListPrice);
  const Decimal candidate = atLeastZero(sent.amount.value_or(current.amount));
  if (sent.baseAmount && *sent.baseAmount >= Decimal()) {
    out.baseAmount = *sent.baseAmount;
  } else {
    // A stored line without a base gets it back from its parts: amount 80 and discount 20 give
    // 100. A negative sent base lands here too.
    out.baseAmount = current.baseAmount > Decimal() ? current.baseAmount : current.amount + current.discountAmount;
  }
  out.discountAmount = sent.discountAmount ? atLeastZero(*sent.discountAmount) : current.discountAmount;
  out.discountAmount = std::min(out.discountAmount, out.baseAmount);
  // An amount sent alone is kept as it is: 70 over a stored base of 100 without a discount stays
  // 70, though base less discount is still 100.
  if (sent.amount && !sent.baseAmount && !sent.discountAmount) {
    out.amount = candidate;
  } else {
    out.amount = atLeastZero(out.baseAmount - out.discountAmount);
  }
  // Reached with an amount sent alone over a line without a base: 50 makes the base 50 as well.
  if (out.baseAmount <= Decimal() && out.amount > Decimal()) out.baseAmount = out.discountAmount + out.amount;
  // A forced list price drops the contract. Otherwise a sent id of 0 or less clears it, and
  // leaving the id out keeps the stored one.
  if (out.forceListPrice) {
    out.contractAccountID.reset();
  } else if (sent.contractAccountID) {
    if (*sent.contractAccountID > 0) out.contractAccountID = *sent.contractAccountID;
  } else {
    out.contractAccountID = current.contractAccountID;
  }
  return out;
}

ServicePrice loadServiceSalePrice(const core::Context& ctx, const db::Querier& q, int64_t serviceID) {
  auto s = q.query_row(ctx,
                       "SELECT COALESCE(\"serviceTxt\", ''), COALESCE(\"serviceDirectSalePrice\", 0) FROM \"service\" "
                       "WHERE \"serviceId\" = ? AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
                       {serviceID});
  if (!s) throw core::Error::coded(codes::kInvalidService);
  ServicePrice out{s->get_string(0), s->get_decimal(1)};
  auto p = q.query_row(ctx,
                       "SELECT COALESCE(SUM(COALESCE(\"servicePhasePrice\", 0)), 0), COUNT(*) FROM \"servicePhase\" "
                       "WHERE \"serviceId\" = ? AND \"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE",
                       {serviceID});
  // The count decides, not the sum, so live phases that add up to 0 still replace the direct sale
  // price.
  if (p && p->get_int64(1) > 0) out.price = p->get_decimal(0);
  return out;
}

std::optional<Decimal> loadServiceContractPrice(const core::Context& ctx, const db::Querier& q, int64_t serviceID,
                                                int64_t contractID) {
  if (serviceID <= 0 || contractID <= 0) return std::nullopt;
  auto r = q.query_row(ctx,
                       "SELECT FIRST 1 COALESCE(\"serviceContractPricePrice\", 0) FROM \"serviceContractPrice\" "
                       "WHERE \"serviceId\" = ? AND \"serviceContractPriceContractAccountId\" = ? "
                       "AND \"serviceContractPriceIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"serviceContractPriceId\"",
                       {serviceID, contractID});
  if (!r) return std::nullopt;
  return r->get_decimal(0);
}

int64_t loadPatientContractID(const core::Context& ctx, const db::Querier& q, int64_t patientID) {
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(\"accountContractId\", 0) FROM \"account\" WHERE \"accountId\" = ? "
                       "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                       {patientID});
  const int64_t id = r ? r->get_int64(0) : 0;
  return id > 0 ? id : 0;
}

ServicePrice resolveServiceBookingAmount(const core::Context& ctx, const db::Querier& q, int64_t serviceID,
                                         int64_t patientID) {
  ServicePrice out = loadServiceSalePrice(ctx, q, serviceID);
  if (const int64_t contract = loadPatientContractID(ctx, q, patientID); contract > 0) {
    if (auto price = loadServiceContractPrice(ctx, q, serviceID, contract)) out.price = *price;
  }
  return out;
}

DiscountCap maxReceptionDiscountForBooking(const core::Context& ctx, const db::Querier& q,
                                           const std::vector<DiscountLine>& lines, int64_t headerServiceID,
                                           Decimal headerServiceAmount) {
  std::vector<DiscountLine> all = lines;
  if (all.empty()) all.push_back({headerServiceID, headerServiceAmount, Decimal(), Decimal()});
  DiscountCap out;
  for (const DiscountLine& l : all) {
    auto s = q.query_row(ctx,
                         "SELECT \"serviceIsAcceptDiscount\", COALESCE(\"serviceMaxDiscountValue\", 0), "
                         "COALESCE(\"serviceMaxDiscountPercent\", 0) FROM \"service\" WHERE \"serviceId\" = ? "
                         "AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
                         {l.serviceID});
    if (!s || !s->opt_bool(0).value_or(false)) continue;
    out.anyAccepts = true;
    const Decimal maxValue = s->get_decimal(1), maxPercent = s->get_decimal(2);
    const Decimal base = atLeastZero(l.baseAmount > Decimal() ? l.baseAmount : l.amount + l.discountAmount);
    // The tightest limit wins: base 200, at most 30 and at most 10 percent give a cap of 20, and
    // with 5 already given 15 is left.
    Decimal cap = base;
    if (maxValue > Decimal()) cap = std::min(cap, maxValue);
    if (maxPercent > Decimal()) cap = std::min(cap, base * maxPercent / Decimal::from_int(100));
    // With neither limit set nothing may be taken off, although the service accepts discounts.
    if (maxValue <= Decimal() && maxPercent <= Decimal()) cap = Decimal();
    out.allowed = roundCents(out.allowed + atLeastZero(cap - atLeastZero(l.discountAmount)));
  }
  return out;
}

}  // namespace qorvan::reception
