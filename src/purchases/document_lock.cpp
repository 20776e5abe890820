#include "purchases/document_lock.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.hpp"
#include "db/names.hpp"
#include "handler/request_input.hpp"
#include "org/records.hpp"

namespace qorvan::purchases {

std::string lockDocumentStatusTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id) {
  const std::string t(table);
  if (id < 1 || !org::fitsIntegerKey(id)) handler::fail(handler::ErrNotFound);
  const std::string read =
      fmt::format("SELECT COALESCE({}, 'Draft') FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                  db::quote_ident(t + "Status"), db::quote_ident(t), db::quote_ident(t + "Id"),
                  db::quote_ident(t + "IsDeleted"));
  if (!tx.query_row(ctx, read + " WITH LOCK", {id})) handler::fail(handler::ErrNotFound);
  // A lock that had to wait may hand back the row as it was before its
  // holder committed: read it again, now that no one else can change it.
  auto row = tx.query_row(ctx, read, {id});
  if (!row) handler::fail(handler::ErrNotFound);
  return row->get_string(0);
}

void lockLiveRowsTx(const core::Context& ctx, db::Tx& tx, std::string_view table, std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const std::string t(table);
  const std::string sql = fmt::format("SELECT {0} FROM {1} WHERE {0} = ? AND {2} IS DISTINCT FROM TRUE WITH LOCK",
                                      db::quote_ident(t + "Id"), db::quote_ident(t), db::quote_ident(t + "IsDeleted"));
  for (int64_t id : ids) {
    if (id >= 1 && org::fitsIntegerKey(id)) tx.query_row(ctx, sql, {id});
  }
}

}  // namespace qorvan::purchases
