#pragma once
// Document numbers and dates that stock documents, manual journals, sales
// quotes and orders, workshop transfers, purchase documents, vouchers, sales
// returns and debit notes share. They sit here, below every
// document subsystem, because the journal store (subsystem 4) numbers its
// manual journals the same way as the stock documents above it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "db/fwd.hpp"
#include "db/number_claims.hpp"
#include "db/querier.hpp"
#include "db/refused_insert.hpp"
#include "db/schema.hpp"
#include "handler/document_writes.hpp"
#include "handler/codes.hpp"

namespace qorvan::handler {

// "<prefix>-NNN": one above the greatest whole number after the last "-" of
// the live numbers of the table, whatever their prefix, compared as numbers
// (SA-1000 is above SA-999; a value beyond 64 bits does not count), at
// least three digits. 1 when no number counts
// or the read fails; never throws. Reads on the handle, outside any
// transaction; it reserves nothing. Table and columns come from code.
std::string nextStockDocNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view numberColumn, std::string_view deletedColumn, std::string_view prefix);
// The same greatest value through the transaction, 0 when none counts (so
// the next is one above it); a failed read is thrown.
int64_t greatestStockDocNo(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view numberColumn,
                           std::string_view deletedColumn);
// "<prefix>-" and n, at least three digits.
std::string stockDocNoText(std::string_view prefix, int64_t n);

// Where a table keeps its stock-style numbers.
struct StockDocNumbering {
  std::string_view table, numberColumn, deletedColumn, prefix;
};

// Runs write(number) in tx under the given number, or, when it is blank,
// under the next stock-style one (writeStepPastClashes, under the turn of
// the table's numbering). A typed number that clashes is "documentNoExists".
template <typename Write>
std::string writeUnderNextStockDocNo(const core::Context& ctx, db::Tx& tx, const StockDocNumbering& n,
                                     std::string_view given, Write&& write) {
  if (!given.empty()) {
    std::string number(given);
    try {
      write(number);
    } catch (const core::Error& e) {
      if (isDocNumberClash(e)) throw core::Error::coded(codes::kDocumentNoExists);
      throw;
    }
    return number;
  }
  return writeStepPastClashes(
      db::Numbering{n.table}, [&] { return greatestStockDocNo(ctx, tx, n.table, n.numberColumn, n.deletedColumn); },
      [&](int64_t next) { return stockDocNoText(n.prefix, next); }, write,
      [&](const std::string& number) { db::dropRefusedInsert(ctx, tx, n.table, n.numberColumn, number); });
}

// The unique index over the live numbers, "UNQ_<table>_liveNo" over
// valueSQL (an expression of the row's own columns, NULL for a row that
// holds no live number). Tried once per database; a table that already
// holds doubled numbers is logged once and goes on without it (its doubles
// stay); never throws.
void ensureLiveDocNoUniqueIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                std::string_view table, std::string_view valueSQL) noexcept;
// The value such an index keeps for a stock-style number: the trimmed
// number in lower case, NULL for a deleted row or a blank number.
std::string liveDocNoSQL(std::string_view numberColumn, std::string_view deletedColumn);

// "IX_<table>_nextNo", descending, over valueSQL: the expression a
// numbering reads MAX of, over the row's own columns, so that MAX reads one
// key of the index instead of every row. Tried once per database
// (db::ensureIndexOncePerDatabase); no table, no index; never throws.
void ensureNextNumberIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view valueSQL) noexcept;
// That index for nextStockDocNo's rule; the table's schema step makes it
// once its number and deleted columns exist. Without it the numbers are the
// same, read by a scan. With it goes the unique index of the live numbers
// (liveDocNoSQL), unless the table keeps numbers of its own writers too
// (uniqueLive false: it makes its own).
void ensureStockDocNoIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view numberColumn, std::string_view deletedColumn,
                           bool uniqueLive = true) noexcept;

// Prefixed numbers ("PO-00001"): purchase documents and vouchers.

// The number of "<prefix>digits" (the text trimmed): the digits' value when
// the prefix matches exactly and one to eighteen digits follow, else none.
std::optional<int64_t> docNumberValue(std::string_view number, std::string_view prefix);
// "<prefix>%05d".
std::string docNumberText(std::string_view prefix, int64_t n);
// The greatest number of the prefix in the column, over live rows only when
// deletedColumn is given, else over every row; 0 when none counts. Either
// way it reads down the every-row index (ensureDocNumberValueIndex with no
// deleted column), past the deleted rows above the greatest live one. Names
// come from code.
int64_t greatestDocNumber(const core::Context& ctx, const db::Querier& q, std::string_view table,
                          std::string_view column, std::string_view deletedColumn, std::string_view prefix);

// Writes a blank-numbered document under the next number over every row.
// A clash means another writer took the number: concurrent creators each
// step on (past the greatest committed number and their own last try)
// instead of failing after one retry. A clash on a given number is passed up.
inline constexpr int kDocNumberAttempts = db::kNumberClashAttempts;
template <typename Write>
std::string writeUnderNextNumber(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view column,
                                 std::string_view prefix, Write&& write) {
  int64_t next = db::nextUntriedNumber(table, 0, greatestDocNumber(ctx, db::Querier(tx), table, column, "", prefix));
  for (int attempt = 1;; ++attempt) {
    std::string number = docNumberText(prefix, next);
    try {
      write(number);
      return number;
    } catch (const core::Error& e) {
      if (attempt >= kDocNumberAttempts || !db::isUniqueConstraintErr(&e)) throw;
      db::dropRefusedInsert(ctx, tx, table, column, number);
    }
    next = db::nextUntriedNumber(table, 0,
                                 std::max(greatestDocNumber(ctx, db::Querier(tx), table, column, "", prefix), next));
  }
}

// The number a row counts for, else NULL: the value of the one to eighteen
// digits after the exact prefix (the text trimmed), over live rows only when
// a deleted column is given. One expression over the row's own columns, so
// that an index can carry it and MAX read one key of it instead of every
// row. The prefix comes from code.
std::string docNumberValueSQL(std::string_view column, std::string_view deletedColumn, std::string_view prefix);
// That index ("IX_<table>_nextNo", descending: MAX reads the first key of a
// descending index only), for the rule the table's numbering reads (the
// deleted column "" when every row counts); made by the table's schema step
// once its columns exist. Without it the numbers are the same, read by a
// scan. No table, no index; a failure is logged once; never throws.
void ensureDocNumberValueIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                               std::string_view table, std::string_view column, std::string_view deletedColumn,
                               std::string_view prefix) noexcept;

// The unique index a document number relies on, tried once on every
// database the process serves (db::ensureIndexOncePerDatabase); a failure
// (numbers already doubled) is logged once for that database and the request
// goes on.
void ensureDocNumberIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view name,
                          std::string_view ddl) noexcept;

// The wall time of the one clock as an instant.
core::Time wallNowTime();

// The first ten characters of the trimmed text as YYYY-MM-DD at local
// midnight; the current instant when the text is empty or no such date.
core::Time parseStockDocDate(std::string_view text);

}  // namespace qorvan::handler
