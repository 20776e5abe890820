#pragma once
// Schema routines remembered per database. A routine that has completed on a
// database in this process does nothing on its next call there: no probe, no
// statement. What is remembered is forgotten when this process runs DDL (a
// routine may have skipped work because an object it builds on was missing),
// when a database is created or restored, and when a statement fails because
// a table or column it names is missing (an object dropped behind the
// server's back): the next call runs again.
//
//   void ensureThingSchema(const core::Context& ctx, const DbPtr& db) {
//     QORVAN_ENSURE_ONCE(ctx, db);
//     ... probes and DDL, safe to run again ...
//   }
//
// A routine that throws is not remembered, nor one that saw DDL run while it
// ran (it runs once more and is remembered then). QORVAN_SCHEMA_CACHE=0 turns
// the memory off with the schema cache.
//
// Routines that run (not yet remembered) take turns per database: the first
// requests of a fresh database would otherwise make the same tables at once,
// which the embedded engine can hang on. The turn is given up after a minute
// of waiting, so a routine that waits on one holding the turn cannot stall.
//
// Over a Firebird server other processes may run the same routine on the
// same database (a main and a sub server), where two CREATEs of one trigger,
// index or column meet as a conflict rather than as "already exists". Such a
// routine also takes its SchemaTurn (below) behind the process's own turn.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace qorvan::db {

class Database;
class DatabaseLock;

// The turn in the database that a schema step takes for other processes on
// the same database, keyed by the step (a routine of EnsureOnce, a column or
// index the helpers of db/schema.hpp make on demand): held while it lives,
// so a second process's same step runs once the first has committed and
// finds its objects made. Over a Firebird server only (the embedded engine
// opens a file for one process); none while this thread holds the key
// already or is making the lock's own table. A turn that cannot be had
// (the wait ran out) is logged and the step runs without it. Once had,
// what this process found missing is probed again: another may have made it.
class SchemaTurn {
 public:
  SchemaTurn(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key) noexcept;
  ~SchemaTurn();
  SchemaTurn(const SchemaTurn&) = delete;
  SchemaTurn& operator=(const SchemaTurn&) = delete;

 private:
  std::unique_ptr<DatabaseLock> lock_;
  int64_t id_ = 0;
};

// The SchemaTurn keys of a table, a column and an index, whichever helper
// makes them.
std::string tableTurnKey(std::string_view table);
std::string columnTurnKey(std::string_view table, std::string_view column);
std::string indexTurnKey(std::string_view index);

class EnsureOnce {
 public:
  // key names the routine (and its arguments, for routines that take any).
  EnsureOnce(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key,
             std::string_view arg = {});
  ~EnsureOnce();
  EnsureOnce(const EnsureOnce&) = delete;
  EnsureOnce& operator=(const EnsureOnce&) = delete;

  // True when the routine has already completed on this database.
  bool done() const noexcept { return done_; }
  // This run leaves its work to a later step (which remembers it with
  // rememberEnsure): it is not remembered when it ends.
  void leaveUnremembered() noexcept { done_ = true; }

 private:
  std::string identity_;
  std::string key_;
  uint64_t generation_ = 0;
  int uncaught_ = 0;
  bool done_ = false;
  void* turn_ = nullptr;                // the database's turn, held while the routine runs
  std::unique_ptr<SchemaTurn> shared_;  // its turn in the database, for other processes
  bool apart_ = false;                  // the thread is marked as in a step of its own
  void markApart() noexcept;
};

// This process's turn of the database (the one its routines take), held
// while it lives, for a step that waits on other threads of its own (a run
// shared by the requests arriving while it runs, a seed lock) and may run a
// routine inside: taken before such a wait, the turn is the first lock each
// thread takes, so one holding it never waits for one that waits for it.
// Recursive; given up after the routines' minute of waiting, as theirs is.
class SchemaTurnHold {
 public:
  SchemaTurnHold(const core::Context& ctx, const std::shared_ptr<Database>& db) noexcept;
  ~SchemaTurnHold();
  SchemaTurnHold(SchemaTurnHold&& other) noexcept : turn_(other.turn_) { other.turn_ = nullptr; }
  SchemaTurnHold(const SchemaTurnHold&) = delete;
  SchemaTurnHold& operator=(const SchemaTurnHold&) = delete;
  SchemaTurnHold& operator=(SchemaTurnHold&&) = delete;

 private:
  void* turn_ = nullptr;
};

// A routine whose rows are asserted again on every call (seeds that come
// back when deleted): full runs until it has completed on the database, and
// after that each call runs steady alone (one read that finds everything in
// place and runs the repair only when something is due).
void ensureOnceThen(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key,
                    const std::function<void()>& full, const std::function<void()>& steady);

// Whether the routine has completed on the handle's database (no statement
// when the handle's identity is known).
bool ensureRemembered(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key,
                      std::string_view arg = {});
// Records that the routine completed on the handle's database.
void rememberEnsure(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key,
                    std::string_view arg = {});

// Forgets every remembered routine of every database (restore, create).
void forgetEnsures() noexcept;
// The number of routines remembered (tests).
std::size_t ensuresRemembered() noexcept;

}  // namespace qorvan::db

#define QORVAN_ENSURE_ONCE_CAT2(a, b) a##b
#define QORVAN_ENSURE_ONCE_CAT(a, b) QORVAN_ENSURE_ONCE_CAT2(a, b)
// Returns from the enclosing routine when it has completed on db's database.
#define QORVAN_ENSURE_ONCE(ctx, db)                                                                         \
  ::qorvan::db::EnsureOnce QORVAN_ENSURE_ONCE_CAT(qorvanOnce_, __LINE__){(ctx), (db), __PRETTY_FUNCTION__}; \
  if (QORVAN_ENSURE_ONCE_CAT(qorvanOnce_, __LINE__).done()) return
// The same for a routine whose arguments choose what it makes (a table name).
#define QORVAN_ENSURE_ONCE_FOR(ctx, db, arg)                                                                       \
  ::qorvan::db::EnsureOnce QORVAN_ENSURE_ONCE_CAT(qorvanOnce_, __LINE__){(ctx), (db), __PRETTY_FUNCTION__, (arg)}; \
  if (QORVAN_ENSURE_ONCE_CAT(qorvanOnce_, __LINE__).done()) return
