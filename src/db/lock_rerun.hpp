#pragma once
// Running a whole transaction again when a row lock it waited for was
// handed over rather than timed out.
#include <chrono>
#include <exception>

namespace qorvan::db {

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

}  // namespace qorvan::db
