/*
 * Recognises an update conflict among database errors, and reads a row a second time once its lock
 * is held.
 */
#include "handler/locked_writes.hpp"

#include <string>

#include "db/error.hpp"

namespace qorvan::handler {

bool isUpdateConflictAfterWait(const std::exception& e) noexcept { return db::is_update_conflict(e); }

std::optional<db::Row> lockRowReadAgainTx(const core::Context& ctx, db::Tx& tx, std::string_view read,
                                          db::Params params) {
  // No row to lock means no second read.
  if (!tx.query_row(ctx, std::string(read) + " WITH LOCK", params)) return std::nullopt;
  return tx.query_row(ctx, read, params);
}

}  // namespace qorvan::handler
