#pragma once
// What the masters of this folder share: the live-name test of their writes,
// the reading of reply columns (null ids, texts and numbers) and the
// conditional joins to tables another subsystem owns.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "masters/listed_page.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::banking {

using ojson = nlohmann::ordered_json;

// A figure the business cannot have (a commission or fee below zero, a
// minimum above the maximum).
inline constexpr std::string_view ErrInvalidValue = "invalidValue";

// Whether a live row of the table other than ownID (0: none) has the name,
// both lower-cased by the database. Columns follow <table>Id, <table>IsDeleted.
bool liveNameExists(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view nameColumn,
                    std::string_view name, int64_t ownID);

// A text column, null read as "".
std::string textOf(const db::Row& r, std::string_view column);
// A DECIMAL(18,6) column as a reply number, null read as 0.
double numberOf(const db::Row& r, std::string_view column);
// A JSON number of a body as the stored fixed-point value, 0 when absent.
core::Decimal decimalOr0(const std::optional<core::Decimal>& v);
// An optional id of a body as stored: the id when above 0, else null.
std::optional<int64_t> positiveOrNull(const std::optional<int64_t>& v);

// A LEFT JOIN to the live rows of a joined table, or nothing when the table
// does not exist; select lists then read NULL for its columns.
struct Join {
  bool present = false;
  // select: "<alias>.\"col\" AS \"key\"" when present, else a NULL of the type.
  std::string column(std::string_view alias, std::string_view col, std::string_view as,
                     std::string_view nullType = "VARCHAR(1)") const;
};
// " LEFT JOIN <table> <alias> ON <alias>.<table>Id = <on> AND <alias> live"
// when the join is present, else "".
std::string leftJoinLive(const Join& j, std::string_view table, std::string_view alias, std::string_view on,
                         std::string_view andWhere = {});

// The data columns of a write, by name, in table order.
using Columns = std::vector<std::pair<std::string, db::Value>>;
// INSERT of the columns with the audit ones named <prefix>UserId (the user,
// null unless above 0), <prefix>IsDeleted (FALSE) and <prefix>DateTime
// (now); answers the new <prefix>Id.
int64_t insertAuditedRow(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view prefix,
                         Columns cols, int64_t userID);
// UPDATE of the columns, the user and the time on the live row with the id;
// answers the count of rows changed. With an owner column, only a row of
// that owner changes.
int64_t updateLiveAuditedRow(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view prefix,
                             Columns cols, int64_t userID, int64_t id, std::string_view ownerColumn = {},
                             int64_t ownerID = 0);

using org::ListedTable;
using org::ensureListedIndexes;
using org::settleListedLater;

// One page of a list: the rows in their reply form, the count of every
// match, and the query with its sort key and paging as applied.
struct ListPage {
  ojson Items = ojson::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;
  bool CountDue = false;  // settleListedLater
  // settleListedSearchLater
  bool SearchCountDue = false;
  std::optional<std::string> SearchToKeep;
};
// The total of the live rows of the table (alias g) matching where (kept
// when filtered is false), applies `all` ("allTooLarge" over 10000), reads
// the page's ids in orderBy (down its index unless few rows match), then
// their rows: columns is the select list and FROM clause, its FROM written
// "FROM <table> g", and scan turns a row to its reply form. Run it in a
// snapshot, for the kept count. bySearchIndex: the table's text index is
// filled and narrows the query's search. searchOnly: the search is where's
// only filter.
void fillListPage(const core::Context& ctx, db::Tx& tx, ListPage& page, const ListedTable& t, std::string_view columns,
                  const std::string& where, const std::vector<db::Value>& params, bool filtered,
                  std::string_view orderBy, ojson (*scan)(const db::Row&), bool bySearchIndex = false,
                  bool searchOnly = false);

}  // namespace qorvan::banking
