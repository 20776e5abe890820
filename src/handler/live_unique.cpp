/*
 * Builds the SQL value of a unique index over live rows, creates that index, and has writers of
 * one table go one at a time. A write first asks for its turn, waiting in this process on a shared
 * set of held tables and then on a lock table row in its own transaction. If its statement still
 * violates a rule's index, the error is turned into that rule's refusal. The turn in this process
 * is given back by a callback that runs when the transaction ends.
 */
#include "handler/live_unique.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/database_lock.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"

namespace qorvan::handler {

// A NULL deleted flag counts as live, since IS DISTINCT FROM TRUE holds for it. The CASE has no
// ELSE, so a row that fails the test yields NULL.
std::string liveValueSQL(std::string_view deletedColumn, std::string_view value, std::string_view when) {
  return fmt::format("CASE WHEN {} IS DISTINCT FROM TRUE{}{} THEN {} END", db::quote_ident(deletedColumn),
                     when.empty() ? "" : " AND ", when, value);
}

// Scope 3 and value abc give "3|abc", so equal values clash only within one scope; a NULL on
// either side makes the whole text NULL.
std::string scopedSQL(std::string_view scopeColumn, std::string_view value) {
  if (scopeColumn.empty()) return std::string(value);
  return fmt::format("CAST({} AS VARCHAR(20)) || '|' || {}", db::quote_ident(scopeColumn), value);
}

std::string liveCodeSQL(std::string_view deletedColumn, std::string_view codeColumn, std::string_view fold,
                        std::string_view scopeColumn) {
  const std::string code = db::quote_ident(codeColumn);
  // With fold UPPER, " ab1 " is compared as "AB1". The blank test reads the bare code, because a
  // scoped blank such as "3|" would no longer look blank.
  return liveValueSQL(deletedColumn, scopedSQL(scopeColumn, fmt::format("{}(TRIM({}))", fold, code)),
                      fmt::format("TRIM({}) <> ''", code));
}

LiveUnique liveNameRule(std::string_view table, std::string_view nameColumn, std::string_view deletedColumn,
                        std::string_view when, std::string_view scopeColumn) {
  const std::string value = scopedSQL(scopeColumn, fmt::format("LOWER({})", db::quote_ident(nameColumn)));
  return LiveUnique{fmt::format("IX_{}_liveTxt", table), std::string(table), liveValueSQL(deletedColumn, value, when),
                    "nameExists"};
}

LiveUnique liveCodeRule(std::string_view table, std::string_view codeColumn, std::string_view deletedColumn,
                        std::string_view fold, std::string_view scopeColumn) {
  return LiveUnique{fmt::format("IX_{}_liveCode", table), std::string(table),
                    liveCodeSQL(deletedColumn, codeColumn, fold, scopeColumn), "codeExists"};
}

LiveUnique withStatus(LiveUnique rule, int status) {
  rule.Status = status;
  return rule;
}

void ensureLiveUnique(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                      const LiveUnique& rule) noexcept {
  // An exception leaving a noexcept function would end the process, so a failed schema step is
  // swallowed here and the caller goes on to its write.
  try {
    // The lock table the write's turn takes a row of.
    db::ensureDatabaseLockTable(ctx, db);
    db::ensureIndexOncePerDatabase(ctx, db, rule.Index, rule.Table,
                                   fmt::format("CREATE UNIQUE INDEX {} ON {} COMPUTED BY ({})",
                                               db::quote_ident(rule.Index), db::quote_ident(rule.Table), rule.Value));
  } catch (...) {
  }
}

namespace {

using TurnKey = std::pair<const void*, std::string>;  // the handle, the table

// The turns held in this process. A key stays in held from the moment its transaction gets the
// turn until that transaction ends; the handle is part of it, so the same table under two handles
// does not wait here.
struct Turns {
  std::mutex m;
  std::condition_variable freed;
  std::set<TurnKey> held;
};

Turns& turns() {
  static Turns t;
  return t;
}

constexpr auto kTurnWait = std::chrono::seconds(5);

// The table's turn in the database, for writers of other server processes:
// the key's row of the lock table inserted and deleted again in the write's
// own transaction. Its uncommitted row holds the key's index entry until
// the transaction ends, and the commit leaves no row behind. A writer that
// meets it tries again until the turn's wait runs out, then goes without.
void takeDatabaseTurn(db::Tx& tx, const std::string& table) {
  // The prefix has 14 characters, so with at most 100 of the table's name the key is 114 long and
  // fits the VARCHAR(120) parameter.
  const std::string key = "liveWriteTurn:" + table.substr(0, 100);
  const core::Context ctx = core::Context::with_timeout(core::Context::background(), kTurnWait);
  const auto until = std::chrono::steady_clock::now() + kTurnWait;
  for (;;) {
    try {
      tx.exec(ctx,
              "EXECUTE BLOCK (k VARCHAR(120) = ?) AS BEGIN "
              "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES (:k); "
              "DELETE FROM \"databaseLock\" WHERE \"databaseLockKey\" = :k; END",
              {key});
      return;
    } catch (const std::exception& e) {
      // These two errors mean another writer's row is in the way and are worth another try; a
      // different one would only repeat, so it ends the attempt at once.
      if (!db::is_unique_violation(e) && !db::is_lock_conflict(e)) {
        // No lock table yet: the index alone guards, as it did.
        static std::once_flag told;
        std::call_once(told, [&] { core::log_warn("live writes go without the database's turn: {}", e.what()); });
        return;
      }
      // Looked at only after a failed try, so at least one is made.
      if (std::chrono::steady_clock::now() >= until) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void takeLiveWriteTurn(db::Tx& tx, std::initializer_list<const LiveUnique*> rules) {
  // The pointer only tells handles apart in the key; it is not dereferenced.
  const std::shared_ptr<const void> handle = tx.handle_token().lock();
  for (const LiveUnique* rule : rules) {
    if (!rule) continue;
    const std::string memoKey = "liveWriteTurn:" + rule->Table;
    // A second write in the same transaction would otherwise wait for the turn it holds itself,
    // until the time-out.
    if (tx.memo(memoKey)) continue;
    TurnKey key{handle.get(), rule->Table};
    Turns& t = turns();
    {
      std::unique_lock lock(t.m);
      // A time-out skips the database's turn too, and sets no memo, so the transaction's next
      // write of this table asks again.
      if (!t.freed.wait_for(lock, kTurnWait, [&] { return !t.held.contains(key); })) continue;
      t.held.insert(key);
    }
    tx.set_memo(memoKey, std::make_shared<bool>(true));
    // Registered before the database's turn is sought, so the table is freed at the transaction's
    // end however that search goes.
    tx.on_end([key = std::move(key)] {
      Turns& t = turns();
      {
        std::lock_guard lock(t.m);
        t.held.erase(key);
      }
      // Waiters for different tables share one condition variable, so all are woken and each tests
      // its own key.
      t.freed.notify_all();
    });
    takeDatabaseTurn(tx, rule->Table);
  }
}

void refuseDuplicate(const LiveUnique& rule) {
  if (rule.Status == 0) throw core::Error::coded(rule.Code);
  throw core::Error::refusal(rule.Status, rule.Code);
}

void rethrowLiveDuplicate(const std::exception& e, std::initializer_list<const LiveUnique*> rules) {
  if (!db::is_unique_violation(e)) return;
  for (const LiveUnique* rule : rules) {
    // A violation of an index outside the rules falls through, and the caller rethrows it
    // unchanged.
    if (rule && db::is_unique_violation_of(e, rule->Index)) refuseDuplicate(*rule);
  }
}

}  // namespace qorvan::handler
