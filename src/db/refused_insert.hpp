#pragma once
// What an INSERT refused for a unique key can leave behind.

#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/value.hpp"

namespace qorvan::db {

// Under concurrent inserts of one unique key the engine can refuse an INSERT
// ("visible to active transactions") and still keep the refused record in
// the writer's own transaction, where it commits with the rest: two live rows
// of one number past the index. A writer that goes on in the same transaction
// after such a refusal (a number stepped past a clash) drops it: its own rows
// whose column holds the refused value. Nothing else of the transaction holds
// that value, since the index refused it.
void dropRefusedInsert(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view column,
                       const Value& value);

}  // namespace qorvan::db
