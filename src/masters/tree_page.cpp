#include "masters/tree_page.hpp"

#include <fmt/format.h>

#include <map>
#include <set>

#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "http/lists/list_skip.hpp"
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
  if (tx.query_row(ctx,
                   "SELECT COUNT(*) FROM (SELECT FIRST ? \"keptCountKeyId\" FROM \"keptCount\" WHERE "
                   "\"keptCountList\" = ? AND \"keptCountKeyId\" IS NOT NULL GROUP BY \"keptCountKeyId\")",
                   {kMaxParents + 1, k.list})
          ->get_int64(0) > kMaxParents)
    return std::nullopt;
  const auto counts = handler::keptCountsByIdTx(ctx, db::Querier(tx), k, due);
  if (!counts) return std::nullopt;
  const Cols c(t);
  std::map<int64_t, Text> texts;
  std::set<int64_t> named;
  const std::string name = "COALESCE(" + c.onP(c.txt) + ", '')";
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT {}, DENSE_RANK() OVER (ORDER BY {}) FROM (SELECT \"keptCountKeyId\" AS "
                                     "\"parentId\" FROM \"keptCount\" WHERE \"keptCountList\" = ? AND "
                                     "\"keptCountKeyId\" IS NOT NULL GROUP BY 1 HAVING SUM(\"keptCountRows\") > 0) k "
                                     "JOIN {} p ON {} = k.\"parentId\" WHERE {} AND {} <> ''",
                                     c.onP(c.id), name, c.table, c.onP(c.id), c.onP(c.live), name),
                         {k.list});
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

void settleTreeListLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                         const std::shared_ptr<db::Database>& db, std::string_view table) {
  handler::settleKeptCountLater(ctx, tasks, db, treeListKeptCount(table));
  handler::settleKeptCountLater(ctx, tasks, db, treeParentKeptCount(table));
}

TreeListPage treeListPage(const core::Context& ctx, db::Tx& tx, std::string_view table, http::ListQuery& q,
                          std::string_view filter, const std::vector<db::Value>& params) {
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
  const std::string where = " WHERE " + c.live + std::string(filter);
  const bool filtered = !filter.empty();
  const auto rows = handler::keptCountTx(ctx, db::Querier(tx), treeListKeptCount(table), {}, &page.CountDue);
  page.TotalCount = !filtered && rows
                        ? *rows
                        : tx.query_row(ctx, "SELECT COUNT(*) FROM " + c.table + " g" + where, params)->get_int64(0);
  http::applyListAll(q, page.TotalCount);
  if (q.SortBy == "parent" && !filtered) {
    if (auto ids = parentSortedIds(ctx, tx, byParent, q, &page.CountDue)) {
      page.Ids = std::move(*ids);
      return page;
    }
  }
  // The page down the sort's index, each row tested in turn, unless few
  // rows match: then the matches are sorted (the order written so that no
  // index walks it).
  const bool walk = !filtered || handler::pageWalkStaysShort(http::listSkip(q) + q.PageSize, page.TotalCount, rows);
  std::string from = " FROM " + c.table + " g";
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
  for (auto r = tx.query(ctx, listPageSQL(q, c.id + from, where, orderBy), listPageParams(q, params)); r.next();)
    page.Ids.push_back(r.get_int64(0));
  return page;
}

void appendRowsInIdOrder(const core::Context& ctx, db::Tx& tx, const std::string& sql, const std::vector<int64_t>& ids,
                         const std::function<nlohmann::ordered_json(const db::Row&)>& scan,
                         nlohmann::ordered_json& out) {
  std::map<int64_t, nlohmann::ordered_json> found;
  for (db::Rows rows = db::query_id_list(tx, ctx, sql, ids); rows.next();) {
    nlohmann::ordered_json row = scan(rows);
    const int64_t id = row["id"].get<int64_t>();
    found.emplace(id, std::move(row));
  }
  for (int64_t id : ids) {
    if (auto it = found.find(id); it != found.end()) out.push_back(std::move(it->second));
  }
}

}  // namespace qorvan::org
