#pragma once
// What an INSERT refused for a unique key can leave behind.

#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/value.hpp"

namespace qorvan::db {

// An INSERT refused for a key another transaction holds, checked without a
// lock wait while that transaction commits, can stay in the writer's own
// transaction, where it commits with the rest: two live rows of one number
// past the index (Firebird 3; a transaction with a lock time-out waits for
// the holder instead, see handler::writeStepPastClashes). A writer that goes
// on in the same transaction after a refusal (a number stepped past a clash)
// drops it: its own rows whose column holds the refused value. Nothing else
// of the transaction holds that value, since the index refused it.
void dropRefusedInsert(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view column,
                       const Value& value);
// The same where the refused key spans two columns (a number within a
// branch): the key's own index finds the row instead of a scan.
void dropRefusedInsert(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view column,
                       const Value& value, std::string_view column2, const Value& value2);

// Tries of an automatic number stepped past clashes. Each clash is a number
// another writer holds uncommitted, so a writer meets as many in a row as
// the others take numbers meanwhile: with more writers than connections on
// a loaded machine that runs past 60, and the request's time bounds it
// before this does.
inline constexpr int kNumberClashAttempts = 1024;

}  // namespace qorvan::db
