#pragma once
// The one arithmetic of a document line: purchase orders, purchase invoices
// and sales invoices all compute their lines here, so both sides round alike.
#include <string_view>

#include "core/decimal.hpp"

namespace qorvan::handler {

struct DocumentLineAmounts {
  core::Decimal qtyBase;
  // The discount as used: a percent's rounded to 6 places, an amount as
  // given.
  core::WideDecimal discAmt;
  core::Decimal taxAmt;
  core::Decimal beforeTax;
  core::Decimal lineTotal;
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

// Each step exact and rounded half away from zero to 6 places, as the
// columns store it; a Decimal argument is taken as it is.
DocumentLineAmounts computeDocumentLineAmounts(core::WideDecimal qty, core::WideDecimal unitPrice,
                                               core::WideDecimal discountPercent, core::WideDecimal discountAmount,
                                               core::WideDecimal taxPercent, core::WideDecimal conversionRate,
                                               bool taxInclusive);
// The same for doubles as typed (the shortest decimal form of each); NaN or
// infinity fails the check of its argument.
DocumentLineAmounts computeDocumentLineAmounts(double qty, double unitPrice, double discountPercent,
                                               double discountAmount, double taxPercent, double conversionRate,
                                               bool taxInclusive);

}  // namespace qorvan::handler
