/*
 * Serves lists of tree-shaped tables that a spec describes: it reads one page with its total,
 * tests a chain of parents and soft-deletes a node. The page read builds one WHERE text and its
 * parameter list side by side, takes the total from the cheapest source that applies, then fetches
 * the rows. Specs with a pageFrom read the page's ids first and the full rows second; the others
 * use a single select. Placeholders are positional, so parameters must be added in the order their
 * conditions appear in the SQL.
 */
#include "ledger/tree_list.hpp"
#include "http/lists/list_skip.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "core/text.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "masters/listed_page.hpp"

namespace qorvan::ledger {
namespace {
// Bounds the climb, so parent links that form a loop cannot keep it running.
constexpr int kParentWalkLimit = 64;
}

// Climbs from the candidate through parentSQL, which takes one id and returns its parent. The
// candidate itself is compared first, so a node offered as its own parent is met at once. With
// ownID 5 and the chain 9, 7, 5 the third step returns true; a NULL, missing or non-positive
// parent ends the climb with false.
bool ancestorChainMeets(const core::Context& ctx, db::Tx& tx, std::string_view parentSQL, int64_t candidate,
                        int64_t ownID) {
  int64_t current = candidate;
  for (int steps = 0; steps < kParentWalkLimit; ++steps) {
    if (current == ownID) return true;
    auto row = tx.query_row(ctx, parentSQL, {current});
    if (!row || row->is_null(0)) return false;
    current = row->get_int64(0);
    if (current <= 0) return false;
  }
  return false;
}

int64_t readTreeListPage(const core::Context& ctx, db::Tx& tx, const TreeListSpec& codeEntry, http::ListQuery& q,
                         const std::optional<std::string>& parentParam,
                         const std::function<nlohmann::ordered_json(const db::Row&)>& scan,
                         nlohmann::ordered_json& items) {
  std::string orderBy(codeEntry.idOrder);
  const ListSortKey* sorted = nullptr;
  const std::string key = core::text::ascii_lower(q.SortBy);
  // The echoed sort falls back to "id" together with the order, so an unknown key is reported as
  // what was really applied.
  q.SortBy = "id";
  for (const auto& k : codeEntry.sortKeys) {
    if (key == k.key) {
      orderBy = k.orderBy;
      q.SortBy = k.echo;
      sorted = &k;
    }
  }

  std::string where = fmt::format(" WHERE {}", codeEntry.liveWhere);
  std::vector<db::Value> params;
  // The kept rows of the filter: its total without a search, what a
  // search's walk passes with one.
  std::optional<handler::KeptCountKeys> keptKeys;
  if (codeEntry.kept) keptKeys.emplace();
  if (parentParam) {
    const std::string v = trimmed(*parentParam);
    // These three forms ask for top-level rows only; without the parameter, rows of every level
    // are listed.
    if (v.empty() || core::text::ascii_lower(v) == "root" || v == "0") {
      where += fmt::format(" AND {} IS NULL", codeEntry.parentCol);
      keptKeys.reset();  // few roots: their index counts them
    } else {
      auto id = core::text::parse_int64(v);
      if (!id || *id < 1) fail(codeEntry.badParent);
      // An id too large for the column can match no row, so the filter becomes a constant false
      // and the id is never bound.
      if (fitsIntegerColumn(*id)) {
        where += fmt::format(" AND {} = ?", codeEntry.parentCol);
        params.emplace_back(*id);
        if (keptKeys) keptKeys->id = *id;
      } else {
        where += " AND 1 = 0";
        keptKeys.reset();
      }
    }
  }
  // Empty when the spec keeps no counts or the filter above dropped the keys; callers must then
  // count for themselves.
  const auto keptRows = [&]() -> std::optional<int64_t> {
    if (!keptKeys) return std::nullopt;
    return handler::keptCountTx(ctx, db::Querier(tx), *codeEntry.kept, *keptKeys, codeEntry.countDue);
  };
  // The 222 characters are also the width of the cast in the CONTAINING test below.
  const bool byIndex = !codeEntry.pageFrom.empty() && codeEntry.searchIndex && db::textSearchNarrows(q.Search) &&
                       core::text::rune_count(q.Search) <= 222;
  // Adds its own parameters to the list, so it has to follow the parent filter, whose placeholder
  // comes earlier in the text.
  if (!q.Search.empty()) where += " AND " + containingSQL(codeEntry.searchCols, q.Search, params);

  int64_t total = 0;
  std::optional<int64_t> filterRows;  // the filter's kept rows, for a search's walk
  std::string indexFrom;
  if (q.Search.empty()) {
    filterRows = keptRows();
  } else if (byIndex) {
    indexFrom = db::textSearchFrom(*codeEntry.searchIndex, codeEntry.searchTable, codeEntry.searchAlias,
                                   codeEntry.searchIdColumn);
    filterRows = keptRows();
  }
  if (q.Search.empty() && filterRows) {
    total = *filterRows;
  } else if (byIndex && !parentParam && db::textSearchKeyIsExact(q.Search)) {
    // The index names exactly the matching rows: the count tests none of
    // their texts, and a search most rows match keeps it.
    std::optional<int64_t> n;
    // From here the sources are tried in turn, each only while the count is still empty: the kept
    // count, a count made for keeping, the index's owners less the deleted rows, and last a plain
    // COUNT.
    if (codeEntry.keptSearch)
      n = handler::keptSearchCountTx(ctx, tx, *codeEntry.keptSearch, q.Search, codeEntry.searchCountDue);
    if (!n && codeEntry.keptSearch && codeEntry.searchToKeep) {
      n = handler::countedSearchTx(ctx, tx, *codeEntry.keptSearch, q.Search, codeEntry.searchCountDue);
      if (n) *codeEntry.searchToKeep = q.Search;
    }
    if (!n && !codeEntry.searchDeleted.empty() && codeEntry.searchIndex->sources.size() == 1) {
      // The index's owners less the deleted rows among them, without
      // reading each match; a search most rows match reads them sooner.
      std::string contains;
      std::vector<db::Value> containsParams;
      // One test and one parameter per indexed column, joined by OR: two columns give two tests
      // with the same search text bound twice.
      for (const std::string& c : codeEntry.searchIndex->sources.front().columns) {
        contains += (contains.empty() ? "g." : " OR g.") + db::quote_ident(c) + " CONTAINING CAST(? AS VARCHAR(222))";
        containsParams.emplace_back(std::string(q.Search));
      }
      const std::string gone[] = {org::deletedRowsOf(codeEntry.searchDeleted)};
      // The last argument is a quarter of the filter's kept rows but at least 100: 2000 rows give
      // 500, while 200 rows or an unknown number give 100.
      n = org::indexOwnersCount(ctx, tx, *codeEntry.searchIndex, q.Search, codeEntry.searchTable, gone,
                                "(" + contains + ")", containsParams,
                                std::max<int64_t>(100, filterRows.value_or(0) / 4));
      if (n && codeEntry.searchToKeep && handler::searchCountWorthKeeping(q.Search, *n)) {
        *codeEntry.searchToKeep = q.Search;
        if (codeEntry.keptSearch) handler::keepCountedSearchTx(ctx, tx, *codeEntry.keptSearch, q.Search, *n);
      }
    }
    if (!n) {
      // Uses the live condition alone instead of the built WHERE, so the search key is the only
      // parameter to bind.
      n = tx.query_row(ctx, fmt::format("SELECT COUNT(*){} WHERE {}", indexFrom, codeEntry.liveWhere),
                       {db::textSearchKey(q.Search)})
              ->get_int64(0);
      if (codeEntry.searchToKeep && handler::searchCountWorthKeeping(q.Search, *n)) {
        *codeEntry.searchToKeep = q.Search;
        if (codeEntry.keptSearch) handler::keepCountedSearchTx(ctx, tx, *codeEntry.keptSearch, q.Search, *n);
      }
    }
    total = *n;
  } else if (byIndex) {
    // The search key goes first because its placeholder sits in the FROM text, ahead of those in
    // WHERE.
    std::vector<db::Value> args{db::textSearchKey(q.Search)};
    args.insert(args.end(), params.begin(), params.end());
    total = tx.query_row(ctx, fmt::format("SELECT COUNT(*){}{}", indexFrom, where), args)->get_int64(0);
  } else {
    total = tx.query_row(ctx, fmt::format("SELECT COUNT(*) {}{}", codeEntry.countFrom, where), params)->get_int64(0);
  }
  // Needs the total, and must run before the page size and skip are read for the queries below.
  http::applyListAll(q, total);

  // Anything but exactly "desc" sorts ascending, and only these two fixed words reach the SQL
  // text.
  const std::string_view dir = q.SortDir == "desc" ? "DESC" : "ASC";
  if (!codeEntry.pageFrom.empty()) {
    std::vector<int64_t> ids;
    std::optional<std::vector<int64_t>> ranked;
    // This ranking covers the unfiltered, unsearched list sorted by parent; when it yields
    // nothing, the general query below runs.
    if (codeEntry.parentSort && sorted && std::string_view(sorted->echo) == "mainParent" && q.Search.empty() &&
        !parentParam)
      ranked = org::parentSortedIds(ctx, tx, *codeEntry.parentSort, q, codeEntry.countDue);
    if (ranked) {
      ids = std::move(*ranked);
    } else {
      // A search most rows match walks the sort's index, testing each row,
      // and stops after the page; fewer matches are read through the index
      // and sorted.
      const bool walk = !byIndex || handler::pageWalkStaysShort(http::listSkip(q) + q.PageSize, total, filterRows);
      // The plain column walks its index when no live row's NULL would sort
      // apart from the '' orderBy makes of it: no live NULL, or no live ''
      // (the NULLs then stand where the '' would, first one way, last the
      // other, by id).
      const auto anyLive = [&](std::string_view test) {
        return tx
            .query_row(ctx, fmt::format("SELECT FIRST 1 1 {} WHERE {} AND {} {}", codeEntry.countFrom,
                                        codeEntry.liveWhere, sorted->column, test))
            .has_value();
      };
      // The probes run only when orderBy differs from the plain column, and the second only when a
      // live NULL was found.
      if (sorted && sorted->column && (orderBy == sorted->column || !anyLive("IS NULL") || !anyLive("= ''")))
        orderBy = sorted->column;
      // Equal sort values are ordered by id in the same direction; without this a row could show
      // up on two pages or on none.
      const std::string ties = orderBy == codeEntry.idOrder ? "" : fmt::format(", {} {}", codeEntry.idOrder, dir);
      // Follows the placeholders of the query: page size, skip, the search key if the index is the
      // FROM, then the WHERE values.
      std::vector<db::Value> args{q.PageSize, http::listSkip(q)};
      if (!walk) args.emplace_back(db::textSearchKey(q.Search));
      args.insert(args.end(), params.begin(), params.end());
      // The index's FROM text starts with a space, which is cut here because the format string
      // already supplies one.
      const std::string from =
          walk ? std::string(codeEntry.pageFrom) : indexFrom.substr(1) + std::string(codeEntry.searchJoins);
      for (auto r = tx.query(ctx,
                             fmt::format("SELECT FIRST ? SKIP ? {} {}{} ORDER BY {} {}{}", codeEntry.idOrder, from,
                                         where, orderBy, dir, ties),
                             args);
           r.next();)
        ids.push_back(r.get_int64(0));
    }
    // An IN list promises no order, so the rows are gathered by id and then put out in the order
    // of the ids. This relies on scan setting an integer "id".
    std::unordered_map<int64_t, nlohmann::ordered_json> byID;
    for (db::Rows rows =
             db::query_id_list(tx, ctx, fmt::format("{} WHERE {} IN ({{ids}})", codeEntry.select, codeEntry.idOrder),
                               ids);
         rows.next();) {
      nlohmann::ordered_json row = scan(rows);
      const int64_t id = row["id"].get<int64_t>();
      byID.emplace(id, std::move(row));
    }
    for (const int64_t id : ids) {
      // An id whose row the second read did not return is left out, so a page can hold fewer rows
      // than ids.
      if (auto it = byID.find(id); it != byID.end()) items.push_back(std::move(it->second));
    }
    return total;
  }

  // The spec's select must begin with exactly this word: it is cut off so that the paging can
  // follow it, turning "SELECT a FROM t" into "SELECT FIRST ? SKIP ? a FROM t".
  constexpr std::string_view kSelect = "SELECT";
  // The paging is bound: every page shares one prepared statement.
  const std::string sql = fmt::format("SELECT FIRST ? SKIP ?{}{} ORDER BY {} {}",
                                      std::string_view(codeEntry.select).substr(kSelect.size()), where, orderBy, dir);
  std::vector<db::Value> args{q.PageSize, http::listSkip(q)};
  args.insert(args.end(), params.begin(), params.end());
  db::Rows rows = tx.query(ctx, sql, args);
  while (rows.next()) items.push_back(scan(rows));
  return total;
}

// Live children are checked before the node itself, so they are reported even when the node is
// already deleted. Deleted children do not block.
void softDeleteTreeNode(const core::Context& ctx, db::Tx& tx, const TreeTable& t, int64_t id, int64_t userID) {
  using db::quote_ident;
  if (countAboveZero(ctx, tx,
                     fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                                 quote_ident(t.table), quote_ident(t.parentCol), quote_ident(t.deletedCol)),
                     id)) {
    fail(ErrHasChildren);
  }
  int64_t n = 0;
  if (fitsIntegerColumn(id)) {
    // Matching only a row not yet deleted keeps the user and time of the first deletion; a repeat
    // changes nothing and ends as not found, as does an id too large for the column.
    n = tx.exec(ctx,
                fmt::format("UPDATE {0} SET {1} = TRUE, {2} = ?, {3} = CURRENT_TIMESTAMP "
                            "WHERE {4} = ? AND {1} IS DISTINCT FROM TRUE",
                            quote_ident(t.table), quote_ident(t.deletedCol), quote_ident(t.userCol),
                            quote_ident(t.timeCol), quote_ident(t.idCol)),
                {writerID(userID), id});
  }
  if (n == 0) fail(ErrNotFound);
}

// Expects SQL with one placeholder for the id and a count in the first column. An id that does not
// fit the column gives false without a query.
bool countAboveZero(const core::Context& ctx, db::Tx& tx, std::string_view sql, int64_t id) {
  if (!fitsIntegerColumn(id)) return false;
  auto row = tx.query_row(ctx, sql, {id});
  return row && row->get_int64(0) > 0;
}

}  // namespace qorvan::ledger
