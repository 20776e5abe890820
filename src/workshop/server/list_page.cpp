/*
 * Settles a list's total and page, then writes them into the reply. Both functions share q, so the
 * reply must be built after the paging has changed it.
 */
#include "workshop/server/list_page.hpp"

#include <algorithm>

#include "http/lists/list_skip.hpp"

namespace qorvan::workshop {

std::optional<std::vector<db::Value>> workshopListPage(const core::Context& ctx, db::Tx& tx,
                                                       const std::string& fromWhere,
                                                       const std::vector<db::Value>& params, http::ListQuery& q,
                                                       int64_t& total, std::optional<int64_t> kept) {
  if (kept) {
    total = *kept;
  } else {
    auto n = tx.query_row(ctx, "SELECT COUNT(*)" + fromWhere, params);
    total = n ? n->get_int64(0) : 0;
  }
  if (q.All) {
    // An empty list gets page size 0 here and so returns nothing below.
    q.Page = 1;
    q.PageSize = total;
  }
  if (q.PageSize < 1) return std::nullopt;
  std::vector<db::Value> page = params;
  // The offset precedes the size, so the page query must place its last two placeholders in that
  // order.
  page.emplace_back(http::listSkip(q));
  page.emplace_back(q.PageSize);
  return page;
}

std::string workshopListReply(nlohmann::ordered_json items, int64_t total, const http::ListQuery& q) {
  return nlohmann::ordered_json{
      {"status", "ok"}, {"items", std::move(items)}, {"totalCount", total}, {"page", q.Page}, {"pageSize", q.PageSize}}
      .dump();
}

}  // namespace qorvan::workshop
