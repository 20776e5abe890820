#pragma once
// The paging the workshop's lists share: the count, then one page of it (with
// `all`, every row in one page, whatever the count); the reply holds
// status, items, totalCount, page and pageSize only.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::workshop {

// The count of "SELECT COUNT(*)" + fromWhere into total (or the count kept
// elsewhere, when given), q made the page used; the parameters of the page's
// query (params, offset and size), or nothing for a page of no rows.
std::optional<std::vector<db::Value>> workshopListPage(const core::Context& ctx, db::Tx& tx,
                                                       const std::string& fromWhere,
                                                       const std::vector<db::Value>& params, http::ListQuery& q,
                                                       int64_t& total, std::optional<int64_t> kept = std::nullopt);
std::string workshopListReply(nlohmann::ordered_json items, int64_t total, const http::ListQuery& q);

}  // namespace qorvan::workshop
