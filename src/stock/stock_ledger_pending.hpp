/*
 * Gives a stock line's quantity or signed change in base terms, rounded to six decimals: a stored
 * base amount wins over quantity times rate.
 */
#pragma once
// LEDGER-MERGE: stand-ins until the stock ledger lands; removed then.
#include <cmath>
#include <cstdint>
#include <string_view>
#include "core/context.hpp"
#include "db/database.hpp"
namespace qorvan::stock {
inline double pendingRound(double v) { return std::round(v * 1e6) / 1e6; }
inline double stockLineQtyBase(double qty, double rate, double storedBase) {
  if (storedBase > 1e-9) return pendingRound(storedBase);
  double r = rate <= 0 ? 1 : pendingRound(rate);
  return pendingRound(qty * r);
}
inline double stockLineDeltaBase(double delta, double rate, double storedBase) {
  // Tested by magnitude, so a stored -3 is kept; stockLineQtyBase would recompute it.
  if (std::fabs(storedBase) > 1e-9) return pendingRound(storedBase);
  double r = rate <= 0 ? 1 : pendingRound(rate);
  return pendingRound(delta * r);
}
}  // namespace qorvan::stock
