/*
 * Builds the SQL and converts the values that the banking tables share: name checks, optional
 * joins, audited inserts and updates, and list pages. Table and column names are quoted into the
 * text, while values are bound as parameters in the order of their question marks. The write
 * helpers take a column prefix, from which they form the key, deleted, user and time columns.
 */
#include "banking/records.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/names.hpp"
#include "masters/tree_page.hpp"
#include "masters/records.hpp"

namespace qorvan::banking {

bool liveNameExists(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view nameColumn,
                    std::string_view name, int64_t ownID) {
  using db::quote_ident;
  // The key and deleted columns are formed from the table name, so this suits only tables whose
  // columns start with it. "paymentMethod" does not, as its columns start with "payMethod", and
  // therefore has its own check.
  const std::string t(table);
  auto row = tx.query_row(ctx,
                          fmt::format("SELECT COUNT(*) FROM {} WHERE LOWER({}) = LOWER(CAST(? AS VARCHAR(8191))) "
                                      "AND {} IS DISTINCT FROM TRUE AND {} <> ?",
                                      quote_ident(t), quote_ident(std::string(nameColumn)),
                                      quote_ident(t + "IsDeleted"), quote_ident(t + "Id")),
                          {name, ownID});
  return row && row->get_int64(0) > 0;
}

std::string textOf(const db::Row& r, std::string_view column) { return r.opt_string(column).value_or(""); }

// Null reads as 0. The double is for replies; values to be stored stay core::Decimal.
double numberOf(const db::Row& r, std::string_view column) {
  return r.opt_decimal(column).value_or(core::Decimal()).to_double();
}

core::Decimal decimalOr0(const std::optional<core::Decimal>& v) { return v.value_or(core::Decimal()); }

std::optional<int64_t> positiveOrNull(const std::optional<int64_t>& v) {
  if (v && *v > 0) return v;
  return std::nullopt;
}

std::string Join::column(std::string_view alias, std::string_view col, std::string_view as,
                         std::string_view nullType) const {
  const std::string name = db::quote_ident(std::string(as));
  // An absent table still gives a column of the expected name and type, for example CAST(NULL AS
  // DECIMAL(18,6)) AS "currencyValue", so the row reader finds it either way.
  if (!present) return fmt::format("CAST(NULL AS {}) AS {}", nullType, name);
  return fmt::format("{}.{} AS {}", alias, db::quote_ident(std::string(col)), name);
}

std::string leftJoinLive(const Join& j, std::string_view table, std::string_view alias, std::string_view on,
                         std::string_view andWhere) {
  if (!j.present) return "";
  const std::string t(table);
  // The deleted test belongs in ON: a deleted partner then gives nulls, whereas in WHERE it would
  // drop the main row too. The on argument is the expression compared with the partner's key.
  return fmt::format(" LEFT JOIN {0} {1} ON {1}.{2} = {3} AND {1}.{4} IS DISTINCT FROM TRUE{5}{6}", db::quote_ident(t),
                     alias, db::quote_ident(t + "Id"), on, db::quote_ident(t + "IsDeleted"),
                     andWhere.empty() ? "" : " AND ", andWhere);
}

namespace {
// Moves the values out, leaving cols with only its names useful. The extra argument reserves room
// for the parameters the caller appends.
std::vector<db::Value> valuesOf(Columns& cols, std::size_t extra) {
  std::vector<db::Value> v;
  v.reserve(cols.size() + extra);
  for (auto& c : cols) v.push_back(std::move(c.second));
  return v;
}
std::string col(std::string_view prefix, std::string_view suffix) {
  return db::quote_ident(std::string(prefix) + std::string(suffix));
}
}  // namespace

int64_t insertAuditedRow(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view prefix,
                         Columns cols, int64_t userID) {
  // Each entry ends in a comma because audit columns always follow. Two columns give "?, ?, " and
  // the statement's own mark then takes the user, so an empty column list works too.
  std::string names, marks;
  for (const auto& c : cols) {
    names += db::quote_ident(c.first) + ", ";
    marks += "?, ";
  }
  std::vector<db::Value> params = valuesOf(cols, 1);
  params.push_back(org::userOrNull(userID));
  auto row = tx.query_row(ctx,
                          fmt::format("INSERT INTO {} ({}{}, {}, {}) VALUES ({}?, FALSE, CURRENT_TIMESTAMP) "
                                      "RETURNING {}",
                                      db::quote_ident(std::string(table)), names, col(prefix, "UserId"),
                                      col(prefix, "IsDeleted"), col(prefix, "DateTime"), marks, col(prefix, "Id")),
                          params);
  return row->get_int64(0);
}

int64_t updateLiveAuditedRow(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view prefix,
                             Columns cols, int64_t userID, int64_t id, std::string_view ownerColumn, int64_t ownerID) {
  std::string sets;
  for (const auto& c : cols) sets += db::quote_ident(c.first) + " = ?, ";
  // Room for user, id and owner, appended in exactly the order their marks stand in the statement.
  std::vector<db::Value> params = valuesOf(cols, 3);
  params.push_back(org::userOrNull(userID));
  params.emplace_back(id);
  std::string owner;
  // With an owner column, a row of another owner is not matched and counts as 0, just like a
  // missing or deleted one.
  if (!ownerColumn.empty()) {
    owner = fmt::format(" AND {} = ?", db::quote_ident(std::string(ownerColumn)));
    params.emplace_back(ownerID);
  }
  // Returns the number of rows changed; the caller decides what 0 means.
  return tx.exec(ctx,
                 fmt::format("UPDATE {} SET {}{} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ?{} AND {} IS DISTINCT FROM TRUE",
                             db::quote_ident(std::string(table)), sets, col(prefix, "UserId"), col(prefix, "DateTime"),
                             col(prefix, "Id"), owner, col(prefix, "IsDeleted")),
                 params);
}

void fillListPage(const core::Context& ctx, db::Tx& tx, ListPage& page, const ListedTable& t, std::string_view columns,
                  const std::string& where, const std::vector<db::Value>& params, bool filtered,
                  std::string_view orderBy, ojson (*scan)(const db::Row&), bool bySearchIndex, bool searchOnly) {
  // The key of what the search's conditions test.
  const std::string indexed = bySearchIndex ? core::text::cut_bytes(page.Query.Search, 222) : std::string();
  // Works in two steps: first the ids of the page and the counts, then the full rows for those ids
  // alone. Filters and sorting therefore act in the first step.
  org::ListedPage ids =
      org::listedPageIds(ctx, tx, t, page.Query, columns, where, params, filtered, orderBy, indexed, searchOnly);
  page.TotalCount = ids.TotalCount;
  page.CountDue = ids.CountDue;
  page.SearchCountDue = ids.SearchCountDue;
  page.SearchToKeep = std::move(ids.SearchToKeep);
  // Takes the ids as found above, so the items follow the page's sort.
  org::appendRowsInIdOrder(ctx, tx, org::listedRowsSQL(t, columns), ids.Ids, scan, page.Items);
}

}  // namespace qorvan::banking
