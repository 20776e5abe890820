/*
 * Finds which calendar months a time range covers completely, moving each end inward when it cuts
 * through a month.
 */
#include "core/civil_months.hpp"

#include <tuple>

namespace qorvan::core {

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // (month + 11) % 12 turns 1..12 into index 0..11.
  return month == 2 && leap ? 29 : kDays[(month + 11) % 12];
}

bool civilBefore(const CivilTime& a, const CivilTime& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.nanos) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.nanos);
}

WholeMonths wholeMonthsOf(const CivilTime& from, const CivilTime& to) {
  WholeMonths m;
  m.first = monthKey(from.year, from.month);
  const bool fromAtStart = from.day == 1 && from.hour == 0 && from.minute == 0 && from.second == 0 && from.nanos == 0;
  // From 15 January 2025 the first whole month is 202502.
  if (!fromAtStart) m.first = nextMonth(m.first);
  m.last = monthKey(to.year, to.month);
  const bool toAtEnd = to.day == daysInMonth(to.year, to.month) && to.hour == 23 && to.minute == 59 &&
                       to.second == 59 && to.nanos >= 999'900'000;
  // A range inside March 2025 gives first 202504 and last 202502, so any() is false.
  if (!toAtEnd) m.last = previousMonth(m.last);
  return m;
}

}  // namespace qorvan::core
