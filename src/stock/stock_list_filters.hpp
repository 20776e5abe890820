#pragma once
// How the stock document lists narrow their SQL: status, kind and id
// filters and a date range. Each appends "AND <condition>" to the list's SQL and its arguments in
// placeholder order. Only column expressions the list passes reach the text.
#include <string>
#include <string_view>
#include <vector>

#include "db/value.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"

namespace qorvan::stock {

inline constexpr std::string_view ErrInvalidDateFrom = "invalidDateFrom";
inline constexpr std::string_view ErrInvalidDateTo = "invalidDateTo";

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

}  // namespace qorvan::stock
