
/*
 * Works out the amounts of one document line in decimal arithmetic. Inputs are checked first, then
 * gross, discount, net and tax follow in that order, each step using the rounded result of the one
 * before. The overload for doubles only converts its arguments and hands them to the decimal one,
 * so both give the same codes and roundings.
 */
#include <cmath>
#include "handler/document_lines.hpp"

namespace qorvan::handler {

using core::Decimal;
using core::WideDecimal;

double round6(double v) { return std::round(v * 1e6) / 1e6; }

DocumentLineAmounts computeDocumentLineAmounts(WideDecimal qty, WideDecimal unitPrice, WideDecimal discountPercent,
                                               WideDecimal discountAmount, WideDecimal taxPercent,
                                               WideDecimal conversionRate, bool taxInclusive) {
  // Starts from a fresh result, so a refused line carries no half-computed amounts.
  auto failed = [](std::string_view code) {
    DocumentLineAmounts r;
    r.error = code;
    return r;
  };
  const WideDecimal zero, hundred = Decimal::from_int(100);
  if (!(qty > zero)) return failed(ErrInvalidQty);
  if (!(conversionRate > zero)) return failed(ErrInvalidConversionRate);
  if (unitPrice < zero || discountPercent < zero || discountAmount < zero || taxPercent < zero)
    return failed(ErrNegativeNotAllowed);
  if (discountPercent > hundred) return failed(ErrInvalidDiscountPercent);

  DocumentLineAmounts r;
  const Decimal gross = (unitPrice * qty).rounded();
  // A percent above zero wins and the given amount is then ignored: 10 percent on a gross of 50
  // takes 5, whatever discountAmount says.
  const WideDecimal discount =
      discountPercent > zero ? WideDecimal((discountPercent * gross / hundred).rounded()) : discountAmount;
  if (discount > gross) return failed(ErrDiscountExceedsGross);
  Decimal net = (gross - discount).rounded();
  if (net < Decimal()) net = Decimal();
  if (taxInclusive) {
    r.beforeTax = taxPercent > zero ? (net / (WideDecimal(Decimal::from_int(1)) + taxPercent / hundred)).rounded() : net;
    // Tax is the remainder, not a rounding of its own, so the parts add up to net exactly: 100 at
    // 18 percent gives 84.745763 and 15.254237.
    r.taxAmt = net - r.beforeTax;
    r.lineTotal = r.beforeTax + r.taxAmt;
  } else {
    r.beforeTax = net;
    r.taxAmt = (taxPercent * net / hundred).rounded();
    r.lineTotal = net + r.taxAmt;
  }
  r.qtyBase = (conversionRate * qty).rounded();
  r.discAmt = discount;
  return r;
}

DocumentLineAmounts computeDocumentLineAmounts(double qty, double unitPrice, double discountPercent,
                                               double discountAmount, double taxPercent, double conversionRate,
                                               bool taxInclusive) {
  // A value no check passes stands for one that is not a number.
  const auto typed = [](double v) {
    // Minus one fails whichever check its argument meets, so NaN as qty gives invalidQty and as a
    // tax percent negativeNotAllowed.
    return std::isfinite(v) ? WideDecimal::from_double(v) : WideDecimal(Decimal::from_int(-1));
  };
  return computeDocumentLineAmounts(typed(qty), typed(unitPrice), typed(discountPercent), typed(discountAmount),
                                    typed(taxPercent), typed(conversionRate), taxInclusive);
}

}  // namespace qorvan::handler
