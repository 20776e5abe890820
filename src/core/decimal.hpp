#pragma once
// Money and quantities: DECIMAL(18,6) as an int64 count of millionths.
#include <compare>
#include <cstdint>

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

  friend constexpr bool operator==(Decimal a, Decimal b) { return a.m_ == b.m_; }
  friend constexpr auto operator<=>(Decimal a, Decimal b) { return a.m_ <=> b.m_; }

 private:
  int64_t m_ = 0;
};

}  // namespace qorvan::core
