#pragma once
// What every trade, stock, money and ledger report shares: the two date
// rules, the statement pieces (bounds, search, ids) and the page of an
// ordered statement, for which the count and sums are read first and then
// only the rows of the page.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/report_pager.hpp"

namespace qorvan::reports {

// The start and end instants and the texts the summary shows.
struct DateRange {
  core::Time Start, End;
  std::string FromText, ToText;
};

// All-time rule: no (or no readable) "from" starts at 1970-01-01 UTC with
// the text "", no "to" ends a day after now with the text "".
DateRange parseReportDateRangeBounds(std::string_view from, std::string_view to, core::Time now);
// Single-day rule: no dates is today, only "from" is that day; both texts
// are always shown.
DateRange singleDayRange(std::string_view from, std::string_view to, core::Time now);

// A statement under construction: text and its bound values.
struct Sql {
  std::string text;
  std::vector<db::Value> args;

  Sql& add(std::string_view s) {
    text += s;
    return *this;
  }
  Sql& bind(std::string_view s, db::Value v) {
    text += s;
    args.push_back(std::move(v));
    return *this;
  }
  // " AND <col> >= start AND <col> <= end", compared as local times.
  Sql& between(std::string_view col, const DateRange& r);
  // " AND (<e1> CONTAINING ? OR ...)" when search is not empty.
  Sql& search(std::span<const std::string_view> exprs, const std::string& search);
  // " AND <col> = id"; an id no INTEGER column holds matches no row.
  Sql& idEquals(std::string_view col, int64_t id);
};

// A positive whole number of the query, else 0 (no filter).
int64_t positiveQueryID(std::string_view text);

inline double num(core::Decimal d) { return d.to_double(); }
core::Decimal decimalAt(const db::Row& r, db::Col c);
std::string textAt(const db::Row& r, db::Col c);
int64_t idAt(const db::Row& r, db::Col c);
// A stored local time as RFC 3339 in UTC; "" for NULL.
std::string timeAt(const db::Row& r, db::Col c);

// The reply of a report whose statement gives the final order: the summary
// and count cover every row, Items only the page (Page.begin to Page.end).
struct PagedReport {
  std::vector<nlohmann::ordered_json> Items;
  nlohmann::json Summary;
  int64_t TotalCount = 0;
  http::ReportPage Page;
};
// Cuts the page for total rows and fetches it: fetch(tx, offset, count)
// runs only when the page holds rows and "all" is not too large.
void fetchPage(PagedReport& r, const http::ListQuery& q,
               const std::function<std::vector<nlohmann::ordered_json>(int64_t offset, int64_t count)>& fetch);
// " ROWS ? TO ?" for a page (1-based, inclusive), its bounds bound last.
std::string rowsClause(int64_t offset, int64_t count, std::vector<db::Value>& args);
http::ListReply pagedReply(const PagedReport& r, const http::ListQuery& q);

// A missing table ("Table unknown", SQL error code -204, or a text that says
// the object does not exist).
bool isMissingTable(const std::exception& e) noexcept;

}  // namespace qorvan::reports
