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
#include "handler/background_tasks.hpp"
#include "handler/kept_counts.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::org {

// The live rows, and the live rows per parent (the parent sort's).
handler::KeptCount treeListKeptCount(std::string_view table);
handler::KeptCount treeParentKeptCount(std::string_view table);

// The kept count and the indexes each sort reads down, each way. DDL, once
// per database; the table must exist.
void ensureTreeListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table);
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
};

// The total and the page's ids of the live rows (alias g) passing filter
// (" AND ..." with its parameters), q.SortBy already one of "id", "txt",
// "code" or "parent"; applies q.All to the total. With no filter the total
// is kept and the page read down the sort's index, the parent sort from the
// parents ranked by name (their children in id order); a filter counts and
// sorts its matches unless most rows match.
TreeListPage treeListPage(const core::Context& ctx, db::Tx& tx, std::string_view table, http::ListQuery& q,
                          std::string_view filter, const std::vector<db::Value>& params);

// The rows sql reads for ids (it holds "IN ({ids})"), scanned and added to
// out in the order of ids; a scanned row's id is its "id".
void appendRowsInIdOrder(const core::Context& ctx, db::Tx& tx, const std::string& sql, const std::vector<int64_t>& ids,
                         const std::function<nlohmann::ordered_json(const db::Row&)>& scan, nlohmann::ordered_json& out);

}  // namespace qorvan::org
