/*
 * Turns query parameters into ranges and statement pieces, reads nullable columns with a default,
 * and cuts and renders one page of an ordered statement. The text and the bound values of an Sql
 * grow together and its placeholders are positional, so pieces must be added in the order in which
 * they stand in the statement. For a page, set TotalCount first, then call fetchPage, then
 * pagedReply.
 */
#include "reports/report_query.hpp"

#include <fmt/format.h>

#include <climits>

#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/request_input.hpp"
#include "ledger/ledger_reports.hpp"

namespace qorvan::reports {

DateRange parseReportDateRangeBounds(std::string_view from, std::string_view to, core::Time now) {
  const ledger::ReportRange r = ledger::reportRangeOf(from, to, now);
  return {r.Start, r.End, r.FromText, r.ToText};
}

DateRange singleDayRange(std::string_view from, std::string_view to, core::Time now) {
  const ledger::GLDateRange r = ledger::glReportDateRange(from, to, now);
  return {r.Start, r.End, r.FromText, r.ToText};
}

// The column is written twice and two values are bound, start before end; both ends belong to the
// range.
Sql& Sql::between(std::string_view col, const DateRange& r) {
  text += fmt::format(" AND {} >= ? AND {} <= ?", col, col);
  args.emplace_back(core::LocalCivil(r.Start));
  args.emplace_back(core::LocalCivil(r.End));
  return *this;
}

Sql& Sql::search(std::span<const std::string_view> exprs, const std::string& s) {
  if (s.empty()) return *this;
  text += " AND " + handler::containingSQL(exprs, s, args);
  return *this;
}

// An id of 3000000000 is above 2147483647, so the piece becomes AND 1 = 0 and binds nothing. 0 is
// bound like other ids, so a caller that means "no filter" has to skip the call.
Sql& Sql::idEquals(std::string_view col, int64_t id) {
  if (id > INT32_MAX) return add(" AND 1 = 0");
  text += fmt::format(" AND {} = ?", col);
  args.emplace_back(id);
  return *this;
}

int64_t positiveQueryID(std::string_view text) {
  const auto v = core::text::parse_int64(core::text::trim_space(text));
  return v && *v > 0 ? *v : 0;
}

core::Decimal decimalAt(const db::Row& r, db::Col c) { return r.opt_decimal(c).value_or(core::Decimal()); }
std::string textAt(const db::Row& r, db::Col c) { return r.opt_string(c).value_or(""); }
int64_t idAt(const db::Row& r, db::Col c) { return r.opt_int64(c).value_or(0); }
std::string timeAt(const db::Row& r, db::Col c) {
  const auto t = r.opt_time(c);
  return t ? core::formatDBTimeRFC3339(core::TimeFromLocal(*t)) : "";
}

void fetchPage(PagedReport& r, const http::ListQuery& q,
               const std::function<std::vector<nlohmann::ordered_json>(int64_t, int64_t)>& fetch) {
  r.Page = http::reportPage(static_cast<size_t>(r.TotalCount), q);
  if (r.Page.tooLarge || r.Page.end <= r.Page.begin) return;
  // Page.begin and Page.end are half-open: 20 and 30 become offset 20 and count 10.
  r.Items = fetch(static_cast<int64_t>(r.Page.begin), static_cast<int64_t>(r.Page.end - r.Page.begin));
}

// Offset 20 and count 10 bind 21 and 30. Both go to the end of args, so no placeholder may follow
// this clause.
std::string rowsClause(int64_t offset, int64_t count, std::vector<db::Value>& args) {
  args.emplace_back(offset + 1);
  args.emplace_back(offset + count);
  return " ROWS ? TO ?";
}

http::ListReply pagedReply(const PagedReport& r, const http::ListQuery& q) {
  if (r.Page.tooLarge) return http::allTooLargeReply();
  http::ListReplyText text(r.Items.size());
  for (const auto& row : r.Items) text.add(row);
  return {200, text.finish(r.Page.page, r.Page.pageSize, r.TotalCount, q, &r.Summary)};
}

bool isMissingTable(const std::exception& e) noexcept {
  if (db::is_table_unknown(e)) return true;
  const std::string_view what = e.what();
  // This text must match in its exact case; only the test after it folds case.
  if (what.find("SQL error code = -204") != std::string_view::npos) return true;
  return core::text::ascii_lower(what).find("does not exist") != std::string::npos;
}

}  // namespace qorvan::reports
