#pragma once
// The one arithmetic of a document line: purchase orders, purchase invoices
// and sales invoices all compute their lines here, so both sides round alike.
#include <string_view>

namespace qorvan::purchases {

struct LineAmounts {
  double qtyBase = 0;
  double discAmt = 0;
  double taxAmt = 0;
  double beforeTax = 0;
  double lineTotal = 0;
  // Empty on success, else one of the five codes below (a 400 message);
  // the amounts are then all 0.
  std::string_view error;
};

inline constexpr std::string_view ErrInvalidQty = "invalidQty";
inline constexpr std::string_view ErrInvalidConversionRate = "invalidConversionRate";
inline constexpr std::string_view ErrNegativeNotAllowed = "negativeNotAllowed";
inline constexpr std::string_view ErrInvalidDiscountPercent = "invalidDiscountPercent";
inline constexpr std::string_view ErrDiscountExceedsGross = "discountExceedsGross";

// Halves away from zero at 6 places, in double.
double round6(double v);

LineAmounts computePurchaseInvoiceLineAmounts(double qty, double unitPrice, double discountPercent,
                                              double discountAmount, double taxPercent, double conversionRate,
                                              bool taxInclusive);

}  // namespace qorvan::purchases
