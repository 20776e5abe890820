#pragma once
// What the two trees of this folder (cost centres, account cards) share:
// the parent walk of the cycle test, and the list query with its sort keys,
// its parent filter and one page read after one count.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "http/lists/list_query.hpp"
#include "masters/tree_page.hpp"

namespace qorvan::ledger {

// Whether ownID is the candidate or one of the nodes above it, comparing the
// candidate and at most 63 of its ancestors (64 nodes); the walk also ends
// at a node without a live row or a parent above 0. parentSQL reads the
// parent of the live node with the id bound to it.
bool ancestorChainMeets(const core::Context& ctx, db::Tx& tx, std::string_view parentSQL, int64_t candidate,
                        int64_t ownID);

struct ListSortKey {
  const char* key;      // sortBy, lower-cased
  const char* orderBy;  // SQL
  const char* echo;     // reported sortBy
  // The column an index keeps with the id that orders as orderBy does while
  // no live row holds NULL in it (orderBy reads NULL as ''); nullptr: none.
  const char* column = nullptr;
};

// One list of a tree table; the SQL parts name the table by its alias.
struct TreeListSpec {
  std::string_view countFrom;  // FROM ... of the count query
  std::string select;          // SELECT ... FROM ... of the rows
  std::string_view liveWhere;  // the live-row condition
  std::string_view parentCol;  // the parent column
  std::string_view idOrder;    // the default order
  std::span<const ListSortKey> sortKeys;
  std::span<const std::string_view> searchCols;
  std::string_view badParent;  // code for a parentId that is not a parent
  // FROM ... of the page's ids (the table and what the sort keys read):
  // the ids come first, ties of a key by id the sort's way, then the rows of
  // those ids only. Empty: one query sorts the rows themselves.
  std::string_view pageFrom;
  // The live rows' count kept by parent: read for no search, no parent
  // filter or a parent's children; countDue tells a settle is due.
  const handler::KeptCount* kept = nullptr;
  bool* countDue = nullptr;
  // With kept: the sort by parent with no filter, from the parents ranked
  // by their name (the sort key whose echo is "mainParent").
  const org::ParentSortColumns* parentSort = nullptr;
  // With pageFrom: a search of two characters or more reads the matches
  // through this index of the search columns (textSearchFrom over table's
  // idColumn, then searchJoins), unless most rows match: then the page
  // walks the sort's index. A search alone that the index names exactly
  // takes its total from keptSearch when kept; searchToKeep tells a dense
  // one whose count is worth keeping, searchCountDue a fold.
  const db::TextSearchIndex* searchIndex = nullptr;
  std::string_view searchTable, searchIdColumn, searchJoins;
  std::string_view searchAlias = "a";  // the table's alias in pageFrom
  const handler::KeptSearchCount* keptSearch = nullptr;
  // The table's deleted column, its deleted rows indexed apart
  // (org::deletedRowsIndexDDL): such a search then counts from the index's
  // entries. Empty: it counts the matches' rows.
  std::string_view searchDeleted;
  bool* searchCountDue = nullptr;
  std::optional<std::string>* searchToKeep = nullptr;
};

// The page of rows the query asks for, each turned into a row by scan: the
// parentId filter when present ("", "root" in any case or "0" for roots, an
// integer of 1 or more for children, anything else badParent), the search
// containing in any search column, the sort key (q.SortBy gets its echo, or
// "id"). Answers the total count; throws "allTooLarge".
int64_t readTreeListPage(const core::Context& ctx, db::Tx& tx, const TreeListSpec& codeEntry, http::ListQuery& q,
                         const std::optional<std::string>& parentParam,
                         const std::function<nlohmann::ordered_json(const db::Row&)>& scan,
                         nlohmann::ordered_json& items);

// The columns of a tree table that a delete writes.
struct TreeTable {
  std::string_view table, idCol, parentCol, deletedCol, userCol, timeCol;
};
// Marks node id deleted with the writer and the time: "hasChildren" while a
// live node has it as parent, "notFound" when no live node has the id.
void softDeleteTreeNode(const core::Context& ctx, db::Tx& tx, const TreeTable& t, int64_t id, int64_t userID);

// COUNT(*) of sql with the id bound is above 0; false for an id no INTEGER
// column can hold, without a query.
bool countAboveZero(const core::Context& ctx, db::Tx& tx, std::string_view sql, int64_t id);

}  // namespace qorvan::ledger
