/*
 * Helpers for master tables whose column names are built from the table's own: <table>Id,
 * <table>IsDeleted, <table>ParentId. Checks run inside the caller's transaction and report a bad
 * value by throwing, so a normal return means it passed. The list helpers build one statement in
 * pieces: the filter functions append text to where and values to params in step, then listPageSQL
 * and listPageParams wrap both. Placeholders are positional, so text and values must keep the same
 * order. A row is live when its deleted flag is false or NULL.
 */
#include "masters/records.hpp"
#include "http/lists/list_skip.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "handler/reference_checks.hpp"
#include "masters/codes.hpp"

namespace qorvan::org {

void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

void refuse(std::string_view message) { throw core::Error::refusal(400, std::string(message)); }

db::Value userOrNull(int64_t userID) { return userID > 0 ? db::Value(userID) : db::Value(); }

// Returns nullopt for a missing, zero or negative id, meaning no reference was given; any other id
// must name a live row or code is thrown. Only the id is bound, so andWhere must be complete SQL
// with no placeholder of its own.
std::optional<int64_t> validateLiveReference(const core::Context& ctx, db::Tx& tx, std::string_view table,
                                             std::optional<int64_t> id, std::string_view code,
                                             std::string_view andWhere) {
  if (!id || *id <= 0) return std::nullopt;
  const std::string t(table);
  // Tested before the query: a missing table would fail the statement itself instead of giving the
  // caller's code.
  if (!fitsIntegerKey(*id) || !handler::referenceTableExists(ctx, tx, table)) fail(code);
  auto row = tx.query_row(ctx,
                          fmt::format("SELECT 1 FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE{}{}",
                                      db::quote_ident(t), db::quote_ident(t + "Id"), db::quote_ident(t + "IsDeleted"),
                                      andWhere.empty() ? "" : " AND ", andWhere),
                          {*id});
  if (!row) fail(code);
  return id;
}

std::optional<int64_t> validateBuildingReference(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return validateLiveReference(ctx, tx, "building", id, "invalidBuilding");
}

std::optional<int64_t> validateDepartmentReference(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return validateLiveReference(ctx, tx, "department", id, "invalidDepartment");
}

db::Value accountDateValue(const std::optional<core::Time>& t) {
  if (!t) return db::Value();
  return db::Value(core::LocalCivil(*t));
}

std::string accountDateText(const db::Row& r, std::string_view column) {
  auto t = r.opt_time(column);
  return core::formatAccountDate(t ? std::optional(core::TimeFromLocal(*t)) : std::nullopt);
}

// A row that is missing, already deleted or held by another owner updates nothing and gives the
// same not found error. A second delete therefore can't overwrite the user and time of the first.
void softDeleteLiveRow(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t userID, int64_t id,
                       std::string_view ownerColumn, int64_t ownerID) {
  if (!fitsIntegerKey(id) || !fitsIntegerKey(ownerID)) fail(codes::kNotFound);
  using db::quote_ident;
  const std::string t(table);
  // In the order of the placeholders: the user in SET, then the id, then the owner if there is
  // one.
  std::vector<db::Value> params{userOrNull(userID), id};
  std::string owner;
  if (!ownerColumn.empty()) {
    owner = fmt::format(" AND {} = ?", quote_ident(std::string(ownerColumn)));
    params.emplace_back(ownerID);
  }
  const int64_t n =
      tx.exec(ctx,
              fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP "
                          "WHERE {} = ?{} AND {} IS DISTINCT FROM TRUE",
                          quote_ident(t), quote_ident(t + "IsDeleted"), quote_ident(t + "UserId"),
                          quote_ident(t + "DateTime"), quote_ident(t + "Id"), owner, quote_ident(t + "IsDeleted")),
              params);
  if (n == 0) fail(codes::kNotFound);
}

// Keys are matched against the lower-cased request, so each must be written in lower case. An
// unknown sort falls back to the id, and q.SortBy is rewritten to the sort really used. The result
// views the key's or idOrder's text, which must outlive it.
std::string_view applySortKey(http::ListQuery& q, std::span<const SortKey> keys, std::string_view idOrder) {
  const std::string key = core::text::ascii_lower(q.SortBy);
  q.SortBy = "id";
  for (const auto& k : keys) {
    if (key == k.key) {
      q.SortBy = std::string(k.echo);
      return k.orderBy;
    }
  }
  return idOrder;
}

// The deleted test stands in ON, not WHERE: a row whose master is deleted stays in the list with a
// NULL name.
std::string liveNameJoin(const NameJoin& j) {
  const std::string t(j.table);
  return fmt::format(" LEFT JOIN {} {} ON {}.{} = g.{} AND {}.{} IS DISTINCT FROM TRUE{}", db::quote_ident(t), j.alias,
                     j.alias, db::quote_ident(t + "Id"), db::quote_ident(std::string(j.on)), j.alias,
                     db::quote_ident(t + "IsDeleted"), j.extra);
}

// Without the join the key is still selected, as a typed NULL, so the result has the same columns
// either way.
std::string joinedValueColumn(bool joined, std::string_view alias, std::string_view column, std::string_view key,
                              bool number) {
  if (joined) return fmt::format("{}.{} AS \"{}\"", alias, db::quote_ident(std::string(column)), key);
  return fmt::format("CAST(NULL AS {}) AS \"{}\"", number ? "DECIMAL(18,6)" : "VARCHAR(1)", key);
}

std::string listPageSQL(const http::ListQuery& q, std::string_view columns, std::string_view where,
                        std::string_view orderBy) {
  return fmt::format("SELECT FIRST ? SKIP ? {}{} ORDER BY {} {}", columns, where, orderBy,
                     q.SortDir == "desc" ? "DESC" : "ASC");
}

// FIRST and SKIP come before every other placeholder: page size 20, skip 40 and a filter value 7
// give {20, 40, 7}.
std::vector<db::Value> listPageParams(const http::ListQuery& q, const std::vector<db::Value>& params) {
  std::vector<db::Value> out;
  out.reserve(params.size() + 2);
  out.emplace_back(q.PageSize);
  out.emplace_back(http::listSkip(q));
  out.insert(out.end(), params.begin(), params.end());
  return out;
}

namespace {

constexpr int kTreeMaxDepth = 64;

std::string liveTreeRow(const std::string& t) {
  return fmt::format("{} IS DISTINCT FROM TRUE", db::quote_ident(t + "IsDeleted"));
}

}  // namespace

// No filter leaves where alone; blank, "root" or "0" asks for the top rows. "12" binds 12, while
// "012" and "-3" are refused.
void appendTreeParentFilter(std::string& where, std::vector<db::Value>& params, std::string_view column,
                            const std::optional<std::string>& parentFilter) {
  if (!parentFilter) return;
  const std::string v(core::text::trim_space(*parentFilter));
  if (v.empty() || core::text::ascii_lower(v) == "root" || v == "0") {
    where += fmt::format(" AND {} IS NULL", column);
  } else if (auto p = core::text::parse_int64(v); p && *p >= 1 && v.front() != '0') {
    where += fmt::format(" AND {} = ?", column);
    // An id too large for the key column is bound as 0 rather than refused.
    params.emplace_back(fitsIntegerKey(*p) ? *p : int64_t{0});
  } else {
    refuse(codes::kInvalidParent);
  }
}

// For two columns this appends one OR of two tests and binds the search twice. exactIndexCount
// looks for this very text, the opening " AND (" and each column's " CONTAINING ", so a change
// here must be made there too.
void appendSearchFilter(std::string& where, std::vector<db::Value>& params, std::span<const std::string_view> columns,
                        std::string_view search) {
  if (search.empty()) return;
  where += " AND (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    where += fmt::format("{}g.{} CONTAINING CAST(? AS VARCHAR(222))", i ? " OR " : "",
                         db::quote_ident(std::string(columns[i])));
    params.emplace_back(core::text::cut_bytes(search, 222));
  }
  where += ")";
}

int64_t countLiveChildren(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id) {
  const std::string t(table);
  auto row = tx.query_row(ctx,
                          fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ? AND {}", db::quote_ident(t),
                                      db::quote_ident(t + "ParentId"), liveTreeRow(t)),
                          {id});
  return row ? row->get_int64(0) : 0;
}

// An ownID of 0 is a row not yet stored, which can have no descendants, so the upward walk is
// skipped.
std::optional<int64_t> normalizeTreeParent(const core::Context& ctx, db::Tx& tx, std::string_view table,
                                           std::optional<int64_t> parentID, int64_t ownID) {
  if (!parentID || *parentID <= 0) return std::nullopt;
  const int64_t parent = *parentID;
  if (ownID > 0 && parent == ownID) fail(codes::kInvalidParent);
  const std::string t(table);
  const std::string up = fmt::format("SELECT {} FROM {} WHERE {} = ? AND {}", db::quote_ident(t + "ParentId"),
                                     db::quote_ident(t), db::quote_ident(t + "Id"), liveTreeRow(t));
  if (!fitsIntegerKey(parent) || !tx.query_row(ctx, up, {parent})) fail(codes::kInvalidParent);
  if (ownID > 0) rejectDescendantParent(ctx, tx, up, parent, ownID);
  return parent;
}

// Climbs from the new parent: moving row 3 under 7, where 7 is under 5 and 5 under 3, reaches 3
// and is refused. A root or a row that isn't live ends the climb. The step limit ends it too if
// stored parents already form a loop.
void rejectDescendantParent(const core::Context& ctx, db::Tx& tx, const std::string& upSQL, int64_t parent,
                            int64_t ownID) {
  int64_t current = parent;
  for (int steps = 0; steps < kTreeMaxDepth; ++steps) {
    if (current == ownID) fail(codes::kInvalidParent);
    auto row = tx.query_row(ctx, upSQL, {current});
    if (!row) break;
    auto next = row->opt_int64(0);
    if (!next || *next <= 0) break;
    current = *next;
  }
}

}  // namespace qorvan::org
