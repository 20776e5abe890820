/*
 * Splits a total into cent amounts and derives a part's status from its amounts and the local
 * calendar day. Every amount returned passes through roundCents.
 */
#include "sales/installment_parts/installment_amounts.hpp"

#include <tuple>

#include "core/text.hpp"

namespace qorvan::reception {
namespace {

constexpr int64_t kCent = 10'000;  // micros

std::tuple<int, int, int> localDay(const core::Time& t) {
  const core::CivilTime c = core::LocalCivil(t);
  return {c.year, c.month, c.day};
}

}  // namespace

core::Decimal roundCents(core::Decimal v) {
  int64_t m = v.micros();
  const int64_t rest = m % kCent;
  // The remainder keeps the sign of m, hence two tests: 1.005 becomes 1.01 and -1.005 becomes
  // -1.01.
  m -= rest;
  if (rest >= kCent / 2) m += kCent;
  if (rest <= -kCent / 2) m -= kCent;
  return core::Decimal::from_micros(m);
}

std::vector<core::Decimal> buildInstallmentAmounts(int count, core::Decimal total) {
  std::vector<core::Decimal> out;
  if (count < 1) return out;
  const core::Decimal t = roundCents(total);
  const core::Decimal base = roundCents(t / core::Decimal::from_int(count));
  core::Decimal sum;
  for (int i = 0; i + 1 < count; ++i) {
    out.push_back(base);
    sum = roundCents(sum + base);
  }
  // Takes up the rounding: 100 in 3 ends with 33.34, but 0.05 in 10 ends with -0.04 after nine
  // parts of 0.01.
  out.push_back(roundCents(t - sum));
  return out;
}

std::string deriveInstallmentStatus(std::string_view storedStatus, const core::Time& dueDate, core::Decimal amount,
                                    core::Decimal paid, const core::Time& now) {
  if (core::text::equal_fold(core::text::trim_space(storedStatus), "Paid")) return "Paid";
  if (amount.micros() <= paid.micros()) return "Paid";  // within 1e-9: the same micros
  // Whole days are compared, so a part due earlier today stays "Open".
  if (localDay(dueDate) < localDay(now)) return "Overdue";
  return "Open";
}

}  // namespace qorvan::reception
