#include "masters/listed_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "db/ensure_once.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/reference_checks.hpp"
#include "handler/search_fill.hpp"
#include "http/lists/list_skip.hpp"
#include "masters/records.hpp"

namespace qorvan::org {

SearchedListed::SearchedListed(std::string_view table, std::string_view prefix,
                               std::span<const ListedTable::Sort> sorts, std::vector<std::string> columns, bool keyless,
                               std::span<const ListedTable::Joined> joined, std::string_view live,
                               std::string_view liveColumn)
    : index{.table = std::string(table) + "SearchText",
            .sources = {{.table = std::string(table),
                         .idColumn = std::string(prefix) + "Id",
                         .ownerColumn = std::string(prefix) + "Id",
                         .columns = std::move(columns)}}},
      // Its own log, read by no busier list; a new key reads the table once.
      touches{.name = std::string(table) + "Search",
              .table = std::string(table) + "SearchTouch",
              .watched = {std::string(prefix) + "IsDeleted"},
              .also = {index.sources.front()}},
      kept(handler::containingSearchCount(
          std::string(table), touches,
          "i." + db::quote_ident(std::string(prefix) + "IsDeleted") + " IS DISTINCT FROM TRUE" +
              (live.empty() ? std::string() : " AND " + fmt::format(fmt::runtime(std::string(live)), "i")))),
      listed{table, prefix, sorts, keyless, &index, &kept, joined, live} {
  if (!liveColumn.empty()) touches.watched.emplace_back(liveColumn);
}

bool listedSearchServes(handler::Work& w, const ListedTable& t, std::string_view search) {
  if (!t.searchIndex) return false;
  const ListedTable* x = &t;
  return handler::searchIndexServes(w, search, *t.searchIndex, t.searchIndex->table,
                                    [x](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                                      if (db::tableExists(ctx, db, x->table))
                                        db::ensureTextSearchIndex(ctx, db, *x->searchIndex);
                                    });
}

handler::KeptCount listedKeptCount(const ListedTable& t) {
  const std::string table(t.table), prefix(t.prefix);
  return {.list = table + "Listed",
          .table = table,
          .counted = "{0}." + db::quote_ident(prefix + "IsDeleted") + " IS DISTINCT FROM TRUE" +
                     (t.live.empty() ? std::string() : " AND " + std::string(t.live))};
}

JoinedNameSort joinedNameSort(const ListedTable& t, const ListedTable::Joined& j) {
  const std::string prefix(t.prefix);
  return {.table = std::string(t.table),
          .id = prefix + "Id",
          .column = std::string(j.column),
          .deleted = prefix + "IsDeleted",
          .master = j.master};
}

namespace {

// Set on a deleted row only: its index holds the few deleted rows apart.
std::string goneKey(const ListedTable& t, std::string_view alias) {
  return fmt::format("IIF({}{} IS TRUE, 1, NULL)", alias, db::quote_ident(std::string(t.prefix) + "IsDeleted"));
}

// The live rows matching a search whose index key names exactly the rows
// containing it (the index's columns are the search's), where (" WHERE
// <live> AND (<search>)") filtering by the search alone: the index's owners
// less the deleted ones among them (indexOwnersCount). nullopt: where is not
// of that shape, or indexOwnersCount's.
std::optional<int64_t> exactIndexCount(const core::Context& ctx, db::Tx& tx, const ListedTable& t,
                                       std::string_view search, const std::string& where,
                                       const std::vector<db::Value>& params, int64_t limit,
                                       std::optional<bool>& narrows) {
  const std::string live = " WHERE g." + db::quote_ident(std::string(t.prefix) + "IsDeleted") + " IS DISTINCT FROM TRUE";
  if (!t.live.empty() || !db::textSearchKeyIsExact(search) || !where.starts_with(live + " AND (")) return std::nullopt;
  const db::TextSearchIndex& x = *t.searchIndex;
  // The search tests the index's columns of the table's own rows, and no
  // other.
  if (x.sources.size() != 1 || x.sources[0].table != t.table) return std::nullopt;
  size_t tests = 0;
  for (size_t at = 0; (at = where.find(" CONTAINING ", at)) != std::string::npos; ++at) ++tests;
  if (tests != x.sources[0].columns.size()) return std::nullopt;
  for (const std::string& c : x.sources[0].columns)
    if (where.find("g." + db::quote_ident(c) + " CONTAINING ") == std::string::npos) return std::nullopt;
  const std::string gone[] = {goneKey(t, "g.") + " = 1"};
  return indexOwnersCount(ctx, tx, x, search, t.table, gone, where.substr(live.size() + 5), params, limit, &narrows);
}

}  // namespace

std::string deletedRowsIndexDDL(std::string_view table, std::string_view deletedColumn) {
  const std::string t(table);
  return fmt::format("CREATE INDEX {} ON {} COMPUTED BY (IIF({} IS TRUE, 1, NULL))",
                     db::quote_ident("IX_" + t + "_gone"), db::quote_ident(t),
                     db::quote_ident(std::string(deletedColumn)));
}

std::string deletedRowsOf(std::string_view deletedColumn) {
  return fmt::format("IIF(g.{} IS TRUE, 1, NULL) = 1", db::quote_ident(std::string(deletedColumn)));
}

std::optional<int64_t> indexOwnersCount(const core::Context& ctx, db::Tx& tx, const db::TextSearchIndex& x,
                                        std::string_view search, std::string_view table,
                                        std::span<const std::string> notCounted, std::string_view contains,
                                        const std::vector<db::Value>& containsParams, int64_t limit,
                                        std::optional<bool>* narrows) {
  if (!db::textSearchKeyIsExact(search)) return std::nullopt;
  // The owners the index's texts up to limit (textSearchNamesFewer's) name.
  const std::optional<int64_t> owners = db::textSearchOwnersNamed(ctx, tx, x, search, limit);
  if (narrows) *narrows = owners.has_value();
  if (!owners) return std::nullopt;
  int64_t n = *owners;
  if (n == 0) return 0;
  const int64_t named = n;
  // The rows of each condition, no more of them than the index names, and
  // those among them that match.
  for (const std::string& cond : notCounted) {
    std::vector<db::Value> p = containsParams;
    p.emplace_back(named + 1);
    const auto out = tx.query_row(ctx,
                                  fmt::format("SELECT COUNT(*), COUNT(IIF({}, 1, NULL)) FROM (SELECT FIRST ? g.* FROM "
                                              "{} g WHERE {}) g",
                                              contains, db::quote_ident(std::string(table)), cond),
                                  p);
    if (out->get_int64(0) > named) return std::nullopt;
    n -= out->get_int64(1);
  }
  return n;
}

void ensureListedSearch(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const ListedTable& t) {
  if (t.keptSearch) handler::ensureSearchTouches(ctx, db, *t.keptSearch->touches);
}

void ensureListedIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const ListedTable& t,
                         bool search) {
  QORVAN_ENSURE_ONCE_FOR(ctx, db, std::string(t.table));
  const std::string table(t.table), q = db::quote_ident(table);
  // Many schema steps of other requests make the table: none waits here
  // for older writers; the list's settle writes a base it could not write.
  handler::ensureKeptCount(ctx, db, listedKeptCount(t), std::chrono::seconds(0));
  if (search) ensureListedSearch(ctx, db, t);
  const auto index = [&](const std::string& name, bool desc, const std::string& on) {
    db::ensureIndexOncePerDatabase(ctx, db, name, table,
                                   fmt::format("CREATE {}INDEX {} ON {} {}", desc ? "DESCENDING " : "",
                                               db::quote_ident(name), q, on));
  };
  const std::string id = "(" + db::quote_ident(std::string(t.prefix) + "Id") + ")";
  if (t.keyless) index("IX_" + table + "_id", false, id);
  // The deleted rows alone, for a count of the index's matches less them.
  if (t.searchIndex) index("IX_" + table + "_gone", false, "COMPUTED BY (" + goneKey(t, "") + ")");
  index("IX_" + table + "_id_desc", true, id);
  for (const ListedTable::Joined& j : t.joined) ensureJoinedNameSort(ctx, db, joinedNameSort(t, j));
  int n = 0;
  for (const ListedTable::Sort& s : t.sorts) {
    // The sort's SQL without the alias; a bare column is indexed as it is.
    std::string expr;
    for (std::string_view rest = s.orderBy;;) {
      const size_t at = rest.find("g.\"");
      expr += rest.substr(0, at);
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 2);
    }
    const std::string on = expr.front() == '"' ? "(" + expr + ")" : "COMPUTED BY (" + expr + ")";
    const std::string name = fmt::format("IX_{}_sort{}", table, ++n);
    index(name, false, on);
    index(name + "_desc", true, on);
  }
}

void settleListedLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                       const std::shared_ptr<db::Database>& db, const ListedTable& t) {
  handler::settleKeptCountLater(ctx, tasks, db, listedKeptCount(t));
  for (const ListedTable::Joined& j : t.joined) settleJoinedNameLater(ctx, tasks, db, joinedNameSort(t, j));
}

void settleListedSearchLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                             const std::shared_ptr<db::Database>& db, const ListedTable& t, const ListedPage& page) {
  if (t.keptSearch && (page.SearchCountDue || page.SearchToKeep))
    handler::settleKeptSearchCountLater(ctx, tasks, db, *t.keptSearch, page.SearchToKeep);
}

ListedPage listedPageIds(const core::Context& ctx, db::Tx& tx, const ListedTable& t, http::ListQuery& q,
                         std::string_view columns, const std::string& where, const std::vector<db::Value>& params,
                         bool filtered, std::string_view orderBy, std::string_view indexedSearch, bool searchOnly) {
  ListedPage page;
  const std::string table = db::quote_ident(std::string(t.table));
  const std::string id = "g." + db::quote_ident(std::string(t.prefix) + "Id");
  const std::string fromG = "FROM " + table + " g";
  // The rows the index names, the key first in the statement's order.
  const auto rows = handler::keptCountTx(ctx, db::Querier(tx), listedKeptCount(t), {}, &page.CountDue);
  // A search most rows match, kept, needs neither count nor index.
  const bool keeps = t.keptSearch && searchOnly && filtered && !q.Search.empty();
  std::optional<int64_t> kept =
      keeps ? handler::keptSearchCountTx(ctx, tx, *t.keptSearch, q.Search, &page.SearchCountDue) : std::nullopt;
  // Or counted by this process under the log's mark, its key to come.
  if (keeps && !kept && (kept = handler::countedSearchTx(ctx, tx, *t.keptSearch, q.Search, &page.SearchCountDue)))
    page.SearchToKeep = q.Search;
  // A search most rows match reads every row sooner than through the index:
  // the texts of a quarter of the rows already cost more.
  std::optional<bool> narrows;
  const int64_t fewerThan = std::max<int64_t>(100, rows.value_or(0) / 4);
  const auto byIndex = [&] {
    if (!narrows)
      narrows = t.searchIndex && !indexedSearch.empty() &&
                db::textSearchNamesFewer(ctx, tx, *t.searchIndex, indexedSearch, fewerThan);
    return *narrows;
  };
  const auto indexFrom = [&] {
    return byIndex() ? db::textSearchFrom(*t.searchIndex, t.table, "g", std::string(t.prefix) + "Id") : " " + fromG;
  };
  const auto indexParams = [&] {
    std::vector<db::Value> p;
    if (byIndex()) p.push_back(db::textSearchKey(indexedSearch));
    p.insert(p.end(), params.begin(), params.end());
    return p;
  };
  if (!filtered && rows) {
    page.TotalCount = *rows;
  } else if (kept) {
    page.TotalCount = *kept;
  } else {
    // A search on the index's own columns counts from the index alone.
    std::optional<int64_t> n;
    if (keeps && !indexedSearch.empty() && t.searchIndex)
      n = exactIndexCount(ctx, tx, t, indexedSearch, where, params, fewerThan, narrows);
    page.TotalCount = n ? *n : tx.query_row(ctx, "SELECT COUNT(*)" + indexFrom() + where, indexParams())->get_int64(0);
    if (keeps && handler::searchCountWorthKeeping(*t.keptSearch, q.Search, page.TotalCount)) {
      page.SearchToKeep = q.Search;
      handler::keepCountedSearchTx(ctx, tx, *t.keptSearch, q.Search, page.TotalCount);
    }
  }
  http::applyListAll(q, page.TotalCount);
  if (!filtered) {
    for (const ListedTable::Joined& j : t.joined) {
      // A master table not made yet names no row: the sort reads as before.
      if (j.orderBy != orderBy || !handler::referenceTableExists(ctx, tx, j.master.table)) continue;
      page.Ids = joinedNameSortedIds(ctx, tx, joinedNameSort(t, j), q, &page.CountDue);
      return page;
    }
  }
  // The page down the sort's index, each row tested in turn, unless few
  // rows match: then the matches (a search's from the text index) are
  // sorted (the order written so that no index walks it). A sort by a
  // joined name joins every row.
  const bool walk = !filtered || handler::pageWalkStaysShort(http::listSkip(q) + q.PageSize, page.TotalCount, rows);
  const bool readIndex = !walk && byIndex();
  std::string from = readIndex ? indexFrom() : fromG, order(orderBy);
  const auto sort =
      std::find_if(t.sorts.begin(), t.sorts.end(), [&](const ListedTable::Sort& s) { return s.orderBy == orderBy; });
  if (orderBy == id) {
    if (!walk) order += " + 0";
  } else if (sort != t.sorts.end()) {
    if (!walk) {
      order = sort->kind == 't' ? order + " || ''" : sort->kind == 'n' ? order + " + 0" : "IIF(" + order + ", 1, 0)";
    }
  } else if (const size_t at = columns.find(fromG); at != std::string_view::npos) {
    from = readIndex ? indexFrom() + std::string(columns.substr(at + fromG.size())) : std::string(columns.substr(at));
  }
  for (auto r = tx.query(ctx, listPageSQL(q, id + " " + from, where, order),
                         listPageParams(q, readIndex ? indexParams() : params));
       r.next();)
    page.Ids.push_back(r.get_int64(0));
  return page;
}

std::string listedRowsSQL(const ListedTable& t, std::string_view columns) {
  return fmt::format("SELECT {} WHERE g.{} IN ({{ids}})", columns, db::quote_ident(std::string(t.prefix) + "Id"));
}

}  // namespace qorvan::org
