#include "handler/doc_numbers.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"

namespace qorvan::handler {

namespace {

// The number a live row counts for, else NULL: the tail after the last "-"
// when it is all digits and its value, leading zeros aside, fits in 64 bits
// (at most 19 digits, and a 19-digit one compared as text with the
// greatest); the CASE keeps the cast away from every other tail. One
// expression over the row's own columns, so that the index below carries it
// and MAX reads one key of it instead of every row.
std::string docNoValueSQL(std::string_view numberColumn, std::string_view deletedColumn) {
  const std::string n = db::quote_ident(numberColumn);
  const std::string t = "TRIM(" + n + ")";
  const std::string tail = "SUBSTRING(" + t + " FROM CHAR_LENGTH(" + t + ") - POSITION('-' IN REVERSE(" + t + ")) + 2)";
  const std::string z = "TRIM(LEADING '0' FROM " + tail + ")";
  return "CASE WHEN " + db::quote_ident(deletedColumn) + " IS DISTINCT FROM TRUE AND POSITION('-' IN " + n +
         ") > 0 AND " + tail + " SIMILAR TO '[0-9]+' AND (CHAR_LENGTH(" + z + ") < 19 OR (CHAR_LENGTH(" + z +
         ") = 19 AND " + z + " <= '9223372036854775807')) THEN CAST(COALESCE(NULLIF(" + z + ", ''), '0') AS BIGINT) END";
}

}  // namespace

int64_t greatestStockDocNo(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view numberColumn,
                           std::string_view deletedColumn) {
  auto row =
      tx.query_row(ctx, "SELECT MAX(" + docNoValueSQL(numberColumn, deletedColumn) + ") FROM " + db::quote_ident(table));
  if (!row || row->is_null(0)) return 0;
  const int64_t greatest = row->get_int64(0);
  return greatest < INT64_MAX ? greatest : INT64_MAX - 1;
}

std::string stockDocNoText(std::string_view prefix, int64_t n) { return fmt::format("{}-{:03}", prefix, n); }

std::string liveDocNoSQL(std::string_view numberColumn, std::string_view deletedColumn) {
  const std::string t = "TRIM(" + db::quote_ident(numberColumn) + ")";
  return "CASE WHEN " + db::quote_ident(deletedColumn) + " IS DISTINCT FROM TRUE AND " + t + " <> '' THEN LOWER(" + t +
         ") END";
}

void ensureLiveDocNoUniqueIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                std::string_view table, std::string_view valueSQL) noexcept {
  const std::string index = fmt::format("UNQ_{}_liveNo", table);
  try {
    if (!db::tableExists(ctx, db, table)) return;
    db::ensureIndexOncePerDatabase(ctx, db, index, table,
                                   "CREATE UNIQUE INDEX " + db::quote_ident(index) + " ON " + db::quote_ident(table) +
                                       " COMPUTED BY (" + std::string(valueSQL) + ")");
  } catch (const std::exception&) {
    // the table probe failed: the next call tries again
  }
}

std::string nextStockDocNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view numberColumn, std::string_view deletedColumn, std::string_view prefix) {
  const std::string sql =
      "SELECT MAX(" + docNoValueSQL(numberColumn, deletedColumn) + ") FROM " + db::quote_ident(table);
  int64_t next = 1;
  try {
    auto row = db->query_row(ctx, sql);
    if (row && !row->is_null(0)) {
      const int64_t greatest = row->get_int64(0);
      if (greatest < INT64_MAX) next = greatest + 1;
    }
  } catch (const std::exception& e) {
    core::log_warn("numbering of {}: the numbers could not be read, counting from 1: {}", table, e.what());
  }
  return fmt::format("{}-{:03}", prefix, next);
}

void ensureNextNumberIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view valueSQL) noexcept {
  const std::string index = fmt::format("IX_{}_nextNo", table);
  try {
    if (!db::tableExists(ctx, db, table)) return;
    // Descending: Firebird reads MAX from the first key of a descending
    // index only, and keeps the rows that count for nothing (NULL) last.
    db::ensureIndexOncePerDatabase(ctx, db, index, table,
                                   "CREATE DESCENDING INDEX " + db::quote_ident(index) + " ON " +
                                       db::quote_ident(table) + " COMPUTED BY (" + std::string(valueSQL) + ")");
  } catch (const std::exception&) {
    // the table probe failed: the next call tries again
  }
}

void ensureStockDocNoIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view numberColumn, std::string_view deletedColumn, bool uniqueLive) noexcept {
  try {
    ensureNextNumberIndex(ctx, db, table, docNoValueSQL(numberColumn, deletedColumn));
    if (uniqueLive) ensureLiveDocNoUniqueIndex(ctx, db, table, liveDocNoSQL(numberColumn, deletedColumn));
  } catch (const std::exception&) {
    // no memory for the statement: the numbers are read by a scan
  }
}

std::optional<int64_t> docNumberValue(std::string_view number, std::string_view prefix) {
  const std::string_view t = core::trim_space(number);
  if (t.size() <= prefix.size() || t.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = t.substr(prefix.size());
  if (digits.size() > 18) return std::nullopt;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  return core::text::parse_int64(digits);
}

std::string docNumberText(std::string_view prefix, int64_t n) { return fmt::format("{}{:05d}", prefix, n); }

std::string docNumberValueSQL(std::string_view column, std::string_view deletedColumn, std::string_view prefix) {
  const std::string t = "TRIM(" + db::quote_ident(column) + ")";
  const std::size_t l = prefix.size();
  std::string literal;
  for (char ch : prefix) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
  const std::string digits = fmt::format("SUBSTRING({} FROM {})", t, l + 1);
  std::string live;
  if (!deletedColumn.empty()) live = db::quote_ident(deletedColumn) + " IS DISTINCT FROM TRUE AND ";
  return fmt::format(
      "CASE WHEN {}{} STARTING WITH '{}' AND CHAR_LENGTH({}) BETWEEN {} AND {} AND {} SIMILAR TO '[0-9]+' "
      "THEN CAST({} AS BIGINT) END",
      live, t, literal, t, l + 1, l + 18, digits, digits);
}

int64_t greatestDocNumber(const core::Context& ctx, const db::Querier& q, std::string_view table,
                          std::string_view column, std::string_view deletedColumn, std::string_view prefix) {
  // The first numbered key down the descending index: MAX walks past every
  // unnumbered row (its NULL keys lie at the index's end) before it answers
  // that none counts. Every value is 0 or more. Live rows only are read
  // down the every-row index the table's writer keeps, the first live row
  // of it: a live number is its every-row number.
  const std::string value = docNumberValueSQL(column, "", prefix);
  std::string live;
  if (!deletedColumn.empty()) live = " AND " + db::quote_ident(deletedColumn) + " IS DISTINCT FROM TRUE";
  auto row = q.query_row(ctx, "SELECT FIRST 1 " + value + " FROM " + db::quote_ident(table) + " WHERE " + value +
                                  " >= 0" + live + " ORDER BY " + value + " DESC");
  return row && !row->is_null(0) ? row->get_int64(0) : 0;
}

void ensureDocNumberValueIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                               std::string_view table, std::string_view column, std::string_view deletedColumn,
                               std::string_view prefix) noexcept {
  try {
    handler::ensureNextNumberIndex(ctx, db, table, docNumberValueSQL(column, deletedColumn, prefix));
  } catch (const std::exception&) {
    // no memory for the statement: the numbers are read by a scan
  }
}

void ensureDocNumberIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view name,
                          std::string_view ddl) noexcept {
  db::ensureIndexOncePerDatabase(ctx, db, name, "", ddl);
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
