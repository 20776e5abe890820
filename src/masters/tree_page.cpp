#include "masters/tree_page.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "core/log.hpp"
#include "handler/background_once.hpp"
#include "core/text.hpp"
#include "http/lists/list_skip.hpp"
#include "masters/listed_page.hpp"
#include "masters/records.hpp"

namespace qorvan::org {
namespace {

using db::quote_ident;

// The columns of a parent sort on aliases g (the row) and p (its parent).
struct Cols {
  std::string table, id, parent, txt, live;
  explicit Cols(const ParentSortColumns& t)
      : table(quote_ident(t.table)),
        id("g." + quote_ident(t.id)),
        parent("g." + quote_ident(t.parent)),
        txt("g." + quote_ident(t.txt)),
        live("g." + quote_ident(t.deleted) + " IS DISTINCT FROM TRUE") {}
  // The same on alias p.
  std::string onP(const std::string& c) const { return "p." + c.substr(2); }
};

// The rows that sort under one parent text: those under its parents, and
// under none when rootless.
struct Text {
  std::vector<int64_t> parents;
  bool rootless = false;
  int64_t rows = 0;
};

// The ids of the live rows of one text, skip and take of them in id order
// (the sort's way when ties follow it).
std::vector<int64_t> childIds(const core::Context& ctx, db::Tx& tx, const Cols& c, const Text& t, std::string_view dir,
                              int64_t skip, int64_t take) {
  std::vector<db::Value> args{take, skip};
  std::string sql = "SELECT FIRST ? SKIP ? " + c.id + " FROM " + c.table + " g WHERE " + c.live + " AND ";
  if (t.parents.empty() || (t.parents.size() == 1 && !t.rootless)) {
    // Down the (parent, id) index.
    if (t.parents.empty()) {
      sql += c.parent + " IS NULL";
    } else {
      sql += c.parent + " = ?";
      args.emplace_back(t.parents.front());
    }
    sql += fmt::format(" ORDER BY {} {}, {} {}", c.parent, dir, c.id, dir);
  } else {
    sql += "(" + c.parent + " IN (" + db::placeholders(t.parents.size()) + ")";
    if (t.rootless) sql += " OR " + c.parent + " IS NULL";
    sql += fmt::format(") ORDER BY {} {}", c.id, dir);
    for (int64_t p : t.parents) args.emplace_back(p);
  }
  std::vector<int64_t> ids;
  for (auto r = tx.query(ctx, sql, args); r.next();) ids.push_back(r.get_int64(0));
  return ids;
}

}  // namespace

std::optional<std::vector<int64_t>> parentSortedIds(const core::Context& ctx, db::Tx& tx, const ParentSortColumns& t,
                                                    const http::ListQuery& q, bool* due) {
  const handler::KeptCount& k = t.perParent;
  // Ranking every parent costs what sorting the rows does once parents are
  // many (a deep tree): then the caller sorts.
  constexpr int64_t kMaxParents = 500;
  if (handler::keptCountKeysExceed(ctx, db::Querier(tx), k, kMaxParents)) return std::nullopt;
  const auto counts = handler::keptCountsByIdTx(ctx, db::Querier(tx), k, due);
  if (!counts) return std::nullopt;
  const Cols c(t);
  std::map<int64_t, Text> texts;
  std::set<int64_t> named;
  const std::string name = "COALESCE(" + c.onP(c.txt) + ", '')";
  std::vector<db::Value> args;
  const std::string keyed = handler::keptCountRowsOf(args, k.list, true);
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT {}, DENSE_RANK() OVER (ORDER BY {}) FROM (SELECT \"keptCountKeyId\" AS "
                                     "\"parentId\" FROM \"keptCount\" WHERE {} GROUP BY 1 "
                                     "HAVING SUM(\"keptCountRows\") > 0) k "
                                     "JOIN {} p ON {} = k.\"parentId\" WHERE {} AND {} <> ''",
                                     c.onP(c.id), name, keyed, c.table, c.onP(c.id), c.onP(c.live), name),
                         args);
       r.next();) {
    texts[r.get_int64(1)].parents.push_back(r.get_int64(0));
    named.insert(r.get_int64(0));
  }
  // The rows under no live parent with a name sort as the empty text, first.
  Text& empty = texts[0];
  empty.rootless = true;
  for (const auto& [key, n] : *counts) {
    if (key && n > 0 && !named.contains(*key)) empty.parents.push_back(*key);
  }
  for (auto& [at, text] : texts) {
    if (text.parents.size() > db::kMaxInList) return std::nullopt;
    for (int64_t p : text.parents) {
      if (auto it = counts->find(p); it != counts->end()) text.rows += it->second;
    }
  }
  if (auto it = counts->find(std::nullopt); it != counts->end()) empty.rows += it->second;

  const bool desc = q.SortDir == "desc";
  const std::string_view dir = desc && t.tiesFollowSort ? "DESC" : "ASC";
  int64_t skip = http::listSkip(q);
  int64_t take = q.PageSize;
  std::vector<int64_t> ids;
  auto visit = [&](const Text& text) {
    if (take <= 0 || text.rows <= 0) return;
    if (skip >= text.rows) {
      skip -= text.rows;
      return;
    }
    const auto part = childIds(ctx, tx, c, text, dir, skip, std::min(take, text.rows - skip));
    ids.insert(ids.end(), part.begin(), part.end());
    take -= static_cast<int64_t>(part.size());
    skip = 0;
  };
  if (desc) {
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) visit(it->second);
  } else {
    for (const auto& [at, text] : texts) visit(text);
  }
  return ids;
}

namespace {

// The unfiltered page by the parent's name where parents are too many to
// rank: the named parents read down the name's index, each one's live
// children in turn, after (ascending) or before (descending) the rows under
// no named parent, those read in id order from the first rows. nullopt: the
// page needs more than the first rows tell; the caller sorts.
std::optional<std::vector<int64_t>> parentWalkIds(const core::Context& ctx, db::Tx& tx, const Cols& c,
                                                  const http::ListQuery& q, int64_t rows) {
  constexpr int64_t kFirstRows = 2000;
  const int64_t skip = http::listSkip(q), take = q.PageSize;
  if (skip + take > kFirstRows) return std::nullopt;
  const bool desc = q.SortDir == "desc";
  const auto underNamed = [&](int64_t from, int64_t n) {
    std::vector<int64_t> ids;
    if (n <= 0) return ids;
    const std::string sql = fmt::format(
        "SELECT FIRST ? SKIP ? {0} FROM {1} p JOIN {1} g ON {2} = {3} WHERE {4} AND {5} <> '' AND {6} "
        "ORDER BY {5}{7}",
        c.id, c.table, c.parent, c.onP(c.id), c.onP(c.live), c.onP(c.txt), c.live, desc ? " DESC" : "");
    for (auto r = tx.query(ctx, sql, {n, from}); r.next();) ids.push_back(r.get_int64(0));
    return ids;
  };
  std::vector<int64_t> ids;
  if (desc) {
    ids = underNamed(skip, take);
    if (static_cast<int64_t>(ids.size()) == take) return ids;
  }
  // A small table is read whole; a larger one's first rows, a few times
  // the page (a wide row costs its read), hold the rows under no parent
  // when they come first.
  const int64_t first =
      rows <= kFirstRows ? kFirstRows : std::min(kFirstRows, std::max<int64_t>(200, 4 * (skip + take)));
  std::vector<int64_t> unnamed;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT x.\"rowId\" FROM (SELECT FIRST ? {} AS \"rowId\", {} AS \"rowParent\" "
                                     "FROM {} g WHERE {} ORDER BY {}) x WHERE NOT EXISTS (SELECT 1 FROM {} p WHERE "
                                     "{} = x.\"rowParent\" AND {} AND {} <> '') ORDER BY 1",
                                     c.id, c.parent, c.table, c.live, c.id, c.table, c.onP(c.id), c.onP(c.live),
                                     c.onP(c.txt)),
                         {first});
       r.next();)
    unnamed.push_back(r.get_int64(0));
  const int64_t e = static_cast<int64_t>(unnamed.size());
  // Past the first rows only the whole table tells where these end.
  if (!desc && e >= skip + take) return std::vector<int64_t>(unnamed.begin() + skip, unnamed.begin() + skip + take);
  if (rows > kFirstRows) return std::nullopt;
  const auto unnamedFrom = [&](int64_t from, int64_t n) {
    for (int64_t i = std::max<int64_t>(from, 0); i < e && n > 0; ++i, --n) ids.push_back(unnamed[i]);
  };
  if (desc) {
    unnamedFrom(skip - (rows - e), take - static_cast<int64_t>(ids.size()));
  } else {
    unnamedFrom(skip, take);
    const auto rest = underNamed(std::max<int64_t>(skip - e, 0), take - static_cast<int64_t>(ids.size()));
    ids.insert(ids.end(), rest.begin(), rest.end());
  }
  return ids;
}

}  // namespace

bool holdsManyRows(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table) {
  constexpr int64_t kManyRows = 1000;
  auto r = db->query_row(ctx, fmt::format("SELECT COUNT(*) FROM (SELECT FIRST {} 1 AS \"one\" FROM {})", kManyRows,
                                          quote_ident(std::string(table))));
  return r && r->get_int64(0) >= kManyRows;
}

bool walkBeatsIndex(int64_t upTo, int64_t matches, std::optional<int64_t> rows) {
  return rows && static_cast<double>(upTo) * static_cast<double>(*rows) <=
                     static_cast<double>(matches) * static_cast<double>(matches);
}

const TreeSearch& treeSearch(std::string_view table) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<TreeSearch>, std::less<>> made;
  std::lock_guard g(mu);
  if (auto it = made.find(table); it != made.end()) return *it->second;
  const std::string t(table);
  auto s = std::make_unique<TreeSearch>();
  s->columns = {t + "Code", t + "Txt", t + "Txt2"};
  s->index = {.table = t + "SearchText",
              .sources = {{.table = t, .idColumn = t + "Id", .ownerColumn = t + "Id", .columns = s->columns}}};
  s->touches = {.name = t + "Search",
                .table = std::string(kMasterSearchTouches),
                .index = &s->index,
                .watched = {t + "IsDeleted"}};
  std::string contains;
  for (const auto& col : s->columns)
    contains += (contains.empty() ? "i." : " OR i.") + quote_ident(col) + " CONTAINING CAST(? AS VARCHAR(222))";
  s->kept = {.list = t + "Search",
             .touches = &s->touches,
             .counted = "i." + quote_ident(t + "IsDeleted") + " IS DISTINCT FROM TRUE",
             .contains = contains,
             .containsParams = static_cast<int>(s->columns.size())};
  return *made.emplace(t, std::move(s)).first->second;
}

handler::KeptCount treeListKeptCount(std::string_view table) {
  const std::string t(table);
  return {.list = t + "Rows", .table = t, .counted = "{0}." + quote_ident(t + "IsDeleted") + " IS DISTINCT FROM TRUE"};
}

handler::KeptCount treeParentKeptCount(std::string_view table) {
  handler::KeptCount k = treeListKeptCount(table);
  k.list = std::string(table) + "Tree";
  k.idKey = std::string(table) + "ParentId";
  return k;
}

void ensureTreeListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table) {
  QORVAN_ENSURE_ONCE_FOR(ctx, db, std::string(table));
  const std::string t(table), q = quote_ident(t);
  // An older copy without a column the list reads keeps counting: a failing
  // DDL would run again on every request.
  for (const std::string& c : {t + "ParentId", t + "IsDeleted", t + "Txt", t + "Code"}) {
    if (!db::columnExists(ctx, db, t, c)) return;
  }
  // Many schema steps of other requests make the table: none waits here
  // for older writers; the list's settle writes a base it could not write.
  handler::ensureKeptCount(ctx, db, treeListKeptCount(table), std::chrono::seconds(0));
  handler::ensureKeptCount(ctx, db, treeParentKeptCount(table), std::chrono::seconds(0));
  const std::string id = quote_ident(t + "Id"), txt = quote_ident(t + "Txt"), parent = quote_ident(t + "ParentId");
  const std::string code = "COALESCE(" + quote_ident(t + "Code") + ", '')";
  const std::pair<std::string, std::string> indexes[] = {
      {"_id_desc", "DESCENDING INDEX {} ON " + q + " (" + id + ")"},
      {"_list_txt", "INDEX {} ON " + q + " (" + txt + ")"},
      {"_list_txt_desc", "DESCENDING INDEX {} ON " + q + " (" + txt + ")"},
      {"_list_code", "INDEX {} ON " + q + " COMPUTED BY (" + code + ")"},
      {"_list_code_desc", "DESCENDING INDEX {} ON " + q + " COMPUTED BY (" + code + ")"},
      // A parent's children in id order.
      {"_parent_id", "INDEX {} ON " + q + " (" + parent + ", " + id + ")"},
  };
  for (const auto& [suffix, ddl] : indexes) {
    const std::string name = "IX_" + t + suffix;
    db::ensureIndexOncePerDatabase(ctx, db, name, t, "CREATE " + fmt::format(fmt::runtime(ddl), quote_ident(name)));
  }
}

void warmTreeSearch(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table) {
  const TreeSearch& s = treeSearch(table);
  if (db::textSearchIndexReady(ctx, db, s.index)) return;
  for (const auto& c : s.columns) {
    if (!db::columnExists(ctx, db, table, c)) return;
  }
  if (!db::tableExists(ctx, db, s.index.table) && !holdsManyRows(ctx, db, table)) return;
  db::ensureTextSearchIndex(ctx, db, s.index);
  handler::ensureSearchTouches(ctx, db, s.touches);
}

void resumeSearchIndexLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                            const std::shared_ptr<db::Database>& db, const db::TextSearchIndex& index) {
  const db::TextSearchIndex* x = &index;
  handler::startOncePerDatabase(ctx, tasks, db, "search index " + index.table, std::chrono::minutes(10),
                                [x](const core::Context& bctx, const std::shared_ptr<db::Database>& d) {
                                  try {
                                    if (db::tableExists(bctx, d, x->table)) db::ensureTextSearchIndex(bctx, d, *x);
                                  } catch (const std::exception& e) {
                                    core::log_warn("{}: searched without the text index for now: {}", x->table,
                                                   e.what());
                                  }
                                });
}

void settleTreeSearchLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                           const std::shared_ptr<db::Database>& db, std::string_view table,
                           const std::optional<std::string>& toKeep, bool due, bool indexDue) {
  if (toKeep || due) handler::settleKeptSearchCountLater(ctx, tasks, db, treeSearch(table).kept, toKeep);
  if (indexDue) resumeSearchIndexLater(ctx, tasks, db, treeSearch(table).index);
}

void settleTreeListLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                         const std::shared_ptr<db::Database>& db, std::string_view table) {
  handler::settleKeptCountLater(ctx, tasks, db, treeListKeptCount(table));
  handler::settleKeptCountLater(ctx, tasks, db, treeParentKeptCount(table));
}

namespace {

// The total of a search the index names exactly whose key is not kept
// (yet): this process's count under the log's mark, else the index's
// owners less the deleted rows among them, else the key's live rows
// (liveFrom, its one parameter key); one worth keeping is kept here and
// its key asked for.
int64_t searchCountBeforeItsKey(const core::Context& ctx, db::Tx& tx, const TreeSearch& s, std::string_view table,
                                const std::string& text, const std::string& liveFrom, const db::Value& key,
                                TreeListPage& page) {
  if (auto n = handler::countedSearchTx(ctx, tx, s.kept, text, &page.SearchCountDue)) {
    page.SearchToKeep = text;
    return *n;
  }
  const std::string t(table);
  std::string contains;
  for (const auto& col : s.columns)
    contains += (contains.empty() ? "g." : " OR g.") + quote_ident(col) + " CONTAINING CAST(? AS VARCHAR(222))";
  const std::vector<db::Value> containsParams(s.columns.size(), db::Value(text));
  const std::string gone[] = {deletedRowsOf(t + "IsDeleted")};
  // The count of the key's live rows reads the same texts and the rows
  // too: the owners are read however many texts name them.
  constexpr int64_t kAnyTexts = std::numeric_limits<int32_t>::max();
  std::optional<int64_t> n = indexOwnersCount(ctx, tx, s.index, text, table, gone, contains, containsParams, kAnyTexts);
  if (!n) n = tx.query_row(ctx, "SELECT COUNT(*)" + liveFrom, {key})->get_int64(0);
  if (handler::searchCountWorthKeeping(text, *n)) {
    page.SearchToKeep = text;
    handler::keepCountedSearchTx(ctx, tx, s.kept, text, *n);
  }
  return *n;
}

}  // namespace

TreeListPage treeListPage(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                          std::string_view table, http::ListQuery& q, std::string_view filter,
                          const std::vector<db::Value>& params, bool countsFromIndex) {
  const std::string t(table);
  const ParentSortColumns byParent{.table = t,
                                   .id = t + "Id",
                                   .parent = t + "ParentId",
                                   .txt = t + "Txt",
                                   .deleted = t + "IsDeleted",
                                   .perParent = treeParentKeptCount(table)};
  const Cols c(byParent);
  const std::string code = "COALESCE(g." + quote_ident(t + "Code") + ", '')";
  TreeListPage page;
  const TreeSearch& s = treeSearch(table);
  std::string where = " WHERE " + c.live + std::string(filter);
  std::vector<db::Value> args = params;
  const std::vector<std::string_view> searched(s.columns.begin(), s.columns.end());
  appendSearchFilter(where, args, searched, q.Search);
  const std::string text = core::text::cut_bytes(q.Search, 222);
  const bool filtered = !filter.empty() || !q.Search.empty();
  // Once filled, the text index names the rows a search may match; the
  // CONTAINING conditions still decide.
  const bool narrows = !q.Search.empty() && db::textSearchNarrows(text);
  const bool ready = narrows && db::textSearchIndexReady(ctx, db, s.index);
  // Filled on the database before this process ensured it (a fresh start),
  // it serves already; the ensure comes in the background.
  const bool byIndex = ready || (narrows && db::textSearchIndexStands(ctx, tx, s.index));
  page.SearchIndexDue = narrows && !ready;
  const std::string plainFrom = " FROM " + c.table + " g";
  const std::string indexFrom = byIndex ? db::textSearchFrom(s.index, table, "g", std::string(table) + "Id") : plainFrom;
  std::vector<db::Value> indexArgs;
  if (byIndex) indexArgs.push_back(db::textSearchKey(text));
  indexArgs.insert(indexArgs.end(), args.begin(), args.end());
  const auto rows = handler::keptCountTx(ctx, db::Querier(tx), treeListKeptCount(table), {}, &page.CountDue);
  if (!filtered && rows) {
    page.TotalCount = *rows;
  } else if (byIndex && filter.empty() && db::textSearchKeyIsExact(text)) {
    // The index's key names exactly the matching rows: a search most rows
    // match keeps its count, others count the key's live rows.
    if (auto n = handler::keptSearchCountTx(ctx, tx, s.kept, text, &page.SearchCountDue)) {
      page.TotalCount = *n;
    } else if (countsFromIndex) {
      page.TotalCount =
          searchCountBeforeItsKey(ctx, tx, s, table, text, indexFrom + " WHERE " + c.live, indexArgs.front(), page);
    } else {
      page.TotalCount =
          tx.query_row(ctx, "SELECT COUNT(*)" + indexFrom + " WHERE " + c.live, {indexArgs.front()})->get_int64(0);
      if (handler::searchCountWorthKeeping(text, page.TotalCount)) page.SearchToKeep = text;
    }
  } else {
    page.TotalCount = tx.query_row(ctx, "SELECT COUNT(*)" + indexFrom + where, indexArgs)->get_int64(0);
  }
  http::applyListAll(q, page.TotalCount);
  if (q.SortBy == "parent" && !filtered) {
    auto ids = parentSortedIds(ctx, tx, byParent, q, &page.CountDue);
    if (!ids && rows) ids = parentWalkIds(ctx, tx, c, q, *rows);
    if (ids) {
      page.Ids = std::move(*ids);
      return page;
    }
  }
  // The page down the sort's index, each row tested in turn, unless few
  // rows match: then the matches (a search's from the text index) are
  // sorted (the order written so that no index walks it).
  const int64_t upTo = http::listSkip(q) + q.PageSize;
  const bool walk = !filtered || (handler::pageWalkStaysShort(upTo, page.TotalCount, rows) &&
                                  (!byIndex || walkBeatsIndex(upTo, page.TotalCount, rows)));
  // The parent's name has no index to walk: a search's matches are sorted.
  const bool plain = walk && q.SortBy != "parent";
  std::string from = plain ? plainFrom : indexFrom;
  std::string orderBy;
  if (q.SortBy == "txt") {
    orderBy = walk ? c.txt : c.txt + " || ''";
  } else if (q.SortBy == "code") {
    orderBy = walk ? code : code + " || ''";
  } else if (q.SortBy == "parent") {
    from += fmt::format(" LEFT JOIN {} p ON {} = {} AND {}", c.table, c.onP(c.id), c.parent, c.onP(c.live));
    orderBy = "COALESCE(" + c.onP(c.txt) + ", '')";
  } else {
    orderBy = walk ? c.id : c.id + " + 0";
  }
  for (auto r = tx.query(ctx, listPageSQL(q, c.id + from, where, orderBy), listPageParams(q, plain ? args : indexArgs));
       r.next();)
    page.Ids.push_back(r.get_int64(0));
  return page;
}

namespace {

template <class Json>
void rowsInIdOrder(const core::Context& ctx, db::Tx& tx, const std::string& sql, const std::vector<int64_t>& ids,
                   const std::function<Json(const db::Row&)>& scan, Json& out) {
  std::map<int64_t, Json> found;
  for (db::Rows rows = db::query_id_list(tx, ctx, sql, ids); rows.next();) {
    Json row = scan(rows);
    const int64_t id = row["id"].template get<int64_t>();
    found.emplace(id, std::move(row));
  }
  for (int64_t id : ids) {
    if (auto it = found.find(id); it != found.end()) out.push_back(std::move(it->second));
  }
}

}  // namespace

void appendRowsInIdOrder(const core::Context& ctx, db::Tx& tx, const std::string& sql, const std::vector<int64_t>& ids,
                         const std::function<nlohmann::ordered_json(const db::Row&)>& scan,
                         nlohmann::ordered_json& out) {
  rowsInIdOrder(ctx, tx, sql, ids, scan, out);
}

void appendRowsInIdOrder(const core::Context& ctx, db::Tx& tx, const std::string& sql, const std::vector<int64_t>& ids,
                         const std::function<nlohmann::json(const db::Row&)>& scan, nlohmann::json& out) {
  rowsInIdOrder(ctx, tx, sql, ids, scan, out);
}

}  // namespace qorvan::org
