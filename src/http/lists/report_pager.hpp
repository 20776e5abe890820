#pragma once
// The report pager: cuts the requested page out of rows a route holds in
// memory (already filtered, ordered and summed) and writes the list reply
// with the route's summary. It neither sorts nor totals.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <type_traits>
#include <utility>

#include "http/lists/list_query.hpp"
#include "http/request.hpp"

namespace qorvan::http {

// The slice of rows [begin, end) and the page numbers the reply shows.
struct ReportPage {
  bool tooLarge = false;  // all flag over more than 10000 rows
  int64_t page = 1;
  int64_t pageSize = 1;
  size_t begin = 0;
  size_t end = 0;
};

// Never overflows, however large the page number.
ReportPage reportPage(size_t rowCount, const ListQuery& q);

// The reply for rows of any type that encodes as JSON (to_json); summary is
// any value that encodes as JSON and is written as given. Each row of the
// page is encoded straight into the reply text; the rows are not changed.
template <std::ranges::random_access_range Rows, typename Summary>
requires std::ranges::sized_range<Rows> ListReply reportReply(const Rows& rows, const Summary& summary,
                                                              const ListQuery& q) {
  const size_t n = static_cast<size_t>(std::ranges::size(rows));
  const ReportPage p = reportPage(n, q);
  if (p.tooLarge) return allTooLargeReply();

  ListReplyText text(p.end - p.begin);
  auto first = std::ranges::begin(rows);
  for (size_t i = p.begin; i < p.end; ++i) {
    const auto& row = first[static_cast<std::ranges::range_difference_t<Rows>>(i)];
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(row)>, nlohmann::json> ||
                  std::is_same_v<std::remove_cvref_t<decltype(row)>, nlohmann::ordered_json>)
      text.add(row);
    else text.add(nlohmann::json(row));
  }
  if constexpr (std::is_same_v<Summary, nlohmann::json>) {
    return {200, text.finish(p.page, p.pageSize, static_cast<int64_t>(n), q, &summary)};
  } else {
    const nlohmann::json s(summary);
    return {200, text.finish(p.page, p.pageSize, static_cast<int64_t>(n), q, &s)};
  }
}

// Writes reportReply to the response; errors of writing propagate.
template <std::ranges::random_access_range Rows, typename Summary>
requires std::ranges::sized_range<Rows>
void pageReportItems(Ctx& ctx, const Rows& rows, const Summary& summary, const ListQuery& q) {
  ListReply r = reportReply(rows, summary, q);
  ctx.json_text(r.status, std::move(r.body));
}

}  // namespace qorvan::http
