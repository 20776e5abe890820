#include "db/database_lock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/error.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"

namespace qorvan::db {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCreate =
    "CREATE TABLE \"databaseLock\" (\"databaseLockKey\" VARCHAR(120) NOT NULL PRIMARY KEY, "
    "\"databaseLockTurns\" BIGINT DEFAULT 0 NOT NULL)";

// Seconds the database wait may last: what the context leaves, within bounds.
int waitSeconds(const core::Context& ctx) {
  auto deadline = ctx.deadline();
  if (!deadline) return kDatabaseLockWaitSeconds;
  auto left = std::chrono::duration_cast<std::chrono::seconds>(*deadline - core::Context::Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 1, kDatabaseLockWaitSeconds));
}

// Makes the key's row; another process making it at the same time is as good.
void insertKeyRow(const core::Context& ctx, const std::shared_ptr<Database>& db, const std::string& key) {
  try {
    db->exec(ctx, "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES (?)", {key});
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    if (!is_unique_violation(e) && !is_lock_conflict(e)) throw;
  }
}

}  // namespace

void ensureDatabaseLockTable(const core::Context& ctx, const std::shared_ptr<Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (tableExists(ctx, db, "databaseLock")) return;
  try {
    db->exec_ddl(ctx, kCreate);
  } catch (const std::exception& e) {
    if (!is_already_exists(e)) throw;
  }
}

DatabaseLock::DatabaseLock(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view kind,
                           int64_t id) {
  ensureDatabaseLockTable(ctx, db);
  process_.emplace(handleIdentity(ctx, db), kind, id);
  const std::string key = fmt::format("{}:{}", kind, id);
  // A row made by a transaction not yet committed is not seen: the update
  // finds nothing, the insert meets it, and the next round finds it.
  for (int round = 0;; ++round) {
    Tx tx = db->begin(ctx, TxOptions::with_lock_timeout(waitSeconds(ctx)));
    int64_t changed = 0;
    try {
      changed = tx.exec(ctx,
                        "UPDATE \"databaseLock\" SET \"databaseLockTurns\" = \"databaseLockTurns\" + 1 "
                        "WHERE \"databaseLockKey\" = ?",
                        {key});
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw core::Error(ctx.err());
      // A holder that committed a change of the row (never ours) ends the
      // wait in a conflict: the next round waits again.
      if (!is_update_conflict(e) || round >= 20) throw;
      continue;
    }
    if (changed > 0) {
      tx_ = std::move(tx);
      return;
    }
    tx.rollback();
    if (round >= 20) throw core::Error(fmt::format("the lock row {} could not be made", key));
    insertKeyRow(ctx, db, key);
    if (round > 0) std::this_thread::sleep_for(10ms);
  }
}

void DatabaseLock::release() noexcept {
  if (tx_.active()) {
    try {
      tx_.rollback();
    } catch (...) {
    }
  }
  tx_ = Tx();
  process_.reset();
}

DatabaseLock::~DatabaseLock() { release(); }

}  // namespace qorvan::db
