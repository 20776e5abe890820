/*
 * Locks document rows inside the caller's transaction and tells number clashes from other errors.
 * The SQL derives its column names from the table name, so a table must follow the Id, Status and
 * IsDeleted suffixes to be used here.
 */
#include "handler/document_writes.hpp"

#include <fmt/format.h>

#include "db/error.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"

namespace qorvan::handler {

std::string lockDocumentStatusTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id) {
  const std::string t(table);
  if (id < 1 || !fitsIntegerColumn(id)) fail(ErrNotFound);
  const std::string read = fmt::format("SELECT COALESCE({}, 'Draft') FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                                       db::quote_ident(t + "Status"), db::quote_ident(t), db::quote_ident(t + "Id"),
                                       db::quote_ident(t + "IsDeleted"));
  auto row = lockRowReadAgainTx(ctx, tx, read, {id});
  if (!row) fail(ErrNotFound);
  return row->get_string(0);
}

void lockLiveRowsTx(const core::Context& ctx, db::Tx& tx, std::string_view table, std::vector<int64_t> ids) {
  // One shared order keeps two callers from deadlocking over these rows: given 5, 3 and 3, 5, both
  // lock 3 first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const std::string t(table);
  const std::string sql = fmt::format("SELECT {0} FROM {1} WHERE {0} = ? AND {2} IS DISTINCT FROM TRUE WITH LOCK",
                                      db::quote_ident(t + "Id"), db::quote_ident(t), db::quote_ident(t + "IsDeleted"));
  for (int64_t id : ids) {
    // The result is ignored because the query is run for its lock alone.
    if (id >= 1 && fitsIntegerColumn(id)) tx.query_row(ctx, sql, {id});
  }
}

bool isDocNumberClash(const core::Error& e) noexcept {
  return e.is(ErrDocumentNoExists) || db::isUniqueConstraintErr(&e);
}

}  // namespace qorvan::handler
