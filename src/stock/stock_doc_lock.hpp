#pragma once
// The one transaction a stock document's save, post or delete runs in.
#include "core/error.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "handler/document_writes.hpp"
#include "handler/work.hpp"
#include "stock/stock_documents.hpp"

namespace qorvan::stock {

// Whole transactions run in all when lock waits end early.
inline constexpr int kStockDocLockAttempts = 4;

// A transaction with a lock time-out on the header (and the on-hand rows).
// A lock handed over by a holder that committed runs the whole transaction
// again (handler::writeRerunAfterHandover), so that the loser of a post racing a
// delete, or of two posts, reads the header again under the lock and sees
// what the winner committed: a deleted document is not found, a posted one
// is neither posted again nor deleted.
template <typename F>
decltype(auto) writeStockDocLocked(handler::Work& w, F&& fn) {
  return handler::writeRerunAfterHandover(
      w, kStockDocLockWaitSeconds, kStockDocLockAttempts,
      [](const std::exception& e) {
        const auto* coded = dynamic_cast<const core::Error*>(&e);
        return db::is_lock_conflict(e) || (coded && coded->is("recordLocked"));
      },
      fn);
}

}  // namespace qorvan::stock
