#pragma once
// Ids that no running transaction can still commit: read the highest id an
// identity has handed out, then wait until every transaction older than the
// read has ended; each id at or below it is then committed or gone for good.
// Kept sums folded in the background stop at such an id.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::db {

// The highest id handed out so far by the identity of table.column; every
// id at or below it belongs to a transaction begun before this read.
int64_t issuedIdUpTo(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view column);

// Waits until every transaction that had started when the caller's reads
// ended has ended too. False when the wait ran out.
bool waitForOlderTransactions(const core::Context& ctx, const std::shared_ptr<Database>& db,
                              std::chrono::milliseconds wait);
// Waits until every transaction numbered up to mark has ended. False when
// the wait ran out; a wait of 0 looks once.
bool waitForTransactionsUpTo(const core::Context& ctx, const std::shared_ptr<Database>& db, int64_t mark,
                             std::chrono::milliseconds wait);

// Waits until no transaction that had started when this call began, and
// has inserted, changed or deleted rows of one of tables, is still running
// (a lock row's transaction, which writes elsewhere, is not waited for).
// False when the wait ran out.
bool waitForOlderWritersOf(const core::Context& ctx, const std::shared_ptr<Database>& db,
                           const std::vector<std::string>& tables, std::chrono::milliseconds wait);

}  // namespace qorvan::db
