#pragma once
// Typed trees: named nodes under parents, several trees in one table told
// apart by a type number (party groups), or one tree per table (addresses,
// department types). Columns are the table name followed by Id, Txt,
// ParentId, IsDeleted, UserId, DateTime and Type.
//
// Rules hold within one table and type: a parent is a live node of the tree
// other than the node and its descendants; names are unique among live
// nodes, letter case ignored; a node with live children stays.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handler/background_tasks.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/live_unique.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::org {

struct TypedTreeConfig {
  std::string Table;
  int Type = 0;

  std::string idCol() const { return Table + "Id"; }
  std::string txtCol() const { return Table + "Txt"; }
  std::string parentCol() const { return Table + "ParentId"; }
  std::string delCol() const { return Table + "IsDeleted"; }
  std::string userCol() const { return Table + "UserId"; }
  std::string dtCol() const { return Table + "DateTime"; }
  std::string typeCol() const { return Table + "Type"; }
};

struct TypedTreeSlug {
  std::string_view slug;
  TypedTreeConfig config;
};
// The six trees served by the generic routes.
const std::vector<TypedTreeSlug>& typedTrees();

// Walks up a tree never further than this many nodes.
inline constexpr int kTypedTreeMaxDepth = 64;
inline constexpr std::string_view ErrInvalidParent = "invalidParent";
inline constexpr std::string_view ErrHasChildren = "hasChildren";

void ensureTypedTreeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           const TypedTreeConfig& cfg);

struct TypedTreeWriteRequest {
  std::string Txt;
  std::optional<int64_t> ParentID;
  static std::optional<TypedTreeWriteRequest> fromJSON(const nlohmann::json& body);
};

struct TypedTreeRow {
  int64_t ID = 0;
  std::string Txt;
  std::optional<int64_t> ParentID;
  std::string ParentTxt;
  std::string PathTxt;  // left out of the JSON when empty
  bool HasChildren = false;
};
void to_json(nlohmann::json& j, const TypedTreeRow& r);

// The parent to store: nothing for a root; "invalidParent" for a parent that
// is not a live node of the tree, the node itself or (within 64 nodes up)
// one of its descendants. ownID 0 on create.
std::optional<int64_t> normalizeTypedTreeParent(const core::Context& ctx, db::Tx& tx, const TypedTreeConfig& cfg,
                                                std::optional<int64_t> parentID, int64_t ownID);
handler::LiveUnique typedTreeNameRule(const TypedTreeConfig& cfg);
bool typedTreeNameExists(const core::Context& ctx, db::Tx& tx, const TypedTreeConfig& cfg, std::string_view name,
                         int64_t excludeID);
// By id alone (deleted nodes and nodes of other types too), without its path.
std::optional<TypedTreeRow> loadTypedTreeRow(const core::Context& ctx, db::Tx& tx, const TypedTreeConfig& cfg,
                                             int64_t id);
// The names from the topmost node reached (at most 64 up) down to the node,
// joined by " - ".
std::string buildTypedTreePathTxt(const core::Context& ctx, db::Tx& tx, const TypedTreeConfig& cfg, int64_t id);

// The live nodes per type, kept (made by ensureTypedTreeSchema).
handler::KeptCount typedTreeKeptCount(const TypedTreeConfig& cfg);
void settleTypedTreeListLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                              const std::shared_ptr<db::Database>& db, const TypedTreeConfig& cfg);

struct TypedTreeListPage {
  std::vector<TypedTreeRow> Items;
  int64_t TotalCount = 0;
  http::ListQuery Query;
  bool CountDue = false;  // settleTypedTreeListLater
  // settleTypedTreeSearchLater: the kept search wants a fold, or a search
  // counted is worth keeping.
  bool SearchCountDue = false;
  std::optional<std::string> SearchToKeep;
};

// The text index over a tree table's names and the kept counts, per type,
// of the searches most of a type's nodes match.
struct TypedTreeSearch {
  db::TextSearchIndex index;
  handler::SearchTouches touches;
  handler::KeptSearchCount kept;
};
const TypedTreeSearch& typedTreeSearch(const TypedTreeConfig& cfg);
// Its index and the touches' triggers: DDL before writers (the start, or a
// list's first request); the table must exist.
void ensureTypedTreeSearch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           const TypedTreeConfig& cfg);
void ensureTypedTreeSearchTouches(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const TypedTreeConfig& cfg);
void settleTypedTreeSearchLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                const std::shared_ptr<db::Database>& db, const TypedTreeConfig& cfg,
                                const TypedTreeListPage& page);
// Run it in a snapshot, for the kept count.
// parentFilter: the query's parentId when it has one: empty, "root" or "0"
// lists the roots, an id its children, anything else is "invalidParent".
// bySearchIndex: typedTreeSearch's index is filled (the same rows).
TypedTreeListPage listTypedTreeRows(const core::Context& ctx, db::Tx& tx, const TypedTreeConfig& cfg,
                                    const http::ListQuery& query, const std::optional<std::string>& parentFilter,
                                    bool bySearchIndex = false);

// The writes answer the row with its path.
TypedTreeRow getTypedTree(const core::Context& ctx, db::Tx& tx, const TypedTreeConfig& cfg, int64_t id);
TypedTreeRow createTypedTree(const core::Context& ctx, db::Tx& tx, const TypedTreeConfig& cfg, int64_t userID,
                             const TypedTreeWriteRequest& req);
TypedTreeRow updateTypedTree(const core::Context& ctx, db::Tx& tx, const TypedTreeConfig& cfg, int64_t userID,
                             int64_t id, const TypedTreeWriteRequest& req);
void deleteTypedTree(const core::Context& ctx, db::Tx& tx, const TypedTreeConfig& cfg, int64_t userID, int64_t id);

}  // namespace qorvan::org
