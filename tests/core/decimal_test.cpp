/*
 * Checks fixed-point arithmetic in which a Decimal is a signed 64-bit count of millionths and a
 * WideDecimal carries more places until it is rounded. Most cases go from text through parse,
 * perhaps through one operator, and back through to_string, so a failure may lie in any of those
 * steps. Two rules recur throughout: a half rounds away from zero, and a result outside the range
 * throws Error instead of wrapping. The tests share no state and can run in any order.
 */
#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.hpp"

using qorvan::core::Decimal;
using qorvan::core::Error;

namespace {
Decimal D(const char* s) { return Decimal::parse(s); }
// The two ends of the range, built from raw micros so that they do not depend on the parser under
// test: 9223372036854.775807 and -9223372036854.775808.
constexpr Decimal kMax = Decimal::from_micros(INT64_MAX);
constexpr Decimal kMin = Decimal::from_micros(INT64_MIN);
}  // namespace

// Each input is checked three ways: the stored micros, the shortest text, and that this text
// parses back to an equal value. 1.0000005 is 1000000.5 micros and becomes 1000001, while
// 1.00000049999 stays below the half and becomes 1000000.
TEST(Decimal, ParseAndFormat) {
  struct Case {
    const char* in;
    int64_t micros;
    const char* out;
  } cases[] = {
      {"0", 0, "0"},
      {"-0", 0, "0"},
      {"12.5", 12'500'000, "12.5"},
      {"+3", 3'000'000, "3"},
      {"-0.000001", -1, "-0.000001"},
      {"1234567.890000", 1'234'567'890'000, "1234567.89"},
      {".5", 500'000, "0.5"},
      {"7.", 7'000'000, "7"},
      {"1.0000005", 1'000'001, "1.000001"},  // beyond 6 places: half away from zero
      {"-1.0000005", -1'000'001, "-1.000001"},
      {"1.00000049999", 1'000'000, "1"},
      {"9223372036854.775807", INT64_MAX, "9223372036854.775807"},
      {"-9223372036854.775808", INT64_MIN, "-9223372036854.775808"},
  };
  for (const auto& c : cases) {
    Decimal d = D(c.in);
    EXPECT_EQ(d.micros(), c.micros) << c.in;
    EXPECT_EQ(d.to_string(), c.out) << c.in;
    EXPECT_EQ(D(d.to_string().c_str()), d) << c.in;  // round trip
  }
  // Blanks, exponents and commas are refused, and so is a sign or point without a digit. The range
  // is checked after rounding: -9223372036854.7758085 lies half a micro past the minimum, rounds
  // away from zero to ...809 and no longer fits.
  for (const char* bad : {"", "-", ".", "+.", "1e3", " 1", "1 ", "1.2.3", "abc", "1,5", "9223372036855",
                          "9223372036854.775808", "-9223372036854.7758085", "99999999999999999999999"}) {
    EXPECT_THROW(D(bad), Error) << bad;
  }
}

// Noise in the binary value must vanish at six places: 0.1 + 0.2 is 0.30000000000000004 as a
// double and gives 0.3. Negative zero loses its sign.
TEST(Decimal, FromDoubleRoundsHalfAwayFromZero) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {10.0000005, "10.000001"},
      {-10.0000005, "-10.000001"},
      {0.1 + 0.2, "0.3"},
      {0.0000005, "0.000001"},
      {0.00000049, "0"},
      {1e-10, "0"},
      {-0.0, "0"},
      {123456789.123456, "123456789.123456"},
      {899999999.999999, "899999999.999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decimal::from_double(c.in).to_string(), c.want) << c.in;
  // NaN compares false with both ends of a range, so it has to be refused as well as values too
  // large. 9.3e12 is finite, but its 9.3e18 micros exceed the 64-bit maximum of about 9.22e18.
  EXPECT_THROW(Decimal::from_double(std::nan("")), Error);
  EXPECT_THROW(Decimal::from_double(INFINITY), Error);
  EXPECT_THROW(Decimal::from_double(1e20), Error);
  EXPECT_THROW(Decimal::from_double(9.3e12), Error);
}

TEST(Decimal, MultiplyAndDivideRound) {
  struct Case {
    const char *a, *op, *b, *want;
  } cases[] = {
      {"1.5", "*", "1.5", "2.25"},
      {"0.000001", "*", "0.5", "0.000001"},  // 0.0000005 rounds away from zero
      {"-0.000001", "*", "0.5", "-0.000001"},
      {"0.000001", "*", "0.4999", "0"},
      {"9000000", "*", "1000000", "9000000000000"},  // needs a 128-bit product
      {"1", "/", "3", "0.333333"},
      {"2", "/", "3", "0.666667"},
      {"-2", "/", "3", "-0.666667"},
      {"2", "/", "-3", "-0.666667"},
      {"1", "/", "0.000003", "333333.333333"},
      {"0.000001", "/", "2", "0.000001"},
      {"9000000000000", "/", "9000000000000", "1"},
  };
  for (const auto& c : cases) {
    // Whatever does not start with '*' is divided, so a row with another operator needs a branch
    // here.
    Decimal r = c.op[0] == '*' ? D(c.a) * D(c.b) : D(c.a) / D(c.b);
    EXPECT_EQ(r.to_string(), c.want) << c.a << c.op << c.b;
  }
}

// The minimum has no positive counterpart in 64 bits, so negation and abs both throw on it.
// 9223372036855 fits an int64_t as a whole number but not once it is multiplied by 1000000.
TEST(Decimal, OverflowIsAnError) {
  Decimal tiny = Decimal::from_micros(1);
  EXPECT_THROW(kMax + tiny, Error);
  EXPECT_THROW(kMin - tiny, Error);
  EXPECT_THROW(-kMin, Error);
  EXPECT_THROW(kMin.abs(), Error);
  EXPECT_THROW(D("1000000") * D("10000000"), Error);
  EXPECT_THROW(D("9000000000000") / tiny, Error);
  EXPECT_THROW(D("1") / Decimal(), Error);
  EXPECT_THROW(Decimal::from_int(9'223'372'036'855), Error);
  EXPECT_EQ(Decimal::from_int(-9'223'372'036'854).to_string(), "-9223372036854");
  // Evaluated from the left: the step down comes first, so the step up ends exactly at the maximum
  // without passing it.
  EXPECT_EQ((kMax - tiny + tiny), kMax);
  EXPECT_EQ(-kMax, kMin + tiny);
}

TEST(Decimal, ComparisonsAndZero) {
  EXPECT_LT(D("-1"), D("0.5"));
  // The tolerance is one micro inclusive, in either direction; two micros already count as
  // different.
  EXPECT_TRUE(Decimal::nearly_equal(D("1.000001"), D("1")));
  EXPECT_TRUE(Decimal::nearly_equal(D("1"), D("1.000001")));
  EXPECT_FALSE(Decimal::nearly_equal(D("1.000002"), D("1")));
  EXPECT_TRUE(Decimal::nearly_equal(kMin, kMin + Decimal::from_micros(1)));
  // In 64 bits this difference, 2^64 - 1, would wrap to -1 and pass as one micro apart.
  EXPECT_FALSE(Decimal::nearly_equal(kMax, kMin));  // the difference is taken without overflow
  EXPECT_TRUE(Decimal().is_zero());
  EXPECT_FALSE(D("0.000001").is_zero());
  // The overload for doubles has its own, finer tolerance: 1e-9 still counts as zero and 2e-9 does
  // not.
  EXPECT_TRUE(Decimal::is_zero(1e-9));
  EXPECT_TRUE(Decimal::is_zero(-1e-9));
  EXPECT_FALSE(Decimal::is_zero(2e-9));
  EXPECT_DOUBLE_EQ(D("-12.345678").to_double(), -12.345678);
}

// A value as typed keeps 12 places, so a rule that rounds a product or a
// quotient of typed values rounds once.
TEST(WideDecimal, TypedValuesRoundOnce) {
  using qorvan::core::WideDecimal;
  const auto W = [](const char* s) { return WideDecimal::parse(s); };
  // The values are computed while the table is built, so an Error from one row ends the test
  // before any row is compared. The first row shows the gain: 3.3333333 * 2 = 6.6666666 rounds to
  // 6.666667, whereas rounding the price first would give 3.333333 * 2 = 6.666666.
  struct Case {
    const char* name;
    WideDecimal got;
    const char* want;
  } cases[] = {
      {"typed price times 2", W("3.3333333") * W("2"), "6.666667"},
      {"typed third of 3", W("0.3333333") * W("3"), "1"},
      {"half a millionth up", W("2.0000005"), "2.000001"},
      {"half a millionth down, negative", W("-2.0000005"), "-2.000001"},
      {"just below half", W("2.00000049999999"), "2"},
      {"0.1 + 0.2", W("0.1") + W("0.2"), "0.3"},
      {"from the double of 0.1 + 0.2", WideDecimal::from_double(0.1 + 0.2), "0.3"},
      {"18 digits", W("123456789012.345678") * W("1"), "123456789012.345678"},
      {"18 digits by a rate", W("123456789012.345678") * W("1.5"), "185185183518.518517"},
      {"18 digits less a typed share", W("123456789012.345678") - W("0.0000004"), "123456789012.345678"},
      {"quotient rounded once", W("27") / W("1.15"), "23.478261"},
      {"negative quotient", W("-1") / W("3"), "-0.333333"},
      {"a Decimal is taken as it is", WideDecimal(Decimal::parse("9223372036854.775807")), "9223372036854.775807"},
      {"past 12 places, a product", W("0.0000000000005") * W("1000000"), "0.000001"},
      {"past 12 places, half a millionth", W("0.00000050000000001"), "0.000001"},
  };
  // The one rounding to six places happens in rounded(); until then the extra places are kept.
  for (const auto& c : cases) EXPECT_EQ(c.got.rounded().to_string(), c.want) << c.name;

  // These differ in the tenth place; at six places both would be 0 and compare equal.
  EXPECT_LT(W("0.000000001"), W("0.0000000011"));
  EXPECT_EQ(W("1.50"), WideDecimal(Decimal::parse("1.5")));
  EXPECT_DOUBLE_EQ(W("0.1234567").to_double(), 0.1234567);
  EXPECT_DOUBLE_EQ(W("-123456789012.345678").to_double(), -123456789012.345678);
  for (const char* bad : {"", "-", "1e3", "1,5", " 1"}) EXPECT_THROW(W(bad), Error) << bad;
  // Beyond DECIMAL(18,6), or beyond 128 bits on the way: thrown, never wrapped.
  EXPECT_THROW(W("9223372036855").rounded(), Error);
  // The product is about 1e40, while a signed 128-bit integer ends near 1.7e38.
  EXPECT_THROW(W("99999999999999999999") * W("99999999999999999999"), Error);
  EXPECT_THROW(W("1") / WideDecimal(), Error);
  EXPECT_THROW(WideDecimal::from_double(std::numeric_limits<double>::quiet_NaN()), Error);
}
