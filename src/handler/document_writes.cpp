#include "handler/document_writes.hpp"

#include <fmt/format.h>

#include "db/error.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"

namespace qorvan::handler {

bool isUpdateConflictAfterWait(const std::exception& e) noexcept {
  constexpr int64_t kIscUpdateConflict = 335544451;  // isc_update_conflict
  const db::DbError* d = db::find_db_error(e);
  return d && d->has_code(kIscUpdateConflict);
}

std::string lockDocumentStatusTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id) {
  const std::string t(table);
  if (id < 1 || !fitsIntegerColumn(id)) fail(ErrNotFound);
  const std::string read =
      fmt::format("SELECT COALESCE({}, 'Draft') FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                  db::quote_ident(t + "Status"), db::quote_ident(t), db::quote_ident(t + "Id"),
                  db::quote_ident(t + "IsDeleted"));
  if (!tx.query_row(ctx, read + " WITH LOCK", {id})) fail(ErrNotFound);
  // A lock that had to wait may hand back the row as it was before its
  // holder committed: read it again, now that no one else can change it.
  auto row = tx.query_row(ctx, read, {id});
  if (!row) fail(ErrNotFound);
  return row->get_string(0);
}

void lockLiveRowsTx(const core::Context& ctx, db::Tx& tx, std::string_view table, std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const std::string t(table);
  const std::string sql = fmt::format("SELECT {0} FROM {1} WHERE {0} = ? AND {2} IS DISTINCT FROM TRUE WITH LOCK",
                                      db::quote_ident(t + "Id"), db::quote_ident(t), db::quote_ident(t + "IsDeleted"));
  for (int64_t id : ids) {
    if (id >= 1 && fitsIntegerColumn(id)) tx.query_row(ctx, sql, {id});
  }
}

bool isDocNumberClash(const core::Error& e) noexcept {
  return e.is(ErrDocumentNoExists) || db::isUniqueConstraintErr(&e);
}

}  // namespace qorvan::handler
