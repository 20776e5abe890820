#pragma once
// The page of a stock document list read as ids first: the total from the
// kept counts where the filter allows, the page's ids down the index of
// the sort's order, so that the rows of the page alone are read with their
// warehouses' names and line counts.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "db/text_search.hpp"
#include "db/value.hpp"
#include "handler/background_tasks.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/page_marks.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"

namespace qorvan::handler {
class Work;
}

namespace qorvan::stock {

// A document header table (alias h) and its warehouse columns: one, or
// the transfer's source and destination.
struct StockListTable {
  std::string_view table;
  std::vector<std::string> warehouses;  // column names, the first kept with the status
  std::string kind;                     // the issue and receipt kind column, or empty
};

// The table of a document list: "stockAdjustment", "stockIssueReceipt",
// "stockTake" or "stockTransfer".
const StockListTable& stockListTableOf(std::string_view header);
// ensureStockListIndexes of each document list whose table exists; at start.
void ensureStockDocumentListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The text index of a list's own searched texts (the number, the kind);
// each list's whose table exists, filled at start: a first filling under
// running writers could wait on their rows. DDL.
const db::TextSearchIndex& stockListSearchIndex(const StockListTable& t);
void ensureStockDocumentSearchIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The live rows per status and first warehouse; per later warehouse.
std::vector<handler::KeptCount> stockListKeptCounts(const StockListTable& t);

// The live rows per pair of warehouses, where the list has two (the first
// its id key, the second's id its text key); nullopt for one.
std::optional<handler::KeptCount> stockListPairsCount(const StockListTable& t);

// The live rows per later warehouse and status, where the list has two
// (the first's are stockListKeptCounts' own); empty for one.
std::vector<handler::KeptCount> stockListLaterByStatus(const StockListTable& t);

// The live rows per pair of warehouses and status, where the list has two
// (the first its id key; the second's id, "|", and "=" and the status when
// there is one, its text key); nullopt for one.
std::optional<handler::KeptCount> stockListPairsByStatus(const StockListTable& t);

// The kept count of a search over the whole list, or (warehouse: the index
// of its column in StockListTable::warehouses) within each warehouse of a
// column: the number, the kind and the live warehouses' names, as the
// list's search reads them.
const handler::KeptSearchCount& stockListSearchCount(const StockListTable& t,
                                                     std::optional<size_t> warehouse = std::nullopt);
// The same within each status the lists write (a group is its place in
// stockListKnownStatuses, from 1).
const handler::KeptSearchCount& stockListSearchCountByStatus(const StockListTable& t);
const std::vector<std::string>& stockListKnownStatuses();

// A count of the changes that move the list's orders by id, date and
// number and its filters (page marks).
const handler::KeptCount& stockListOrderChanges(const StockListTable& t);

// A count of the changes of the warehouses' names and their deletes: they
// move which documents a search matches (page marks of a search).
const handler::KeptCount& stockListWarehouseChanges();

// The kept counts and the indexes the sorts read down, each way. DDL, once
// per database; the tables must exist.
void ensureStockListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const StockListTable& t);
void settleStockListLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                          const std::shared_ptr<db::Database>& db, const StockListTable& t);

// What a request narrows the list to.
struct StockListFilter {
  std::string from;   // joins the conditions read (the search's warehouses), after "FROM <table> h"
  std::string where;  // " AND ..." on h and the joins
  std::vector<db::Value> params;
  // Set when where holds exactly these conditions (a status, one warehouse
  // column equal to an id) and no others: the total is kept.
  bool keyed = true;
  bool othersKeyed = true;  // as keyed, the search aside
  bool searched = false;    // where holds the search
  std::string search;       // its text
  // Where the search's part of where and params ends: the other filters'
  // conditions follow it.
  size_t searchEnd = 0, searchParams = 0;
  // The conditions after the search's are the status alone, or none.
  bool statusOnlyAfterSearch = true;
  std::optional<std::string> status;
  std::optional<std::pair<size_t, int64_t>> warehouse;  // index into StockListTable::warehouses, id
};

// The sorts of the lists (a warehouse sort names the index of its warehouse
// column).
enum class StockListSort { Id, Number, Date, Status, Warehouse };
struct StockListOrder {
  StockListSort sort = StockListSort::Id;
  size_t warehouse = 0;
  bool descending = false;
};
// Which of the table's sorts the query asks for: the list's own names, any
// letter case; anything else, or a warehouse the table has not, is the id.
StockListOrder stockListOrderOf(const http::ListQuery& q, size_t warehouses);

struct StockListPage {
  int64_t total = 0;
  std::vector<int64_t> ids;    // in the page's order
  bool due = false;            // settleStockListLater
  bool tooLarge = false;       // q.All over kListMaxRows rows
  handler::RunMarksAsk marks;  // runMarksAskedLater
  // The search's kept counts: a fold due; a key to make, of the whole list
  // and of these groups of searchGroups (warehouses of a column, statuses).
  bool searchDue = false;
  std::optional<std::string> searchToKeep;
  const handler::KeptSearchCount* searchGroups = nullptr;
  std::vector<int64_t> searchGroupsToKeep;
};

// The total and the page's ids of the live documents the filter passes, in
// the order of ORDER BY <key> <dir>, id DESC (a warehouse by its live row's
// name). With q.All over kListMaxRows rows only the total is read. A search
// reads through the list's text index once it is filled (searchIndexReady),
// with the documents of the warehouses whose name matches.
StockListPage stockListPage(const core::Context& ctx, db::Tx& tx, const StockListTable& t, http::ListQuery q,
                            const StockListFilter& f, bool searchIndexReady = false);

// The list's filters of a request: the search (the number, the warehouses'
// names through joins as aliases w1, w2..., and the extra texts given on h),
// status, a warehouse id per parameter of warehouseParams (in the order of
// the table's warehouses), the kind on kindColumn when given, and the dates.
void applyStockListFilters(const http::Request& r, const http::ListQuery& q, const StockListTable& t,
                           const std::vector<std::string_view>& warehouseParams, std::string_view kindColumn,
                           StockListFilter& f);

// The whole list route after its ensures: the page in one snapshot, its
// rows read by rowsSQL (holding "IN ({ids})"; its rows scanned by row, whose
// "id" is the document's), the reply the report pager wrote for the whole
// list.
void replyStockList(handler::Work& w, const StockListTable& t, const http::ListQuery& q, const StockListFilter& f,
                    const std::string& rowsSQL, const std::function<nlohmann::ordered_json(const db::Row&)>& row);

}  // namespace qorvan::stock
