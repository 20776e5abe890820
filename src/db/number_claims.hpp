#pragma once
// Document numbers made by the server.
//
// A blank-numbered write takes the turn of its numbering (NumberTurn) before
// its transaction begins and keeps it until that transaction has ended. The
// turn belongs to the process: its writers of one numbering go in side by
// side, each under a number no other open writer of the process has tried
// (nextUntriedNumber), while the database lock of the numbering, held for as
// long as any of them is inside, keeps the writers of every other server
// process out. So two inserts of one blank-made number never meet in the
// live-number index, where Firebird 3 now and then loses a committed row.
//
// A save that rolls back after a later one took the next number leaves a
// gap, as "greatest + 1, step past a clash" numbering does; without
// rollbacks the numbers follow one another.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::db {

// A numbering: the table its numbers live in, and the scope they are unique
// in within it (a branch's id; 0 for the whole table). blank false (a typed
// number) needs no turn.
struct Numbering {
  std::string_view name;
  int64_t scope = 0;
  bool blank = true;
};

// The turn of a numbering on a handle, held until the guard goes. The first
// writer of the process takes the database lock of "number:<name>" and
// scope; later ones join without waiting while it is held, and the last to
// leave lets it go (kNumberLinger later, when no other came meanwhile). Once
// the process has held it for kNumberHandOver, it looks whether a writer
// elsewhere (another process, another handle) waits for the lock; when one
// does, new writers wait until the ones inside have ended, so that the one
// queued on the lock gets it before this process takes it again; when none
// does, the process keeps it for another kNumberHandOver, up to
// kNumberKeptAtMost (a waiter the monitoring tables do not show, of another
// database user, then has it at the latest).
// The lock they share, and the look for writers elsewhere, run on
// attachments beside the pool (Database::side_handle): kept for seconds,
// they would take attachments the requests need. Waiting, a writer keeps no
// attachment. Taken before the write's transaction begins (inside the
// request's open transaction it is refused with the lease check on: a
// waiter would keep its locks while the ones inside may need them). A
// thread that holds the turn already takes it again at no cost; a typed
// number (blank false) takes nothing. A wait that runs out is
// "recordLocked" (the database's) or the context's error.
class NumberTurn {
 public:
  NumberTurn(const core::Context& ctx, const std::shared_ptr<Database>& db, Numbering numbering);
  NumberTurn(const NumberTurn&) = delete;
  NumberTurn& operator=(const NumberTurn&) = delete;
  ~NumberTurn();

 private:
  std::string key_;
};

// How long a process keeps a numbering's database lock while its writers
// keep coming, before it lets writers of other processes that wait have it
// (and how often it looks for them); and how
// long it keeps it with no writer inside, for the next one (letting it go
// and taking it again costs a transaction's end with forced writes).
inline constexpr auto kNumberHandOver = std::chrono::milliseconds(200);
inline constexpr auto kNumberLinger = std::chrono::milliseconds(20);
inline constexpr auto kNumberKeptAtMost = std::chrono::seconds(2);

// Whether the calling thread holds the turn of the numbering.
bool holdsNumberTurn(std::string_view name, int64_t scope = 0) noexcept;

// Where a blank number is made: with the lease check on, a thread that does
// not hold the numbering's turn is refused at once and the log names the
// call site; off, nothing is checked.
void requireNumberTurn(std::string_view name, int64_t scope = 0);

// The first number above greatest that no writer inside the turn has tried,
// marked as tried by tx until tx ends: the tries of a writer that rolled
// back are offered again. Requires the turn (taken on tx's handle).
int64_t nextUntriedNumber(Tx& tx, std::string_view name, int64_t scope, int64_t greatest);
// The same, marked as the calling thread's until its turn goes: the other
// writers pass over it, and the thread itself is offered it again (its
// write run again after a rollback).
int64_t nextUntriedNumber(std::string_view name, int64_t scope, int64_t greatest);

}  // namespace qorvan::db
