#pragma once
// Reading the columns of sales rows: empty texts for NULL, ids only when
// above 0, times as RFC 3339 text.
#include <cstdint>
#include <optional>
#include <string>

#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/rows.hpp"

namespace qorvan::sales::rowread {

inline std::string text(const db::Row& r, const char* c) { return r.opt_string(c).value_or(""); }

inline std::optional<int64_t> positiveID(const db::Row& r, const char* c) {
  auto v = r.opt_int64(c);
  if (v && *v > 0) return v;
  return std::nullopt;
}

inline core::Decimal decimal(const db::Row& r, const char* c, core::Decimal fallback = {}) {
  return r.opt_decimal(c).value_or(fallback);
}

// "" for NULL.
inline std::string timeText(const db::Row& r, const char* c) {
  auto t = r.opt_time(c);
  return t ? core::formatDBTimeRFC3339(core::TimeFromLocal(*t)) : std::string();
}

}  // namespace qorvan::sales::rowread
