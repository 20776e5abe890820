/*
 * Small pieces shared by the organisation records: throwing coded errors and refusals,
 * soft-deleting a row, and building a sorted page query. For a list, applySortKey runs first and
 * settles q.SortBy, and the order text it returns goes into listPageSQL.
 */
#include "org/records.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/names.hpp"

namespace qorvan::org {

void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

void refuse(std::string_view message) { throw core::Error::refusal(400, std::string(message)); }

db::Value userOrNull(int64_t userID) { return userID > 0 ? db::Value(userID) : db::Value(); }

// Column names are built from the table name, "tax" giving "taxIsDeleted". IS DISTINCT FROM TRUE
// also matches a null flag, so such a row counts as live; a second delete changes no row and ends
// in ErrNotFound.
void softDeleteLiveRow(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t userID, int64_t id) {
  if (!fitsIntegerKey(id)) fail(ErrNotFound);
  using db::quote_ident;
  const std::string t(table);
  const int64_t n = tx.exec(ctx,
                            fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP "
                                        "WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                                        quote_ident(t), quote_ident(t + "IsDeleted"), quote_ident(t + "UserId"),
                                        quote_ident(t + "DateTime"), quote_ident(t + "Id"),
                                        quote_ident(t + "IsDeleted")),
                            {userOrNull(userID), id});
  if (n == 0) fail(ErrNotFound);
}

std::string_view applySortKey(http::ListQuery& q, std::span<const SortKey> keys, std::string_view idOrder) {
  const std::string key = core::text::ascii_lower(q.SortBy);
  // Set before the search, so an unknown key is echoed as "id" and sorted by idOrder.
  q.SortBy = "id";
  for (const auto& k : keys) {
    if (key == k.key) {
      q.SortBy = std::string(k.echo);
      return k.orderBy;
    }
  }
  return idOrder;
}

// The texts are pasted in as SQL, so they must come from code, not from a request. Nothing
// separates columns from where, which has to begin with its own space.
std::string listPageSQL(const http::ListQuery& q, std::string_view columns, std::string_view where,
                        std::string_view orderBy) {
  return fmt::format("SELECT FIRST {} SKIP {} {}{} ORDER BY {} {}", q.PageSize, http::listOffset(q), columns, where,
                     orderBy, q.SortDir == "desc" ? "DESC" : "ASC");
}

}  // namespace qorvan::org
