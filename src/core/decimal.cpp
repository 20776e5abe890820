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

Decimal Decimal::parse(std::string_view text) {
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
    if (units > kMax) big = true, units = kMax;  // keep reading, fail below
  }
  i128 frac = 0;
  int fdigits = 0;
  bool round_up = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fdigits) {
      if (fdigits < 6) frac = frac * 10 + (text[i] - '0');
      else if (fdigits == 6) round_up = text[i] >= '5';
    }
  }
  if (i != text.size() || digits + fdigits == 0) throw bad();
  if (big) overflow();
  for (int k = fdigits; k < 6; ++k) frac *= 10;
  i128 m = units * kScale + frac + (round_up ? 1 : 0);
  return from_micros(narrow(neg ? -m : m));
}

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

}  // namespace qorvan::core
