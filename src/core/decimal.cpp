#include "core/decimal.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/fault.hpp"
#include "core/text.hpp"

namespace qorvan::core {
namespace {

using i128 = __int128;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

[[noreturn]] void overflow() { throw DataFault("decimal overflow"); }

int64_t narrow(i128 v) {
  if (v > kMax || v < kMin) overflow();
  return static_cast<int64_t>(v);
}

// n / d rounded half away from zero (d != 0).
i128 div_round(i128 n, i128 d) {
  i128 q = n / d;
  i128 r = n % d;
  if (r < 0) r = -r;
  i128 ad = d < 0 ? -d : d;
  if (2 * r >= ad) q += ((n < 0) != (d < 0)) ? -1 : 1;
  return q;
}

// Decimal text (optional sign, digits, an optional '.' fraction) as a count
// of 10^-places; digits beyond them round half away from zero, or, when
// sticky, leave the last place odd if any is not 0 (so a later rounding to
// fewer places rounds as the full text would). Text of another shape throws
// Error; whole units above maxUnits overflow.
i128 parse_scaled(std::string_view text, int places, i128 maxUnits, bool sticky = false) {
  auto bad = [&]() -> Error { return Error("invalid decimal: " + text::quote(text)); };
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    neg = text[i] == '-';
    ++i;
  }
  i128 units = 0;
  int digits = 0;
  bool big = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    units = units * 10 + (text[i] - '0');
    if (units > maxUnits) big = true, units = maxUnits;  // keep reading, fail below
  }
  i128 frac = 0;
  int fdigits = 0;
  bool round_up = false, dropped = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fdigits) {
      if (fdigits < places) frac = frac * 10 + (text[i] - '0');
      else if (fdigits == places) round_up = text[i] >= '5';
      dropped = dropped || (fdigits >= places && text[i] != '0');
    }
  }
  if (i != text.size() || digits + fdigits == 0) throw bad();
  if (big) overflow();
  i128 scale = 1;
  for (int k = 0; k < places; ++k) scale *= 10;
  for (int k = fdigits; k < places; ++k) frac *= 10;
  i128 m = units * scale + frac;
  if (sticky) m += dropped && m % 2 == 0 ? 1 : 0;
  else m += round_up ? 1 : 0;
  return neg ? -m : m;
}

}  // namespace

Decimal Decimal::from_int(int64_t n) { return from_micros(narrow(static_cast<i128>(n) * kScale)); }

Decimal Decimal::from_double(double v) {
  if (!std::isfinite(v)) throw DataFault("decimal overflow: not a finite number");
  // 9.3e12 is beyond any int64 count of millionths; refuse before the text
  // form would need an exponent parse.
  if (std::fabs(v) >= 1e13) overflow();
  // Below 1e-7 the value rounds to zero; this also keeps the fixed text short.
  if (std::fabs(v) < 1e-7) return Decimal();
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) overflow();
  return parse(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

Decimal Decimal::parse(std::string_view text) { return from_micros(narrow(parse_scaled(text, 6, kMax))); }

std::string Decimal::to_string() const {
  i128 v = m_;
  bool neg = v < 0;
  if (neg) v = -v;
  auto units = static_cast<unsigned long long>(v / kScale);
  auto frac = static_cast<unsigned long long>(v % kScale);
  std::string out = neg ? "-" : "";
  out += std::to_string(units);
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, 6 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return out;
}

bool Decimal::is_zero(double v) { return std::fabs(v) <= 1e-9; }

bool Decimal::nearly_equal(Decimal a, Decimal b) {
  i128 d = static_cast<i128>(a.m_) - b.m_;
  return d >= -1 && d <= 1;
}

Decimal Decimal::abs() const { return m_ < 0 ? -*this : *this; }

Decimal operator+(Decimal a, Decimal b) { return Decimal::from_micros(narrow(static_cast<i128>(a.m_) + b.m_)); }

Decimal operator-(Decimal a, Decimal b) { return Decimal::from_micros(narrow(static_cast<i128>(a.m_) - b.m_)); }

Decimal operator*(Decimal a, Decimal b) {
  return Decimal::from_micros(narrow(div_round(static_cast<i128>(a.m_) * b.m_, Decimal::kScale)));
}

Decimal operator/(Decimal a, Decimal b) {
  if (b.m_ == 0) throw Error("decimal division by zero");
  return Decimal::from_micros(narrow(div_round(static_cast<i128>(a.m_) * Decimal::kScale, b.m_)));
}

Decimal Decimal::sum_of_products_over(Decimal a, Decimal b, Decimal c, Decimal d, Decimal e) {
  if (e.m_ == 0) throw Error("decimal division by zero");
  // Millionths times millionths over millionths are millionths.
  const i128 n = static_cast<i128>(a.m_) * b.m_ + static_cast<i128>(c.m_) * d.m_;
  return from_micros(narrow(div_round(n, e.m_)));
}

Decimal operator-(Decimal a) { return Decimal::from_micros(narrow(-static_cast<i128>(a.m_))); }

namespace {

constexpr i128 kWideScale = 1'000'000'000'000;  // 1e12
constexpr i128 kWidePerMicro = kWideScale / Decimal::kScale;

i128 checked_mul(i128 a, i128 b) {
  i128 r;
  if (__builtin_mul_overflow(a, b, &r)) overflow();
  return r;
}

i128 checked_add(i128 a, i128 b) {
  i128 r;
  if (__builtin_add_overflow(a, b, &r)) overflow();
  return r;
}

// a x b / s rounded half away from zero, exact while the result fits: a is
// split at s so no partial product is larger than the result needs.
i128 mul_scaled(i128 a, i128 b, i128 s) {
  const i128 hi = a / s, lo = a % s;
  return checked_add(checked_mul(hi, b), div_round(checked_mul(lo, b), s));
}

}  // namespace

WideDecimal::WideDecimal(Decimal d) : v_(static_cast<i128>(d.micros()) * kWidePerMicro) {}

WideDecimal WideDecimal::parse(std::string_view text) {
  // 10^24 whole units keep the count within 128 bits.
  constexpr i128 kMaxUnits = static_cast<i128>(1'000'000'000'000) * 1'000'000'000'000;
  WideDecimal w;
  w.v_ = parse_scaled(text, kPlaces, kMaxUnits, true);
  return w;
}

WideDecimal WideDecimal::from_double(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 1e15) overflow();
  // Below half of 1e-12 the value rounds to zero; this keeps the text short.
  if (std::fabs(v) < 5e-13) return WideDecimal();
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) overflow();
  return parse(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

Decimal WideDecimal::rounded() const { return Decimal::from_micros(narrow(div_round(v_, kWidePerMicro))); }

double WideDecimal::to_double() const {
  // Units and the fraction apart, so an amount of 18 digits keeps what a
  // double can hold of it.
  return static_cast<double>(v_ / kWideScale) + static_cast<double>(v_ % kWideScale) / 1e12;
}

WideDecimal operator+(WideDecimal a, WideDecimal b) {
  WideDecimal r;
  r.v_ = checked_add(a.v_, b.v_);
  return r;
}

WideDecimal operator-(WideDecimal a, WideDecimal b) { return a + (-b); }

WideDecimal operator*(WideDecimal a, WideDecimal b) {
  WideDecimal r;
  r.v_ = mul_scaled(a.v_, b.v_, kWideScale);
  return r;
}

WideDecimal operator/(WideDecimal a, WideDecimal b) {
  if (b.v_ == 0) throw Error("decimal division by zero");
  // a / b = q + rem / b; the remainder's part is rounded once.
  const i128 q = a.v_ / b.v_, rem = a.v_ % b.v_;
  WideDecimal r;
  r.v_ = checked_add(checked_mul(q, kWideScale), div_round(checked_mul(rem, kWideScale), b.v_));
  return r;
}

WideDecimal operator-(WideDecimal a) {
  WideDecimal r;
  r.v_ = -a.v_;
  return r;
}

}  // namespace qorvan::core
