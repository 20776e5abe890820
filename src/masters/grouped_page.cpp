/*
 * Finds the ids of one page of a list sorted by its masters' names, without sorting the whole list
 * where it can. The row counts kept per master become groups in name order; groups that lie before
 * the offset are passed by their counts alone, and the rest are queried until the page is full.
 * When there are no counts, or too many masters, one joined query sorts the rows instead. The
 * count and index behind the fast way are set up beforehand, and the due flag tells the caller to
 * settle the count later.
 */
#include "masters/grouped_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/kept_counts.hpp"
#include "http/lists/list_skip.hpp"

namespace qorvan::org {
namespace {

// Tested twice: on the kept keys before their counts are read, and on the masters that have rows
// before they are ranked.
constexpr int64_t kMaxRankedMasters = 500;

}  // namespace

// Groups of 5, 3 and 10 rows with offset 6 and page size 4: the first is passed and leaves a skip
// of 1, the second gives its last 2 rows, the third its first 2. A passed group is never queried,
// so rows has to match what its condition selects in tx.
std::vector<int64_t> idsOfPageGroups(const core::Context& ctx, db::Tx& tx, std::string_view select,
                                     const http::ListQuery& q, const std::vector<PageGroup>& groups, int64_t allRows,
                                     const MarkedGroupRows& marked) {
  int64_t skip = http::listSkip(q), take = q.PageSize;
  std::vector<int64_t> ids;
  for (const PageGroup& g : groups) {
    if (take <= 0) break;
    if (g.rows <= 0) continue;
    if (skip >= g.rows) {
      skip -= g.rows;
      continue;
    }
    // FIRST and SKIP stand in the select text ahead of the condition, so their values go before
    // the group's.
    std::vector<db::Value> args{std::min(take, g.rows - skip), skip};
    args.insert(args.end(), g.params.begin(), g.params.end());
    // A walk down the id's index also meets rows of other groups, so it is taken only when the
    // helper finds it short for this offset and this group's share of all rows.
    const bool walk = !g.walked.empty() && handler::pageWalkStaysShort(skip + take, g.rows, allRows);
    const std::string& by = walk ? g.walked : g.order;
    if (marked) {
      // The reader may decline with nullopt, and the query below then reads the group. What it
      // does return is counted against the page by its real size.
      if (auto read = marked(g, by, skip, std::min(take, g.rows - skip))) {
        take -= static_cast<int64_t>(read->size());
        ids.insert(ids.end(), read->begin(), read->end());
        skip = 0;
        continue;
      }
    }
    for (auto r = tx.query(ctx, fmt::format("{}{}{}", select, g.condition, by.empty() ? "" : " ORDER BY " + by), args);
         r.next();) {
      ids.push_back(r.get_int64(0));
      --take;
    }
    // The offset is used up within the first group read; later groups start at their first row.
    skip = 0;
  }
  return ids;
}

// Gives up with nullopt in two cases: too many masters with rows, or one group holding more ids
// than an IN list takes. The groups come in ascending order; the caller turns them round for a
// descending sort.
std::optional<std::vector<PageGroup>> groupsByMasterName(const core::Context& ctx, db::Tx& tx, const NamedMaster& m,
                                                         const std::map<std::optional<int64_t>, int64_t>& counts,
                                                         const std::string& column, const TieOrder& ties) {
  std::vector<int64_t> keys;
  // Masters whose count is 0 are left out; the rows without a master are added further down.
  for (const auto& [key, rows] : counts) {
    if (key && rows > 0) keys.push_back(*key);
  }
  if (static_cast<int64_t>(keys.size()) > kMaxRankedMasters) return std::nullopt;
  struct Rank {
    std::vector<int64_t> ids;
    bool unnamed = false;
    int64_t rows = 0;
  };
  std::map<int64_t, Rank> ranks;
  std::map<int64_t, bool> named;
  // Ranks doubled: with names read as COALESCE(name, ''), no name goes
  // after the names that sort below the empty text (a control character
  // first) and before the rest.
  int64_t noneAt = 0;
  if (!keys.empty()) {
    std::vector<db::Value> args(keys.begin(), keys.end());
    // DENSE_RANK gives equal names one rank, so masters sharing a name fall into one group and
    // their rows are ordered together. Deleted, missing and unnamed masters return no row here.
    for (auto r = tx.query(
             ctx,
             fmt::format("SELECT m.{0}, DENSE_RANK() OVER (ORDER BY m.{1}), IIF(m.{1} < '', 1, 0) FROM {2} m WHERE m.{1} IS "
                         "NOT NULL AND m.{3} IS DISTINCT FROM TRUE AND m.{0} IN ({4}){5}",
                         db::quote_ident(m.id), db::quote_ident(m.name), db::quote_ident(m.table),
                         db::quote_ident(m.deleted), db::placeholders(keys.size()),
                         (m.emptyIsNone ? fmt::format(" AND m.{} <> ''", db::quote_ident(m.name)) : "") + m.also),
             args);
         r.next();) {
      const int64_t key = r.get_int64(0);
      // Named ranks are even and start at 2, so noneAt, 0 or odd, never meets one. If one name of
      // three sorts below the empty text, the ranks are 2, 4, 6 and noneAt is 3, which puts the
      // unnamed rows second.
      const int64_t at = 2 * r.get_int64(1);
      if (m.emptyIsNone && r.get_int64(2) == 1) noneAt = std::max(noneAt, at + 1);
      Rank& rank = ranks[at];
      rank.ids.push_back(key);
      rank.rows += counts.at(key);
      named[key] = true;
    }
  }
  // Gathers the ids the query did not return, which keep their rows in the list but sort as if
  // they had no master.
  Rank none{.unnamed = true};
  for (int64_t key : keys) {
    if (named.count(key) != 0) continue;
    none.ids.push_back(key);
    none.rows += counts.at(key);
  }
  if (auto it = counts.find(std::nullopt); it != counts.end() && it->second > 0) none.rows += it->second;
  if (none.rows > 0) ranks.emplace(noneAt, std::move(none));
  std::vector<PageGroup> groups;
  for (auto& [rank, r] : ranks) {
    PageGroup g{.rows = r.rows};
    // The unnamed group never takes this branch, even with one id, since rows with a NULL column
    // may belong to it as well.
    if (r.ids.size() == 1 && !r.unnamed) {
      g.condition = " AND " + column + " = ?";
      g.params.emplace_back(r.ids.front());
      g.order = ties.one;
    } else {
      if (r.ids.size() > db::kMaxInList) return std::nullopt;
      std::vector<std::string> parts;
      // At least one part exists: a named rank holds an id, and the unnamed group adds IS NULL.
      // Two parts give " AND (col IN (?, ?) OR col IS NULL)", whose brackets keep the OR from
      // escaping the conditions before it.
      if (!r.ids.empty()) parts.push_back(column + " IN (" + db::placeholders(r.ids.size()) + ")");
      if (r.unnamed) parts.push_back(column + " IS NULL");
      g.condition = " AND (" + parts.front() + (parts.size() > 1 ? " OR " + parts.back() : std::string()) + ")";
      for (int64_t key : r.ids) g.params.emplace_back(key);
      // Rows that all have NULL in the column form one run of the (column, id) index, so they can
      // have an order of their own and need no walk by id.
      const bool noneAlone = r.ids.empty() && !ties.none.empty();
      g.order = noneAlone ? ties.none : ties.several;
      g.walked = noneAlone ? std::string() : ties.severalWalked;
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

// A count supplied by the caller is used as it is; otherwise the name joins table and column, so
// that two sorts of one table keep separate counts. The {0} is not filled in here but handed on
// within the condition.
handler::KeptCount joinedNameKeptCount(const JoinedNameSort& s) {
  if (s.kept) return *s.kept;
  return {.list = s.table + "By" + s.column,
          .table = s.table,
          .counted = "{0}." + db::quote_ident(s.deleted) + " IS DISTINCT FROM TRUE",
          .idKey = s.column};
}

void ensureJoinedNameSort(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const JoinedNameSort& s) {
  QORVAN_ENSURE_ONCE_FOR(ctx, db, s.table + "." + s.column);
  // A narrower table of an older installation or another owner: the sort
  // reads as before.
  if (!db::columnExists(ctx, db, s.table, s.column)) return;
  // A list request makes it: no wait for older writers, the settle writes
  // a base it could not write.
  handler::ensureKeptCount(ctx, db, joinedNameKeptCount(s), std::chrono::seconds(0));
  // Entries with the same column value lie by id in this index, which is the order one master's
  // rows are read in.
  const std::string index = "IX_" + s.table + "_" + s.column + "_id";
  db::ensureIndexOncePerDatabase(ctx, db, index, s.table,
                                 fmt::format("CREATE INDEX {} ON {} ({}, {})", db::quote_ident(index),
                                             db::quote_ident(s.table), db::quote_ident(s.column),
                                             db::quote_ident(s.id)));
}

// Meant for after joinedNameSortedIds has set due; it settles the same count that function read.
void settleJoinedNameLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                           const std::shared_ptr<db::Database>& db, const JoinedNameSort& s) {
  handler::settleKeptCountLater(ctx, tasks, db, joinedNameKeptCount(s));
}

namespace {

// The page from the names' groups, or nullopt.
std::optional<std::vector<int64_t>> groupedPageIds(const core::Context& ctx, db::Tx& tx, const JoinedNameSort& s,
                                                   const http::ListQuery& q, bool* due) {
  const handler::KeptCount k = joinedNameKeptCount(s);
  // Masters beyond what one statement ranks (an employee per user): their
  // counts are not read at all.
  if (handler::keptCountKeysExceed(ctx, db::Querier(tx), k, kMaxRankedMasters)) return std::nullopt;
  // Read through tx, like the rows later, so counts and rows come from one transaction.
  const auto counts = handler::keptCountsByIdTx(ctx, db::Querier(tx), k, due);
  if (!counts) return std::nullopt;
  const std::string column = "g." + db::quote_ident(s.column), id = "g." + db::quote_ident(s.id);
  // One master's rows, and the rows of no master, down the (column, id)
  // index; several masters' sorted, or walked down the id's index.
  const TieOrder ties{.one = column + ", " + id, .several = id + " + 0", .severalWalked = id, .none = column + ", " + id};
  auto groups = groupsByMasterName(ctx, tx, s.master, *counts, column, ties);
  if (!groups) return std::nullopt;
  // The sort puts no name first ascending, last descending.
  if (q.SortDir == "desc") std::reverse(groups->begin(), groups->end());
  // The rows without a master are included, as a group's share is measured against the whole list.
  int64_t all = 0;
  for (const auto& [key, rows] : *counts) all += rows;
  return idsOfPageGroups(ctx, tx,
                         fmt::format("SELECT FIRST ? SKIP ? {} FROM {} g WHERE g.{} IS DISTINCT FROM TRUE", id,
                                     db::quote_ident(s.table), db::quote_ident(s.deleted)),
                         q, *groups, all);
}

}  // namespace

// Both ways have to give the same order, or pages would shift when the kept count appears. A
// descending sort turns only the names round; ids within a name still ascend.
std::vector<int64_t> joinedNameSortedIds(const core::Context& ctx, db::Tx& tx, const JoinedNameSort& s,
                                         const http::ListQuery& q, bool* due) {
  const std::string column = "g." + db::quote_ident(s.column), id = "g." + db::quote_ident(s.id);
  const std::string live = fmt::format(" WHERE g.{} IS DISTINCT FROM TRUE", db::quote_ident(s.deleted));
  if (auto ids = groupedPageIds(ctx, tx, s, q, due)) return std::move(*ids);
  // Masters too many to rank, or no kept count yet: the rows sorted with
  // their one master's name only, ties by id.
  const NamedMaster& m = s.master;
  const std::string name = "m." + db::quote_ident(m.name);
  std::vector<int64_t> ids;
  // The conditions on the master stand in the ON clause, so a row whose master is deleted stays in
  // the list with a NULL name; in WHERE they would drop it. COALESCE then places such rows with
  // the empty names, as the groups do.
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST ? SKIP ? {0} FROM {1} g LEFT JOIN {2} m ON m.{3} = {4} AND m.{5} IS "
                                     "DISTINCT FROM TRUE{6}{7} ORDER BY {8} {9}, {0}",
                                     id, db::quote_ident(s.table), db::quote_ident(m.table), db::quote_ident(m.id),
                                     column, db::quote_ident(m.deleted), m.also, live,
                                     m.emptyIsNone ? "COALESCE(" + name + ", '')" : name,
                                     q.SortDir == "desc" ? "DESC" : "ASC"),
                         {q.PageSize, http::listSkip(q)});
       r.next();)
    ids.push_back(r.get_int64(0));
  return ids;
}

}  // namespace qorvan::org
