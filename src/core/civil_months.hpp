#pragma once
// Calendar months of a range of local times, for sums kept per month: a
// month is written yyyymm (202503).
#include "core/civil_time.hpp"

namespace qorvan::core {

inline int monthKey(int year, int month) { return year * 100 + month; }
inline CivilTime monthStart(int key) { return {.year = key / 100, .month = key % 100, .day = 1}; }
inline int nextMonth(int key) { return key % 100 == 12 ? monthKey(key / 100 + 1, 1) : key + 1; }
inline int previousMonth(int key) { return key % 100 == 1 ? monthKey(key / 100 - 1, 12) : key - 1; }
int daysInMonth(int year, int month);
bool civilBefore(const CivilTime& a, const CivilTime& b);

// The months wholly inside [from, to]: first..last, none when first > last.
// A database timestamp keeps 100 µs steps, so a day ends in its last 100 µs.
struct WholeMonths {
  int first = 0, last = 0;
  bool any() const { return first <= last; }
};
WholeMonths wholeMonthsOf(const CivilTime& from, const CivilTime& to);

}  // namespace qorvan::core
