/*
 * Runs one statement over an id list of any length by cutting the list into chunks and building
 * text and parameters for each. Both entry points share one chunk loop, which hands every chunk to
 * a callback in list order. The query side merges the chunk results into one, the other side adds
 * up the row counts, and all chunks run in the caller's transaction.
 */
#include "db/id_list.hpp"

#include <vector>

#include "core/error.hpp"
#include "db/fb_internal.hpp"

namespace qorvan::db {
namespace {

constexpr std::string_view kMarker = "{ids}";

template <typename Fn>
void for_each_chunk(std::string_view sql, std::span<const int64_t> ids, const Params& before, const Params& after,
                    Fn fn) {
  // The marker is looked up before the loop, so a statement without it throws even when ids is
  // empty.
  std::size_t at = sql.find(kMarker);
  if (at == std::string_view::npos) throw core::Error("id list statement has no {ids} marker");
  std::vector<Value> params;
  std::string text;
  for (std::size_t pos = 0; pos < ids.size(); pos += kMaxInList) {
    // 3200 ids give chunks of 1500, 1500 and 200.
    std::size_t k = std::min(kMaxInList, ids.size() - pos);
    text.assign(sql.substr(0, at));
    text.append(placeholders(k));
    text.append(sql.substr(at + kMarker.size()));
    params.clear();
    params.reserve(before.size() + k + after.size());
    params.insert(params.end(), before.begin(), before.end());
    for (std::size_t i = 0; i < k; ++i) params.emplace_back(ids[pos + i]);
    params.insert(params.end(), after.begin(), after.end());
    fn(text, Params(params));
  }
}

}  // namespace

std::string not_in_clause(std::string_view column, std::size_t n) {
  if (n == 0) return {};
  std::string s = "(";
  for (std::size_t pos = 0; pos < n; pos += kMaxInList) {
    // The outer parentheses keep the ANDed parts one term, whatever the caller writes beside them.
    if (pos) s.append(" AND ");
    s.append(column).append(" NOT IN (").append(placeholders(std::min(kMaxInList, n - pos))).append(")");
  }
  s.append(")");
  return s;
}

std::string placeholders(std::size_t n) {
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) s.append(i ? ", ?" : "?");
  return s;
}

Rows query_id_list(Tx& tx, const core::Context& ctx, std::string_view sql, std::span<const int64_t> ids, Params before,
                   Params after) {
  std::shared_ptr<detail::ResultData> all;
  for_each_chunk(sql, ids, before, after, [&](const std::string& text, const Params& p) {
    Rows r = tx.query(ctx, text, p);
    const auto& d = RowsAccess::data(r);
    if (!d) return;
    if (!all) {
      // Later chunks append to this object, so it must be a copy of its own.
      all = std::make_shared<detail::ResultData>(*d);
      return;
    }
    // Text cells address the arena by offset, so the old size is read before the append: with 100
    // bytes there, offset 5 becomes 105.
    const uint64_t shift = all->arena.size();
    all->arena.append(d->arena);
    all->cells.reserve(all->cells.size() + d->cells.size());
    for (detail::Cell c : d->cells) {
      if (c.kind == detail::CellKind::Text) c.off += shift;
      all->cells.push_back(c);
    }
    all->rows += d->rows;
  });
  return RowsAccess::make(std::move(all));
}

int64_t exec_id_list(Tx& tx, const core::Context& ctx, std::string_view sql, std::span<const int64_t> ids,
                     Params before, Params after) {
  int64_t n = 0;
  for_each_chunk(sql, ids, before, after, [&](const std::string& text, const Params& p) { n += tx.exec(ctx, text, p); });
  return n;
}

}  // namespace qorvan::db
