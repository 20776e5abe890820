#pragma once
// The page of a tree master's list (warehouses, branches) read as ids first:
// the table T with T+"Id", T+"ParentId", T+"Txt", T+"Code" and T+"IsDeleted",
// listed by id, name, code or its parent's name. The caller then reads the
// page's rows with their references by id, so a page joins them for its own
// rows only.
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
#include "db/text_search.hpp"
#include "handler/background_tasks.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::org {

// The live rows, and the live rows per parent (the parent sort's).
handler::KeptCount treeListKeptCount(std::string_view table);
handler::KeptCount treeParentKeptCount(std::string_view table);

// The log of the writes that may change a master's search matches: the
// masters are written seldom, so they share one.
inline constexpr std::string_view kMasterSearchTouches = "masterSearchTouch";
// Whether the table holds enough rows for a text index over its search to
// pay: fewer are read whole about as soon.
bool holdsManyRows(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table);

// Whether a page walk to upTo, reading about upTo * rows / matches rows,
// reads fewer than the text index names (the matches).
bool walkBeatsIndex(int64_t upTo, int64_t matches, std::optional<int64_t> rows);

// Checks in the background a text index a list found not ready (the schema
// changed since this process last checked it): one that stands needs no
// DDL; one not made yet waits for the next start.
void resumeSearchIndexLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                            const std::shared_ptr<db::Database>& db, const db::TextSearchIndex& index);

// The list's search: T+"Code", T+"Txt" and T+"Txt2" CONTAINING the text,
// the text index over them and the kept counts of searches most rows match.
struct TreeSearch {
  std::vector<std::string> columns;
  db::TextSearchIndex index;
  handler::SearchTouches touches;
  handler::KeptSearchCount kept;
};
const TreeSearch& treeSearch(std::string_view table);

// The kept count and the indexes each sort reads down, each way. DDL, once
// per database; the table must exist.
void ensureTreeListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table);
// The search's text index and touches where the table holds many rows (or
// has them already): made before writers, so only at the start (the
// warm-up). A smaller table is searched by reading it. DDL; the table must
// exist.
void warmTreeSearch(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table);
void settleTreeListLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                         const std::shared_ptr<db::Database>& db, std::string_view table);

// A tree table's columns (full names) for its rows sorted by their
// parent's name: COALESCE of the live parent's name and '', ties by id.
struct ParentSortColumns {
  std::string table, id, parent, txt, deleted;
  handler::KeptCount perParent;  // the live rows per parent
  bool tiesFollowSort = false;   // ties by id the sort's way; else ascending
};

// The page's ids with no filter, from the live named parents ranked by their
// name as the sort compares it and their children's kept counts: the page
// reads only the texts it falls in, each down the (parent, id) index. The
// rows under no live named parent sort as the empty text. nullopt (parents
// too many to rank, no kept count yet): the caller sorts.
std::optional<std::vector<int64_t>> parentSortedIds(const core::Context& ctx, db::Tx& tx, const ParentSortColumns& t,
                                                    const http::ListQuery& q, bool* due);

struct TreeListPage {
  int64_t TotalCount = 0;
  std::vector<int64_t> Ids;  // in the page's order
  bool CountDue = false;     // settleTreeListLater
  // settleTreeSearchLater: a search count to keep, or a fold due.
  std::optional<std::string> SearchToKeep;
  bool SearchCountDue = false;
  bool SearchIndexDue = false;  // resumeSearchIndexLater
};
void settleTreeSearchLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                           const std::shared_ptr<db::Database>& db, std::string_view table,
                           const std::optional<std::string>& toKeep, bool due, bool indexDue);

// The total and the page's ids of the live rows (alias g) passing filter
// (" AND ..." with its parameters) and q.Search (treeSearch's columns),
// q.SortBy already one of "id", "txt", "code" or "parent"; applies q.All to
// the total. With no filter the total is kept and the page read down the
// sort's index, the parent sort from the parents ranked by name (their
// children in id order), or where parents are many read down the name's
// index; a filter counts and sorts its matches unless most
// rows match. A search alone most rows match reads its kept total; the
// matches of one few rows match come from the text index. countsFromIndex
// (a table with the index of its deleted rows, deletedRowsIndexDDL): such
// a search whose key is not kept yet answers this process's count while
// the search log's mark holds, else counts the index's owners less the
// deleted rows among them, without reading the matching rows.
TreeListPage treeListPage(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                          std::string_view table, http::ListQuery& q, std::string_view filter,
                          const std::vector<db::Value>& params, bool countsFromIndex = false);

// The rows sql reads for ids (it holds "IN ({ids})"), scanned and added to
// out in the order of ids; a scanned row's id is its "id".
void appendRowsInIdOrder(const core::Context& ctx, db::Tx& tx, const std::string& sql, const std::vector<int64_t>& ids,
                         const std::function<nlohmann::ordered_json(const db::Row&)>& scan, nlohmann::ordered_json& out);
void appendRowsInIdOrder(const core::Context& ctx, db::Tx& tx, const std::string& sql, const std::vector<int64_t>& ids,
                         const std::function<nlohmann::json(const db::Row&)>& scan, nlohmann::json& out);

}  // namespace qorvan::org
