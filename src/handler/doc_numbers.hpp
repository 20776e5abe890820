#pragma once
// Document numbers and dates that stock documents, manual journals, sales
// quotes and orders and workshop transfers share. They sit here, below every
// document subsystem, because the journal store (subsystem 4) numbers its
// manual journals the same way as the stock documents above it.
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/dbtime.hpp"

namespace qorvan::db {
class Database;
}

namespace qorvan::handler {

// "<prefix>-NNN": one above the greatest whole number after the last "-" of
// the live numbers of the table, whatever their prefix, compared as numbers
// (SA-1000 is above SA-999; a value beyond 64 bits does not count), at
// least three digits. 1 when no number counts
// or the read fails; never throws. Reads on the handle, outside any
// transaction; it reserves nothing. Table and columns come from code.
std::string nextStockDocNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view numberColumn, std::string_view deletedColumn, std::string_view prefix);
// "IX_<table>_nextNo", descending, over valueSQL: the expression a
// numbering reads MAX of, over the row's own columns, so that MAX reads one
// key of the index instead of every row. Tried once per database
// (db::ensureIndexOncePerDatabase); no table, no index; never throws.
void ensureNextNumberIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view valueSQL) noexcept;
// That index for nextStockDocNo's rule; the table's schema step makes it
// once its number and deleted columns exist. Without it the numbers are the
// same, read by a scan.
void ensureStockDocNoIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                           std::string_view numberColumn, std::string_view deletedColumn) noexcept;

// The wall time of the one clock as an instant.
core::Time wallNowTime();

// The first ten characters of the trimmed text as YYYY-MM-DD at local
// midnight; the current instant when the text is empty or no such date.
core::Time parseStockDocDate(std::string_view text);

}  // namespace qorvan::handler
