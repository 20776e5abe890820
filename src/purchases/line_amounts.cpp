/*
 * Computes one document line from gross through discount and net to tax, rounding each computed
 * figure to 6 places so that later steps build on rounded values.
 */
#include "purchases/line_amounts.hpp"

#include <cmath>

namespace qorvan::purchases {

double round6(double v) { return std::round(v * 1e6) / 1e6; }

LineAmounts computePurchaseInvoiceLineAmounts(double qty, double unitPrice, double discountPercent,
                                              double discountAmount, double taxPercent, double conversionRate,
                                              bool taxInclusive) {
  auto failed = [](std::string_view code) {
    LineAmounts r;
    r.error = code;
    return r;
  };
  // NaN fails every comparison below; treat it as out of range, not as 0.
  if (!(qty > 0)) return failed(ErrInvalidQty);
  if (!(conversionRate > 0)) return failed(ErrInvalidConversionRate);
  if (!(unitPrice >= 0) || !(discountPercent >= 0) || !(discountAmount >= 0) || !(taxPercent >= 0))
    return failed(ErrNegativeNotAllowed);
  if (discountPercent > 100) return failed(ErrInvalidDiscountPercent);

  LineAmounts r;
  const double gross = round6(unitPrice * qty);
  // A percentage wins over an amount: with a gross of 200, 10 percent and an amount of 5, the
  // discount is 20.
  const double discount = discountPercent > 0 ? round6(discountPercent * gross / 100) : discountAmount;
  if (discount > gross) return failed(ErrDiscountExceedsGross);
  double net = round6(gross - discount);
  if (net < 0) net = 0;
  if (taxInclusive) {
    r.beforeTax = taxPercent > 0 ? round6(net / (1 + taxPercent / 100)) : net;
    // Taken as the remainder, not from the rate, so the parts add up to net: 110 at 10 percent
    // gives 100 and 10.
    r.taxAmt = round6(net - r.beforeTax);
    r.lineTotal = round6(r.beforeTax + r.taxAmt);
  } else {
    r.beforeTax = net;
    r.taxAmt = round6(taxPercent * net / 100);
    r.lineTotal = round6(net + r.taxAmt);
  }
  r.qtyBase = round6(conversionRate * qty);
  r.discAmt = discount;
  return r;
}

}  // namespace qorvan::purchases
