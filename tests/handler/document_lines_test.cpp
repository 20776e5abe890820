/*
 * Checks the arithmetic of one document line through a table of inputs and expected results, then
 * the six-decimal rounding on its own. Each row goes through computeDocumentLineAmounts once, and
 * its error and five amounts are compared, so a rejected row must also come back with zero
 * amounts.
 */
#include <gtest/gtest.h>

#include <limits>
#include "handler/document_lines.hpp"

namespace {
using namespace qorvan::handler;

// Rows fill this by position, and neighbouring doubles convert silently, so reordering fields
// shifts values without a compile error.
struct Case {
  const char* name;
  double qty, price, discPct, discAmt, taxPct, rate;
  bool inclusive;
  std::string_view error;
  double qtyBase, disc, tax, beforeTax, total;
};

TEST(DocumentLineAmounts, Table) {
  // NaN compares false with everything, so a plain `qty <= 0` test would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows with several bad inputs pin which error wins: quantity before rate, rate before a
  // negative price. In the inclusive worked row, 30 less 3 leaves 27 as the total, and 27 / 1.15
  // gives 23.478261 before tax.
  const Case cases[] = {
      {"exclusive worked value", 3, 10, 10, 0, 15, 1, false, "", 3, 3, 4.05, 27, 31.05},
      {"inclusive worked value", 3, 10, 10, 0, 15, 1, true, "", 3, 3, 3.521739, 23.478261, 27},
      {"percent 100 gives zero net", 2, 5, 100, 0, 15, 1, false, "", 2, 10, 0, 0, 0},
      {"percent wins over amount", 1, 100, 10, 50, 0, 1, false, "", 1, 10, 0, 90, 90},
      {"amount used unrounded", 1, 1, 0, 0.1234567, 0, 1, false, "", 1, 0.1234567, 0, 0.876543, 0.876543},
      {"amount equal to gross", 2, 5, 0, 10, 15, 1, false, "", 2, 10, 0, 0, 0},
      {"amount above gross", 2, 5, 0, 10.5, 15, 1, false, ErrDiscountExceedsGross, 0, 0, 0, 0, 0},
      {"inclusive with no tax", 4, 2.5, 0, 0, 0, 1, true, "", 4, 0, 0, 10, 10},
      {"zero quantity first", 0, -1, 200, 0, 0, 0, false, ErrInvalidQty, 0, 0, 0, 0, 0},
      {"zero rate before negative price", 1, -1, 0, 0, 0, 0, false, ErrInvalidConversionRate, 0, 0, 0, 0, 0},
      {"negative tax", 1, 1, 0, 0, -1, 1, false, ErrNegativeNotAllowed, 0, 0, 0, 0, 0},
      {"percent above 100", 1, 1, 100.5, 0, 0, 1, false, ErrInvalidDiscountPercent, 0, 0, 0, 0, 0},
      {"rounded gross", 3, 0.3333333, 0, 0, 0, 1, false, "", 3, 0, 0, 1.0, 1.0},
      {"base quantity by rate", 2.5, 4, 0, 0, 0, 12, false, "", 30, 0, 0, 10, 10},
      {"exclusive with a conversion rate", 3, 10, 10, 0, 15, 12, false, "", 36, 3, 4.05, 27, 31.05},
      {"inclusive with a conversion rate", 3, 10, 10, 0, 15, 12, true, "", 36, 3, 3.521739, 23.478261, 27},
      {"amount 12.5 on a gross of 10", 1, 10, 0, 12.5, 0, 1, false, ErrDiscountExceedsGross, 0, 0, 0, 0, 0},
      {"not a number", nan, 1, 0, 0, 0, 1, false, ErrInvalidQty, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = computeDocumentLineAmounts(c.qty, c.price, c.discPct, c.discAmt, c.taxPct, c.rate, c.inclusive);
    EXPECT_EQ(r.error, c.error);
    EXPECT_DOUBLE_EQ(r.qtyBase.to_double(), c.qtyBase);
    EXPECT_DOUBLE_EQ(r.discAmt.to_double(), c.disc);
    EXPECT_DOUBLE_EQ(r.taxAmt.to_double(), c.tax);
    EXPECT_DOUBLE_EQ(r.beforeTax.to_double(), c.beforeTax);
    EXPECT_DOUBLE_EQ(r.lineTotal.to_double(), c.total);
  }
}

// Scaled by a million, -0.0000005 is -0.5, which rounding half up would turn into 0 instead of -1.
TEST(DocumentLineAmounts, Round6HalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(round6(0.0000005), 0.000001);
  EXPECT_DOUBLE_EQ(round6(-0.0000005), -0.000001);
  EXPECT_DOUBLE_EQ(round6(0.0000004), 0);
}

}  // namespace
