#pragma once
// The one shape of a write that waits for a row lock: one transaction begun
// with a lock time-out, run again whole when the wait ended because the
// holder committed (the lock was handed over), and the row it locks read
// again under the lock. Every subsystem's locked write is built from these.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/work.hpp"

namespace qorvan::handler {

// Runs attempt() (one whole transaction begun with a lock time-out of
// timeoutSeconds) again, at most attempts times in all, when it fails with a
// lock error (isLockError) before its time-out has passed: the wait ended
// because the holder committed a change of the row, which Firebird 3
// answers with a conflict even in read committed, or in a deadlock. The new
// run reads what the holder committed. A wait that timed out is not run
// again: its error is the caller's.
template <typename IsLockError, typename F>
decltype(auto) rerunAfterLockHandover(int timeoutSeconds, int attempts, IsLockError&& isLockError, F&& attempt) {
  // The engine looks at waits about once a second, so a wait that ran out
  // may end up to a second early, with the same conflict as a handover.
  const auto timeOut = std::chrono::seconds(timeoutSeconds) - std::chrono::milliseconds(1500);
  for (int n = 1;; ++n) {
    const auto start = std::chrono::steady_clock::now();
    try {
      return attempt();
    } catch (const std::exception& e) {
      if (n >= attempts || !isLockError(e) || std::chrono::steady_clock::now() - start >= timeOut) throw;
    }
  }
}

// Seconds a locked write waits for a row lock, and the whole transactions
// tried again after a wait that ended in an update conflict (the holder
// committed); a wait that timed out is not tried again.
inline constexpr int kLockedWriteWaitSeconds = 10;
inline constexpr int kLockedWriteAttempts = 4;

// The wait ended because the holder committed a change of the row.
bool isUpdateConflictAfterWait(const std::exception& e) noexcept;

// fn(tx) in one of the request's transactions with a lock time-out of
// waitSeconds, run again (rerunAfterLockHandover) on an isLockError.
template <typename IsLockError, typename F>
decltype(auto) writeRerunAfterHandover(Work& w, int waitSeconds, int attempts, IsLockError&& isLockError, F&& fn) {
  return rerunAfterLockHandover(waitSeconds, attempts, isLockError, [&]() -> decltype(auto) {
    return w.write(db::TxOptions::with_lock_timeout(waitSeconds), fn);
  });
}

// The usual locked write: Firebird 3 ends a wait for a row its holder
// changed in an update conflict, even in read committed; the whole
// transaction runs again, so the waiter sees what the holder committed.
template <typename F>
decltype(auto) writeRerunOnConflict(Work& w, F&& fn, int waitSeconds = kLockedWriteWaitSeconds,
                                    int attempts = kLockedWriteAttempts) {
  return writeRerunAfterHandover(
      w, waitSeconds, attempts, [](const std::exception& e) { return isUpdateConflictAfterWait(e); }, fn);
}

// fn(tx) in one transaction of db with a lock time-out of waitSeconds,
// committed when fn returns: the step without a request's Work.
template <typename F>
decltype(auto) commitLockedTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int waitSeconds,
                              F&& fn) {
  db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(waitSeconds));
  return commitAfter(tx, fn);
}

// writeRerunOnConflict for a step that has the database but no Work of a
// request (a post by id other modules and background tasks call).
template <typename F>
decltype(auto) writeRerunOnConflict(const core::Context& ctx, const std::shared_ptr<db::Database>& db, F&& fn,
                                    int waitSeconds = kLockedWriteWaitSeconds, int attempts = kLockedWriteAttempts) {
  return rerunAfterLockHandover(
      waitSeconds, attempts, [](const std::exception& e) { return isUpdateConflictAfterWait(e); },
      [&]() -> decltype(auto) { return commitLockedTx(ctx, db, waitSeconds, fn); });
}

// The row read (a SELECT of one row, without WITH LOCK) locked to the end
// of tx and read once more: a lock that had to wait may hand back the row as
// it was before its holder committed, and no one can change it now. No row
// is nothing; a lock not had in time stays the database's lock error.
std::optional<db::Row> lockRowReadAgainTx(const core::Context& ctx, db::Tx& tx, std::string_view read,
                                          db::Params params);

}  // namespace qorvan::handler
