#pragma once
// The write steps every document subsystem shares: a document's row locked
// and read again, a write in a lock time-out transaction run again when the
// lock was handed over (locked_writes.hpp), and a number stepped past a
// clash. The business libraries keep only their own rules around them.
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
#include "handler/locked_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"

namespace qorvan::handler {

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
// The caller holds the numbering's turn (db::NumberTurn, writeNumbered): the
// writers of the other processes are kept out, and each number is one no
// other writer inside has tried (db::nextUntriedNumber), so no two insert
// the same number at once; with the lease check on, a caller without the
// turn is refused here. Its transaction should have a lock time-out: an
// insert whose number a typed save holds uncommitted then waits for that
// save's end and clashes only once it has committed.
inline constexpr int kStockDocNoAttempts = db::kNumberClashAttempts;
template <typename Greatest, typename Text, typename Write, typename Refused>
std::string writeStepPastClashes(const db::Numbering& numbering, Greatest&& greatest, Text&& text, Write&& write,
                                 Refused&& refused) {
  int64_t next = db::nextUntriedNumber(numbering.name, numbering.scope, greatest());
  for (int attempt = 1;; ++attempt) {
    std::string number = text(next);
    try {
      write(number);
      return number;
    } catch (const core::Error& e) {
      if (attempt >= kStockDocNoAttempts || !isDocNumberClash(e)) throw;
      refused(number);
    }
    next = db::nextUntriedNumber(numbering.name, numbering.scope, std::max(greatest(), next));
  }
}

// A new document's write under a number (writeStepPastClashes) in one
// transaction, under the turn of its numbering when the number is blank:
// the turn is taken before the transaction begins and let go after it has
// ended, so this process's writers of the numbering save and commit side by
// side under numbers of their own while no other process's writer inserts
// one. The transaction's inserts wait a little for a typed save holding
// their number.
inline constexpr int kNumberedWriteWaitSeconds = 2;
template <typename F>
decltype(auto) writeNumbered(Work& w, const db::Numbering& numbering, F&& fn) {
  const db::NumberTurn turn(w.ctx(), w.db(), numbering);
  return w.write(db::TxOptions::with_lock_timeout(kNumberedWriteWaitSeconds), fn);
}

}  // namespace qorvan::handler
