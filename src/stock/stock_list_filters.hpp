#pragma once
// How the stock document lists narrow and order their SQL: status, kind and
// id filters, a date range and the ORDER BY of the list query's sort key.
// Each appends "AND <condition>" to the list's SQL and its arguments in
// placeholder order. Only column expressions the list passes reach the text.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"

namespace qorvan::stock {

inline constexpr std::string_view ErrInvalidDateFrom = "invalidDateFrom";
inline constexpr std::string_view ErrInvalidDateTo = "invalidDateTo";

// The sortable columns of a list: id, document number, date, status,
// warehouse name, source-warehouse name, destination-warehouse name (empty
// where the list has none).
using StockListColumns = std::array<std::string_view, 7>;

// `status`, trimmed: an exact equality when not empty.
void stockListApplyStatusFilter(const http::Request& req, std::string_view column, std::string& sql,
                                std::vector<db::Value>& args);
// `kind`, the same way (not normalised).
void stockListApplyKindFilter(const http::Request& req, std::string_view column, std::string& sql,
                              std::vector<db::Value>& args);
// The named parameter when it reads as a whole number of at least 1;
// otherwise ignored.
void stockListApplyIntQueryFilter(const http::Request& req, std::string_view name, std::string_view column,
                                  std::string& sql, std::vector<db::Value>& args);
// `dateFrom` and `dateTo` as lower and upper bounds; a text no form reads
// throws the coded "invalidDateFrom" / "invalidDateTo" (400), the first
// bad one first, so the list stops before it reads.
void stockListApplyDateFilters(const http::Request& req, std::string_view column, std::string& sql,
                               std::vector<db::Value>& args);
// " ORDER BY <column> ASC|DESC, <id> DESC".
std::string stockListOrderClause(const http::ListQuery& q, const StockListColumns& columns);

}  // namespace qorvan::stock
