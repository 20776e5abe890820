#include "db/database_lock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/error.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/handle_identity.hpp"
#include "db/lease_check_internal.hpp"
#include "db/schema.hpp"
#include "core/codes.hpp"

namespace qorvan::db {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCreate =
    "CREATE TABLE \"databaseLock\" (\"databaseLockKey\" VARCHAR(120) NOT NULL PRIMARY KEY)";

// Seconds the database wait may last: what the context leaves, within bounds.
int waitSeconds(const core::Context& ctx) {
  auto deadline = ctx.deadline();
  if (!deadline) return kDatabaseLockWaitSeconds;
  auto left = std::chrono::duration_cast<std::chrono::seconds>(*deadline - core::Context::Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 1, kDatabaseLockWaitSeconds));
}

}  // namespace

void ensureDatabaseLockTable(const core::Context& ctx, const std::shared_ptr<Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (tableExists(ctx, db, "databaseLock")) return;
  // Another process making it at the same moment makes this CREATE fail
  // with a conflict, not "already exists": once that one commits, the table
  // is there. The failed DDL has made the probe ask the database again.
  for (int attempt = 1;; ++attempt) {
    try {
      db->exec_ddl(ctx, kCreate);
      return;
    } catch (const std::exception& e) {
      if (is_already_exists(e) || tableExists(ctx, db, "databaseLock")) return;
      if (attempt >= 20 || !ctx.err().empty()) throw;
    }
    if (ctx.wait_for(100ms)) throw core::Error(ctx.err());
  }
}

DatabaseLock::DatabaseLock(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view kind,
                           int64_t id)
    : DatabaseLock(ctx, db, kind, id, true) {}

DatabaseLock DatabaseLock::inDatabaseOnly(const core::Context& ctx, const std::shared_ptr<Database>& db,
                                          std::string_view kind, int64_t id) {
  return DatabaseLock(ctx, db, kind, id, false);
}

DatabaseLock::DatabaseLock(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view kind,
                           int64_t id, bool inProcess) {
  ensureDatabaseLockTable(ctx, db);
  if (inProcess) process_.emplace(handleIdentity(ctx, db), kind, id);
  const std::string key = fmt::format("{}:{}", kind, id);
  // The lock's transaction runs beside the write's own, by design.
  const ApartStep lockStep;
  // The wait runs in short slices: when the holder lets go while writers of
  // two processes wait, they meet each other's rows in the key's index, and
  // a slice that runs out lets the other go on instead of both waiting out
  // the whole time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds(ctx));
  for (int cleared = 0;;) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now());
    const int slice = static_cast<int>(std::clamp<int64_t>(left.count(), 1, kDatabaseLockSliceSeconds));
    Tx tx = db->begin(ctx, TxOptions::with_lock_timeout(slice));
    try {
      tx.exec(ctx, "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES (?)", {key});
      tx_ = std::move(tx);
      return;
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw core::Error(ctx.err());
      if (!is_unique_violation(e) && !is_lock_conflict(e)) throw;
    }
    tx.rollback();
    // A slice that ran out meets the holder's row as a duplicate key; a
    // committed row (never ours: holders roll theirs back) would hold the
    // key for ever: it goes, and the next round takes the key.
    // A row that keeps coming back is refused as before, not spun on.
    if (db->exec(ctx, "DELETE FROM \"databaseLock\" WHERE \"databaseLockKey\" = ?", {key}) > 0) {
      if (++cleared > 3) throw core::Error::coded(codes::kRecordLocked);
      continue;
    }
    if (!ctx.err().empty()) throw core::Error(ctx.err());
    if (std::chrono::steady_clock::now() >= until) throw core::Error::coded(codes::kRecordLocked);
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
