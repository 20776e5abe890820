#pragma once
// The row lock a post and an edit of one purchase document share, and the
// transaction they take it in. The post locks the document first, reads it
// again under the lock and posts that copy; an edit takes the same lock and
// checks the status again under it. Rows of several kinds are locked in one
// order: the document, then its sources, then items and stock rows.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"

namespace qorvan::purchases {

// Seconds a post or an edit waits for a row another one holds.
inline constexpr int kDocumentLockWaitSeconds = 10;
// Whole transactions tried again after a wait that ended in an update
// conflict (the holder committed a change of the row).
inline constexpr int kDocumentLockAttempts = 4;

// The live document's status (NULL as "Draft"), its row locked to the end
// of tx, as the last committed change left it. Names come from code
// ("<table>Id", "<table>Status", "<table>IsDeleted"). No live row is
// "notFound"; a lock not had in time stays the database's lock error.
std::string lockDocumentStatusTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id);

// The live rows of ids ("<table>Id", "<table>IsDeleted") locked in
// ascending order, each once, so that two posts over the same rows queue;
// an id without a live row is passed over. Names come from code.
void lockLiveRowsTx(const core::Context& ctx, db::Tx& tx, std::string_view table, std::vector<int64_t> ids);

// One lock time-out transaction. Firebird 3 may end a wait for a row whose
// holder changed it in a conflict, even in read committed: the whole
// transaction then runs again and sees what the holder committed.
template <typename F>
decltype(auto) writeUnderDocumentLock(handler::Work& w, F&& fn) {
  for (int attempt = 1;; ++attempt) {
    try {
      return w.write(db::TxOptions::with_lock_timeout(kDocumentLockWaitSeconds), fn);
    } catch (const std::exception& e) {
      if (attempt >= kDocumentLockAttempts || !db::is_update_conflict(e)) throw;
    }
  }
}

// A delete under the lock the document's post takes, in a transaction of
// its own: the header locked and read again; no live row is "notFound", a
// status outside deletable is refused with code; then del(tx) removes it. A
// post that committed first is never deleted, and one that waits behind the
// delete finds no document.
template <typename F>
void deleteUnderDocumentLock(handler::Work& w, std::string_view table, int64_t id, std::string_view code, F&& del,
                             std::initializer_list<std::string_view> deletable = {"Draft"}) {
  writeUnderDocumentLock(w, [&](db::Tx& tx) {
    const std::string status = lockDocumentStatusTx(w.ctx(), tx, table, id);
    bool allowed = false;
    for (std::string_view s : deletable) allowed = allowed || status == s;
    if (!allowed) handler::fail(code);
    del(tx);
  });
}

}  // namespace qorvan::purchases
