/*
 * Builds the optional WHERE conditions of a stock list from query parameters, binding each value
 * instead of writing it into the SQL. Status and kind go through one text-equality helper, and
 * both date bounds through another. Blank parameters add nothing, so callers can detect an applied
 * filter by the SQL having grown.
 */
#include "stock/stock_list_filters.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace qorvan::stock {
namespace {

std::string trimmedParam(const http::Request& req, std::string_view name) {
  return std::string(core::trim_space(req.query_param(name).value_or("")));
}

void equalText(const http::Request& req, std::string_view name, std::string_view column, std::string& sql,
               std::vector<db::Value>& args) {
  std::string v = trimmedParam(req, name);
  if (v.empty()) return;
  // The cast gives the placeholder its own length, so a text longer than the column simply matches
  // nothing instead of failing as too long.
  sql += fmt::format(" AND {} = CAST(? AS VARCHAR(8191))", column);
  args.emplace_back(std::move(v));
}

void dateBound(const http::Request& req, std::string_view name, std::string_view column, std::string_view op,
               std::string_view code, std::string& sql, std::vector<db::Value>& args) {
  std::string v = trimmedParam(req, name);
  if (v.empty()) return;
  std::optional<core::Time> t;
  try {
    t = core::parseOptionalTimestamp(v);
  } catch (const core::Error&) {
    // The parser's error is replaced by the caller's code, which tells the client which of the two
    // dates was bad.
    throw core::Error::coded(std::string(code));
  }
  if (!t) return;
  sql += fmt::format(" AND {} {} ?", column, op);
  args.emplace_back(core::LocalCivil(*t));
}

}  // namespace

void stockListApplyStatusFilter(const http::Request& req, std::string_view column, std::string& sql,
                                std::vector<db::Value>& args) {
  equalText(req, "status", column, sql, args);
}

void stockListApplyKindFilter(const http::Request& req, std::string_view column, std::string& sql,
                              std::vector<db::Value>& args) {
  equalText(req, "kind", column, sql, args);
}

void stockListApplyIntQueryFilter(const http::Request& req, std::string_view name, std::string_view column,
                                  std::string& sql, std::vector<db::Value>& args) {
  auto v = core::text::parse_int64(trimmedParam(req, name));
  if (!v || *v < 1) return;
  // Ids live in INTEGER columns: a larger one matches nothing.
  if (*v > INT32_MAX) {
    // No argument goes with this condition: applyStockListFilters recognises an impossible id by
    // SQL that grew while the argument count did not.
    sql += " AND 1 = 0";
    return;
  }
  sql += fmt::format(" AND {} = ?", column);
  args.emplace_back(*v);
}

void stockListApplyDateFilters(const http::Request& req, std::string_view column, std::string& sql,
                               std::vector<db::Value>& args) {
  dateBound(req, "dateFrom", column, ">=", ErrInvalidDateFrom, sql, args);
  dateBound(req, "dateTo", column, "<=", ErrInvalidDateTo, sql, args);
}

}  // namespace qorvan::stock
