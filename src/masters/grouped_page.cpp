#include "masters/grouped_page.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/id_list.hpp"
#include "db/names.hpp"
#include "handler/kept_counts.hpp"
#include "http/lists/list_skip.hpp"

namespace qorvan::org {

std::vector<int64_t> idsOfPageGroups(const core::Context& ctx, db::Tx& tx, std::string_view select,
                                     const http::ListQuery& q, const std::vector<PageGroup>& groups, int64_t allRows) {
  int64_t skip = http::listSkip(q), take = q.PageSize;
  std::vector<int64_t> ids;
  for (const PageGroup& g : groups) {
    if (take <= 0) break;
    if (g.rows <= 0) continue;
    if (skip >= g.rows) {
      skip -= g.rows;
      continue;
    }
    std::vector<db::Value> args{std::min(take, g.rows - skip), skip};
    args.insert(args.end(), g.params.begin(), g.params.end());
    const bool walk = !g.walked.empty() && handler::pageWalkStaysShort(skip + take, g.rows, allRows);
    const std::string& by = walk ? g.walked : g.order;
    for (auto r = tx.query(ctx, fmt::format("{}{}{}", select, g.condition, by.empty() ? "" : " ORDER BY " + by), args);
         r.next();) {
      ids.push_back(r.get_int64(0));
      --take;
    }
    skip = 0;
  }
  return ids;
}

std::optional<std::vector<PageGroup>> groupsByMasterName(const core::Context& ctx, db::Tx& tx, const NamedMaster& m,
                                                         const std::map<std::optional<int64_t>, int64_t>& counts,
                                                         const std::string& column, const TieOrder& ties) {
  constexpr int64_t kMaxMasters = 500;
  std::vector<int64_t> keys;
  for (const auto& [key, rows] : counts) {
    if (key && rows > 0) keys.push_back(*key);
  }
  if (static_cast<int64_t>(keys.size()) > kMaxMasters) return std::nullopt;
  struct Rank {
    std::vector<int64_t> ids;
    bool unnamed = false;
    int64_t rows = 0;
  };
  std::map<int64_t, Rank> ranks;
  std::map<int64_t, bool> named;
  if (!keys.empty()) {
    std::vector<db::Value> args(keys.begin(), keys.end());
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT m.{0}, DENSE_RANK() OVER (ORDER BY m.{1}) FROM {2} m WHERE m.{1} IS "
                                       "NOT NULL AND m.{3} IS DISTINCT FROM TRUE AND m.{0} IN ({4})",
                                       db::quote_ident(m.id), db::quote_ident(m.name), db::quote_ident(m.table),
                                       db::quote_ident(m.deleted), db::placeholders(keys.size())),
                           args);
         r.next();) {
      const int64_t key = r.get_int64(0);
      Rank& rank = ranks[r.get_int64(1)];
      rank.ids.push_back(key);
      rank.rows += counts.at(key);
      named[key] = true;
    }
  }
  Rank none{.unnamed = true};
  for (int64_t key : keys) {
    if (named.count(key) != 0) continue;
    none.ids.push_back(key);
    none.rows += counts.at(key);
  }
  if (auto it = counts.find(std::nullopt); it != counts.end() && it->second > 0) none.rows += it->second;
  if (none.rows > 0) ranks.emplace(0, std::move(none));
  std::vector<PageGroup> groups;
  for (auto& [rank, r] : ranks) {
    PageGroup g{.rows = r.rows};
    if (r.ids.size() == 1 && !r.unnamed) {
      g.condition = " AND " + column + " = ?";
      g.params.emplace_back(r.ids.front());
      g.order = ties.one;
    } else {
      if (r.ids.size() > db::kMaxInList) return std::nullopt;
      std::vector<std::string> parts;
      if (!r.ids.empty()) parts.push_back(column + " IN (" + db::placeholders(r.ids.size()) + ")");
      if (r.unnamed) parts.push_back(column + " IS NULL");
      g.condition = " AND (" + parts.front() + (parts.size() > 1 ? " OR " + parts.back() : std::string()) + ")";
      for (int64_t key : r.ids) g.params.emplace_back(key);
      g.order = ties.several;
      g.walked = ties.severalWalked;
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace qorvan::org
