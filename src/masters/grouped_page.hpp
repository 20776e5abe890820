#pragma once
// A list page sorted by a key whose rows a kept count groups (a status, a
// master's name): the groups in the sort's order, each group's rows read
// from the page's first row in it, so that only the page's rows are read.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/value.hpp"
#include "handler/background_tasks.hpp"
#include "handler/kept_counts.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::org {

// A run of the page, rows of one key: the rows that precede the run's
// first in the query's order are skipped within it.
struct PageGroup {
  std::string condition;  // " AND ..."
  std::vector<db::Value> params;
  std::string order;   // ORDER BY of the group's rows; empty: as their records lie
  std::string walked;  // the same down the id's index, for a group of most rows, or empty
  int64_t rows = 0;
};

// The page's ids from groups in the sort's order, each read from its first
// row of the page on, as many as the page still takes. select is
// "SELECT FIRST ? SKIP ? <id> FROM ... WHERE ..." before a group's
// condition; allRows the rows of all groups.
// marked, when given, may read a group's rows skip.. skip+take itself (from
// page marks; by: the group's ORDER BY), or tell none.
using MarkedGroupRows = std::function<std::optional<std::vector<int64_t>>(const PageGroup& g, const std::string& by,
                                                                          int64_t skip, int64_t take)>;
std::vector<int64_t> idsOfPageGroups(const core::Context& ctx, db::Tx& tx, std::string_view select,
                                     const http::ListQuery& q, const std::vector<PageGroup>& groups, int64_t allRows,
                                     const MarkedGroupRows& marked = {});

// A master whose live rows' names rank a list's rows.
struct NamedMaster {
  std::string table, id, name, deleted;  // column names
  // The list sorts COALESCE(name, ''): a master named '' ranks as no name.
  bool emptyIsNone = false;
  std::string also;  // more conditions of a live master on alias m (" AND ..."), or empty
};

// How the rows of one name are ordered: those of one master (the list's
// master column equal to it), those of several masters or none.
struct TieOrder {
  std::string one, several;
  std::string severalWalked;  // the same down the id's index, or empty
  std::string none;           // the rows of no id alone, or empty: as several
};

// The groups of the rows counted per master id (counts, no id under
// nullopt), ranked by the name of the id's live row in ascending order; no
// id, or no live named row, ranks as no name, first, as the sort puts NULL.
// column is the list's master column (with its alias). nullopt for more
// masters than one statement ranks.
std::optional<std::vector<PageGroup>> groupsByMasterName(const core::Context& ctx, db::Tx& tx, const NamedMaster& m,
                                                         const std::map<std::optional<int64_t>, int64_t>& counts,
                                                         const std::string& column, const TieOrder& ties);

// A list's live rows (alias g) sorted by the name of the live master row
// their column names, by that name alone (a LEFT JOIN of the live master):
// the names' groups from a kept count of the rows per master, skipped whole
// for the offset, each read down the (column, id) index. Ties go by id
// ascending, either way.
struct JoinedNameSort {
  std::string table, id, column, deleted;  // the list's table and columns
  NamedMaster master;
  // The rows per master kept already (idKey the column), or null: a count
  // of its own.
  const handler::KeptCount* kept = nullptr;
};
handler::KeptCount joinedNameKeptCount(const JoinedNameSort& s);
// The kept count and the (column, id) index. DDL, once per database; the
// table must exist.
void ensureJoinedNameSort(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const JoinedNameSort& s);
void settleJoinedNameLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                           const std::shared_ptr<db::Database>& db, const JoinedNameSort& s);
// The page's ids of all live rows in that order, q.All applied. With no
// kept count yet, or masters too many to rank, the rows are sorted with
// their one master's name alone. due: settleJoinedNameLater.
std::vector<int64_t> joinedNameSortedIds(const core::Context& ctx, db::Tx& tx, const JoinedNameSort& s,
                                         const http::ListQuery& q, bool* due);

}  // namespace qorvan::org
