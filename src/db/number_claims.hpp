#pragma once
// Numbers of one sequence (a branch's next receipt, the next document
// number) tried by this process's open transactions. A writer steps past a
// number another writer holds uncommitted, and in a transaction with a lock
// time-out it first waits for that writer's commit; writers of one process
// start past each other's tries instead, so they neither queue on each
// other's commit nor step past each other one number at a time. Only a hint
// in front of the unique index, which stays the guard: a number a writer of
// another process holds is still met there and stepped past.
#include <cstdint>
#include <string_view>

#include "db/database.hpp"

namespace qorvan::db {

// The first number above greatest that no open transaction on tx's handle
// has tried for sequence, marked as tried by tx until tx ends: the tries of
// a writer that rolled back are offered again.
int64_t nextUntriedNumber(Tx& tx, std::string_view sequence, int64_t greatest);

}  // namespace qorvan::db
