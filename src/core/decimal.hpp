#pragma once
// Money and quantities: DECIMAL(18,6) as an int64 count of millionths.
// Products and quotients use 128-bit intermediates and round half away from
// zero to 6 places; a result that does not fit throws core::Error, it never
// wraps.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorvan::core {

class Decimal {
 public:
  static constexpr int64_t kScale = 1'000'000;

  constexpr Decimal() = default;
  static constexpr Decimal from_micros(int64_t m) {
    Decimal d;
    d.m_ = m;
    return d;
  }
  constexpr int64_t micros() const { return m_; }

  // Whole units; throws when n * 10^6 does not fit.
  static Decimal from_int(int64_t n);
  // Rounded half away from zero to 6 places, as typed: the double's shortest
  // decimal form is rounded, so 10.0000005 gives 10.000001. Throws on NaN,
  // infinity or a value out of range.
  static Decimal from_double(double v);
  // Decimal text: optional sign, digits with an optional '.' fraction (no
  // blanks, no exponent). Digits beyond the sixth decimal round half away
  // from zero. Throws core::Error on anything else or out of range.
  static Decimal parse(std::string_view text);
  // (a x b + c x d) / e, the products and their sum kept exact and the
  // quotient rounded once. Throws on division by zero or out of range.
  static Decimal sum_of_products_over(Decimal a, Decimal b, Decimal c, Decimal d, Decimal e);

  // Shortest exact text: "12.5", "-0.000001", "0".
  std::string to_string() const;
  double to_double() const { return static_cast<double>(m_) / kScale; }

  constexpr bool is_zero() const { return m_ == 0; }
  // The zero rule for amounts still held as doubles: at or below 1e-9.
  static bool is_zero(double v);
  // Within 1e-6 of each other.
  static bool nearly_equal(Decimal a, Decimal b);

  Decimal abs() const;

  friend Decimal operator+(Decimal a, Decimal b);
  friend Decimal operator-(Decimal a, Decimal b);
  friend Decimal operator*(Decimal a, Decimal b);
  // Throws on division by zero.
  friend Decimal operator/(Decimal a, Decimal b);
  friend Decimal operator-(Decimal a);
  Decimal& operator+=(Decimal b) { return *this = *this + b; }
  Decimal& operator-=(Decimal b) { return *this = *this - b; }
  Decimal& operator*=(Decimal b) { return *this = *this * b; }
  Decimal& operator/=(Decimal b) { return *this = *this / b; }

  friend constexpr bool operator==(Decimal a, Decimal b) { return a.m_ == b.m_; }
  friend constexpr auto operator<=>(Decimal a, Decimal b) { return a.m_ <=> b.m_; }

 private:
  int64_t m_ = 0;
};

// A value as a client typed it, to 12 places, for the rules that round the
// product or the quotient of typed values once: 2 x 3.3333333 is 6.666667,
// where each rounded first gives 6.666666. Sums, products and quotients are
// exact to 12 places (beyond that, half away from zero); rounded() is the
// Decimal a column stores. A result beyond 128 bits throws, never wraps.
class WideDecimal {
 public:
  static constexpr int kPlaces = 12;

  constexpr WideDecimal() = default;
  // Exact: a Decimal has 6 of the 12 places.
  WideDecimal(Decimal d);  // NOLINT: every Decimal is one
  // Decimal text as Decimal::parse reads it. Digits beyond the twelfth
  // leave the twelfth odd when any is not 0, so rounded() gives what the
  // full text rounds to: 2.00000049999999 is 2.
  static WideDecimal parse(std::string_view text);
  // The double's shortest decimal form, as typed. Throws on NaN, infinity
  // or a magnitude of 1e15 or more.
  static WideDecimal from_double(double v);

  // Half away from zero to 6 places; throws beyond DECIMAL(18,6).
  Decimal rounded() const;
  double to_double() const;
  bool is_zero() const { return v_ == 0; }

  friend WideDecimal operator+(WideDecimal a, WideDecimal b);
  friend WideDecimal operator-(WideDecimal a, WideDecimal b);
  friend WideDecimal operator*(WideDecimal a, WideDecimal b);
  // Throws on division by zero.
  friend WideDecimal operator/(WideDecimal a, WideDecimal b);
  friend WideDecimal operator-(WideDecimal a);

  friend bool operator==(WideDecimal a, WideDecimal b) { return a.v_ == b.v_; }
  friend std::strong_ordering operator<=>(WideDecimal a, WideDecimal b) {
    return a.v_ < b.v_ ? std::strong_ordering::less
                       : (a.v_ > b.v_ ? std::strong_ordering::greater : std::strong_ordering::equal);
  }

 private:
  __int128 v_ = 0;  // count of 1e-12
};

}  // namespace qorvan::core
