#pragma once
// The page of a flat master's list read as ids first: the table with
// <prefix>Id and <prefix>IsDeleted, listed by id or by one of its own
// columns down an index each way, its total kept. The page's rows are then
// read by id with their references joined, for the page's rows only.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/text_search.hpp"
#include "handler/background_tasks.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "masters/grouped_page.hpp"

namespace qorvan::org {

// A listed table and its plain sorts (SQL on alias g, as the sort keys
// write them), each with how it is written so that no index walks it: 't'
// a text, 'n' a number, 'b' a truth value.
struct ListedTable {
  std::string_view table, prefix;
  struct Sort {
    std::string_view orderBy;
    char kind;
  };
  std::span<const Sort> sorts;
  bool keyless = false;  // no primary key: the id gets an index each way
  // A search the index narrows counts and sorts only the rows it names (the
  // list's own conditions still decide): a list without one reads them all.
  const db::TextSearchIndex* searchIndex = nullptr;
  // A search most rows match, the only filter, keeps its total here
  // instead of counting every row.
  const handler::KeptSearchCount* keptSearch = nullptr;
  // The sorts by a joined master's name (orderBy as the sort key writes it,
  // column the table's own naming the master): with no filter read by the
  // names' groups (joinedNameSortedIds).
  struct Joined {
    std::string_view orderBy, column;
    NamedMaster master;
  };
  std::span<const Joined> joined = {};
  // A live row's further condition ({0} the row, as KeptCount writes it),
  // counted with the kept total; empty: not deleted is live.
  std::string_view live = {};
};
JoinedNameSort joinedNameSort(const ListedTable& t, const ListedTable::Joined& j);

// A listed table searched by CONTAINING over its own columns: a rare
// search through a text index over them, a dense one's total kept. Made
// once (static storage): the parts point to each other.
struct SearchedListed {
  SearchedListed(std::string_view table, std::string_view prefix, std::span<const ListedTable::Sort> sorts,
                 std::vector<std::string> columns, bool keyless = false,
                 std::span<const ListedTable::Joined> joined = {},
                 // ListedTable::live, over a column the kept search watches.
                 std::string_view live = {}, std::string_view liveColumn = {});
  SearchedListed(const SearchedListed&) = delete;
  SearchedListed& operator=(const SearchedListed&) = delete;
  db::TextSearchIndex index;
  handler::SearchTouches touches;
  handler::KeptSearchCount kept;
  ListedTable listed;
};

// Whether the table's text index serves the search now; a first filling
// starts in the background and the list meanwhile reads every row.
bool listedSearchServes(handler::Work& w, const ListedTable& t, std::string_view search);

// The table's live rows, kept.
handler::KeptCount listedKeptCount(const ListedTable& t);
// The kept count and an index each way for the id and each sort, and the
// kept search's triggers unless search is false (a table many schema steps
// make, whose list ensures them: ensureListedSearch). DDL, once per
// database; the table must exist.
void ensureListedIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const ListedTable& t,
                         bool search = true);
void ensureListedSearch(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const ListedTable& t);
void settleListedLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                       const std::shared_ptr<db::Database>& db, const ListedTable& t);

struct ListedPage {
  int64_t TotalCount = 0;
  std::vector<int64_t> Ids;  // in the page's order
  bool CountDue = false;     // settleListedLater
  // settleListedSearchLater: the kept search wants a fold, or a search
  // counted is worth keeping.
  bool SearchCountDue = false;
  std::optional<std::string> SearchToKeep;
};
void settleListedSearchLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                             const std::shared_ptr<db::Database>& db, const ListedTable& t, const ListedPage& page);
// The total of the live rows matching where (" WHERE <live>..." on alias g;
// kept when filtered is false), with q.All applied, and the page's ids in
// orderBy: down its index unless few rows match. A sort that is not the id
// or one of the table's sorts reads from the FROM clause of columns (the
// select list and FROM clause of the rows, written "FROM <table> g ...").
// Run it in a snapshot, for the kept count. A non-empty indexedSearch (the
// table's searchIndex is filled and narrows it) reads the matches of where
// from the rows the index names. searchOnly: q's search is where's only
// filter, its total kept where the table keeps such searches.
ListedPage listedPageIds(const core::Context& ctx, db::Tx& tx, const ListedTable& t, http::ListQuery& q,
                         std::string_view columns, const std::string& where, const std::vector<db::Value>& params,
                         bool filtered, std::string_view orderBy, std::string_view indexedSearch = {},
                         bool searchOnly = false);

// The live rows matching a search whose index key names exactly the rows
// containing it (db::textSearchKeyIsExact), counted from the index's
// entries: its owners less those among them that are not counted, the rows
// of each condition of notCounted (on alias g of table, each read down an
// index that holds few rows: deletedRowsOf) that match contains (on g, its
// parameters containsParams). No matching row is read. nullopt: the index
// names limit texts or more (narrows tells: a plain read counts sooner), or
// a condition holds more rows than the index names.
std::optional<int64_t> indexOwnersCount(const core::Context& ctx, db::Tx& tx, const db::TextSearchIndex& x,
                                        std::string_view search, std::string_view table,
                                        std::span<const std::string> notCounted, std::string_view contains,
                                        const std::vector<db::Value>& containsParams, int64_t limit,
                                        std::optional<bool>* narrows = nullptr);
// The index of a table's deleted rows alone ("IX_<table>_gone", DDL) and
// the condition on alias g that reads down it.
std::string deletedRowsIndexDDL(std::string_view table, std::string_view deletedColumn);
std::string deletedRowsOf(std::string_view deletedColumn);

// "SELECT <columns> WHERE g.<prefix>Id IN ({ids})": the page's rows by id
// (appendRowsInIdOrder).
std::string listedRowsSQL(const ListedTable& t, std::string_view columns);

}  // namespace qorvan::org
