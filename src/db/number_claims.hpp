#pragma once
// Document numbers made by the server.
//
// A blank-numbered write takes the turn of its numbering (NumberTurn) before
// its transaction begins and keeps it until that transaction has ended: in
// every server process sharing the database, one writer at a time reads the
// greatest number and inserts the next one, so two inserts of one number
// never meet in the live-number index (where Firebird 3 now and then loses
// a committed row), and a save that rolls back leaves no gap.
//
// nextUntriedNumber is a hint of this process's open tries in front of the
// unique index; under the turn it finds none.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/database_lock.hpp"

namespace qorvan::db {

// A numbering: the table its numbers live in, and the scope they are unique
// in within it (a branch's id; 0 for the whole table). blank false (a typed
// number) needs no turn.
struct Numbering {
  std::string_view name;
  int64_t scope = 0;
  bool blank = true;
};

// The turn of a numbering, held until the guard goes: the process's line of
// the numbering (first come, first served; a waiter keeps no attachment
// until it is next, and then takes one while the holder finishes), then the
// database lock of "number:<name>" and scope. Taken before
// the write's transaction begins (inside the request's open transaction
// it is refused with the lease check on: a waiter would keep its locks
// while the holder may need them). A thread that holds the turn already
// takes it again at no cost; a typed number (blank false) takes nothing. A
// wait that runs out is "recordLocked".
class NumberLine;
class NumberTurn {
 public:
  NumberTurn(const core::Context& ctx, const std::shared_ptr<Database>& db, Numbering numbering);
  NumberTurn(const NumberTurn&) = delete;
  NumberTurn& operator=(const NumberTurn&) = delete;
  ~NumberTurn();

 private:
  std::string key_;
  std::shared_ptr<NumberLine> line_;
  const void* place_ = nullptr;
  std::optional<DatabaseLock> lock_;
};

// Whether the calling thread holds the turn of the numbering.
bool holdsNumberTurn(std::string_view name, int64_t scope = 0) noexcept;

// Where a blank number is made: with the lease check on, a thread that does
// not hold the numbering's turn is refused at once and the log names the
// call site; off, nothing is checked.
void requireNumberTurn(std::string_view name, int64_t scope = 0);

// The first number above greatest that no open transaction on tx's handle
// has tried for the numbering, marked as tried by tx until tx ends: the
// tries of a writer that rolled back are offered again. Requires the turn.
int64_t nextUntriedNumber(Tx& tx, std::string_view name, int64_t scope, int64_t greatest);

}  // namespace qorvan::db
