#pragma once
// The write steps every document subsystem shares: a document's row locked
// and read again, a write in a lock time-out transaction run again when the
// lock was handed over, and a number stepped past a clash. The business
// libraries keep only their own rules around them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "db/number_claims.hpp"
#include "db/refused_insert.hpp"
#include "handler/request_input.hpp"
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

// One lock time-out transaction. Firebird 3 ends a wait for a row its holder
// changed in a conflict, even in read committed: the whole transaction runs
// again, so the waiter sees what the holder committed.
template <typename F>
decltype(auto) writeRerunOnConflict(Work& w, F&& fn) {
  for (int attempt = 1;; ++attempt) {
    try {
      return w.write(db::TxOptions::with_lock_timeout(kLockedWriteWaitSeconds), fn);
    } catch (const std::exception& e) {
      if (attempt >= kLockedWriteAttempts || !isUpdateConflictAfterWait(e)) throw;
    }
  }
}

// The live document's status (NULL as "Draft"), its row locked to the end
// of tx, as the last committed change left it. Names come from code
// ("<table>Id", "<table>Status", "<table>IsDeleted"). No live row is
// "notFound"; a lock not had in time stays the database's lock error.
std::string lockDocumentStatusTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id);

// The live rows of ids ("<table>Id", "<table>IsDeleted") locked in
// ascending order, each once, so that two posts over the same rows queue;
// an id without a live row is passed over. Names come from code.
void lockLiveRowsTx(const core::Context& ctx, db::Tx& tx, std::string_view table, std::vector<int64_t> ids);

// A delete under the lock the document's post takes, in a transaction of
// its own: the header locked and read again; no live row is "notFound", a
// status outside deletable is refused with code; then del(tx) removes it. A
// post that committed first is never deleted, and one that waits behind the
// delete finds no document.
template <typename F>
void deleteUnderDocumentLock(Work& w, std::string_view table, int64_t id, std::string_view code, F&& del,
                             std::initializer_list<std::string_view> deletable = {"Draft"}) {
  writeRerunOnConflict(w, [&](db::Tx& tx) {
    const std::string status = lockDocumentStatusTx(w.ctx(), tx, table, id);
    bool allowed = false;
    for (std::string_view s : deletable) allowed = allowed || status == s;
    if (!allowed) fail(code);
    del(tx);
  });
}

// A unique-key clash of a write (the live-number index, or a refusal the
// write makes itself for a number in use).
bool isDocNumberClash(const core::Error& e) noexcept;
inline constexpr std::string_view ErrDocumentNoExists = "documentNoExists";

// Writes under the next number of numbering: write(text(greatest() + 1)),
// and when that clashes (a typed number took it) the next one past both the
// greatest committed number and the last try, instead of failing; at most
// kStockDocNoAttempts tries. write must leave nothing behind when it throws
// (one statement, or checks before its first change); refused(number) drops
// what a refused insert may still leave (db::dropRefusedInsert). Returns the
// number written.
//
// The caller holds the numbering's turn (db::NumberTurn, writeNumbered), so
// no other blank-numbered writer inserts the same number meanwhile; with the
// lease check on, one that does not is refused here. Its transaction should
// have a lock time-out: an insert whose number a typed save holds
// uncommitted then waits for that save's end and clashes only once it has
// committed.
inline constexpr int kStockDocNoAttempts = db::kNumberClashAttempts;
template <typename Greatest, typename Text, typename Write, typename Refused>
std::string writeStepPastClashes(const db::Numbering& numbering, Greatest&& greatest, Text&& text, Write&& write,
                                 Refused&& refused) {
  db::requireNumberTurn(numbering.name, numbering.scope);
  int64_t next = greatest() + 1;
  for (int attempt = 1;; ++attempt) {
    std::string number = text(next);
    try {
      write(number);
      return number;
    } catch (const core::Error& e) {
      if (attempt >= kStockDocNoAttempts || !isDocNumberClash(e)) throw;
      refused(number);
    }
    next = std::max(greatest() + 1, next + 1);
  }
}

// writeRerunOnConflict for a step that has the database but no Work of a
// request (a post by id other modules and background tasks call): fn(tx)
// in one transaction with a lock time-out of waitSeconds, committed, and run
// again in a new one when a wait ended in an update conflict.
template <typename F>
decltype(auto) writeRerunOnConflict(const core::Context& ctx, const std::shared_ptr<db::Database>& db, F&& fn,
                                    int waitSeconds = kLockedWriteWaitSeconds) {
  for (int attempt = 1;; ++attempt) {
    try {
      db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(waitSeconds));
      if constexpr (std::is_void_v<std::invoke_result_t<F&, db::Tx&>>) {
        fn(tx);
        tx.commit();
        return;
      } else {
        auto result = fn(tx);
        tx.commit();
        return result;
      }
    } catch (const std::exception& e) {
      if (attempt >= kLockedWriteAttempts || !isUpdateConflictAfterWait(e)) throw;
    }
  }
}

// A new document's write under a number (writeStepPastClashes) in one
// transaction, under the turn of its numbering when the number is blank:
// the turn is taken before the transaction begins and let go after it has
// ended, so the number is read and inserted by one writer at a time. The
// transaction's inserts wait a little for a typed save holding their number.
inline constexpr int kNumberedWriteWaitSeconds = 2;
template <typename F>
decltype(auto) writeNumbered(Work& w, const db::Numbering& numbering, F&& fn) {
  const db::NumberTurn turn(w.ctx(), w.db(), numbering);
  return w.write(db::TxOptions::with_lock_timeout(kNumberedWriteWaitSeconds), fn);
}

}  // namespace qorvan::handler
