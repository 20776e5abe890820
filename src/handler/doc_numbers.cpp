#include "handler/doc_numbers.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/names.hpp"

namespace qorvan::handler {

std::string nextStockDocNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view numberColumn, std::string_view deletedColumn, std::string_view prefix) {
  // The tail after the last "-" counts when it is all digits and its value,
  // leading zeros aside, fits in 64 bits (at most 19 digits, and a 19-digit
  // one compared as text with the greatest); the CASE keeps the cast away
  // from every other tail.
  const std::string col = db::quote_ident(numberColumn);
  const std::string sql =
      "SELECT MAX(CASE WHEN s SIMILAR TO '[0-9]+' AND (CHAR_LENGTH(z) < 19 OR "
      "(CHAR_LENGTH(z) = 19 AND z <= '9223372036854775807')) THEN CAST(COALESCE(NULLIF(z, ''), '0') AS BIGINT) END) "
      "FROM (SELECT s, TRIM(LEADING '0' FROM s) AS z FROM ("
      "SELECT SUBSTRING(t FROM CHAR_LENGTH(t) - POSITION('-' IN REVERSE(t)) + 2) AS s FROM ("
      "SELECT TRIM(" + col + ") AS t FROM " + db::quote_ident(table) + " WHERE " + db::quote_ident(deletedColumn) +
      " IS DISTINCT FROM TRUE AND " + col + " CONTAINING '-')))";
  int64_t next = 1;
  try {
    auto row = db->query_row(ctx, sql);
    if (row && !row->is_null(0)) {
      const int64_t greatest = row->get_int64(0);
      if (greatest < INT64_MAX) next = greatest + 1;
    }
  } catch (const std::exception& e) {
    core::logf("numbering of {}: the numbers could not be read, counting from 1: {}", table, e.what());
  }
  return fmt::format("{}-{:03}", prefix, next);
}

core::Time wallNowTime() {
  const auto now = core::systemClock().wallNow().time_since_epoch();
  return core::Time::from_unix_nano(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

core::Time parseStockDocDate(std::string_view text) {
  if (auto day = core::parseReportDateQuery(text, false)) return *day;
  return wallNowTime();
}

}  // namespace qorvan::handler
