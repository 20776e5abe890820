#pragma once
// What the soft-deleted master records of organisation share: the message
// codes they answer, the user column of a write, the soft delete, and the
// sort keys of their lists. Tables follow one naming: <table>Id,
// <table>IsDeleted, <table>UserId, <table>DateTime.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrNameRequired = "nameRequired";
inline constexpr std::string_view ErrNameExists = "nameExists";
inline constexpr std::string_view ErrNotFound = "notFound";

// Throws the coded error (its status is in the status table).
[[noreturn]] void fail(std::string_view code);
// Throws the 400 refusal whose reply carries exactly this message.
[[noreturn]] void refuse(std::string_view message);

// Whether an id fits the INTEGER key columns; an id that does not matches
// no row, so callers answer "not found" without a query.
constexpr bool fitsIntegerKey(int64_t id) { return id >= INT32_MIN && id <= INT32_MAX; }

// The user column's value: NULL unless the id is above 0.
db::Value userOrNull(int64_t userID);

// A date of the master-date rule as stored (local civil time, or null), and
// a stored one as its reply text.
db::Value accountDateValue(const std::optional<core::Time>& t);
std::string accountDateText(const db::Row& r, std::string_view column);

// A reference to a live row of a table following the naming above: nothing
// for no id or one not above 0, without a query; the id when a live row has
// it; otherwise (also while the table does not exist) the coded error.
// andWhere, written in code, adds a condition on the row.
std::optional<int64_t> validateLiveReference(const core::Context& ctx, db::Tx& tx, std::string_view table,
                                             std::optional<int64_t> id, std::string_view code,
                                             std::string_view andWhere = {});
// The building a document or master names, by that rule: "invalidBuilding".
std::optional<int64_t> validateBuildingReference(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
// The department a document or master names, by that rule:
// "invalidDepartment".
std::optional<int64_t> validateDepartmentReference(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// Marks the live row deleted with the user and the time; "notFound" when no
// live row has the id.
// With an owner column, only a row of that owner (another owner's row is
// "notFound" too).
void softDeleteLiveRow(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t userID, int64_t id,
                       std::string_view ownerColumn = {}, int64_t ownerID = 0);

struct SortKey {
  std::string_view key;      // the lower-cased sortBy
  std::string_view echo;     // as the reply names it
  std::string_view orderBy;  // SQL
};
// The ORDER BY expression of the query's sortBy (any letter case) and the
// key written back into q.SortBy; anything else sorts by idOrder, echoed "id".
std::string_view applySortKey(http::ListQuery& q, std::span<const SortKey> keys, std::string_view idOrder);
// A table whose names a master's reply rows show (following the naming
// above): a live row by its id, joined only while the table exists.
struct NameJoin {
  std::string_view alias, table;
  std::string_view on;     // the master's column, of alias g
  std::string_view extra;  // more conditions on the joined row, " AND ..."
};
std::string liveNameJoin(const NameJoin& j);
// The select item of a joined value named key: the column while its table
// is joined, else a NULL of its kind (a name, or a number).
std::string joinedValueColumn(bool joined, std::string_view alias, std::string_view column, std::string_view key,
                              bool number);

// SELECT FIRST/SKIP of the page: columns is the select list and FROM
// clause (without SELECT), then the conditions and the order. The page's size
// and skip are its first two parameters (listPageParams), so that every page
// of a list shares one prepared statement.
std::string listPageSQL(const http::ListQuery& q, std::string_view columns, std::string_view where,
                        std::string_view orderBy);
// The page's size and skip followed by the statement's other parameters.
std::vector<db::Value> listPageParams(const http::ListQuery& q, const std::vector<db::Value>& params);

}  // namespace qorvan::org

namespace qorvan::org {

// The parent to store in a tree table following the naming above with a
// <table>ParentId column: nothing for an absent parent or one not above 0;
// "invalidParent" for a parent that is not live, is the node itself or
// (within 64 nodes up) one of its descendants. ownID 0 on create.
std::optional<int64_t> normalizeTreeParent(const core::Context& ctx, db::Tx& tx, std::string_view table,
                                           std::optional<int64_t> parentID, int64_t ownID);
// The walk up from parent (at most 64 nodes) by upSQL, which reads a live
// node's parent id by its id: meeting ownID is "invalidParent".
void rejectDescendantParent(const core::Context& ctx, db::Tx& tx, const std::string& upSQL, int64_t parent,
                            int64_t ownID);
// The list's parentId, when the query has one: "", "root" (any case) or "0"
// add the top level to where, an id of 1 or more its children; anything else
// is refused with 400 "invalidParent". column is the parent column in SQL.
void appendTreeParentFilter(std::string& where, std::vector<db::Value>& params, std::string_view column,
                            const std::optional<std::string>& parentFilter);
// A non-empty search: one of the columns of alias g CONTAINING it (cut to
// the columns' 222 bytes).
void appendSearchFilter(std::string& where, std::vector<db::Value>& params, std::span<const std::string_view> columns,
                        std::string_view search);
// Live rows of the tree whose parent is id.
int64_t countLiveChildren(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id);

}  // namespace qorvan::org
