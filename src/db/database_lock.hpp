#pragma once
// A lock per (kind, id) that holds across every server process sharing the
// database, for a write that spans several committed transactions (a
// document committed and posted on its own, then the record that points to
// it). The lock is the key's row of a lock table, inserted by a transaction
// of its own that lives as long as the guard and is then rolled back: a
// writer of another process inserting the same key waits for that end and
// then takes the key, and the table keeps no rows.
//
// The process mutex of the key comes first: a process has at most one of
// its requests waiting on the key in the database, and the others queue in
// arrival order without meeting each other's rows in the key's index (where
// each would wait out a slice). A caller that keeps its own order in the
// process (a numbering's turn) takes the database's part alone.
//
//   db::DatabaseLock held(ctx, db, "receptionBooking", id);
//   ... the transactions of the write ...
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/keyed_lock.hpp"
#include "db/database.hpp"

namespace qorvan::db {

class DatabaseLock {
 public:
  // Waits for the key, in this process and then in the database, until the
  // context ends (its error) or the database's lock wait runs out (a lock
  // conflict, "recordLocked"). Makes the lock table first when it is
  // missing, so it runs before any transaction of the caller.
  DatabaseLock(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view kind, int64_t id);
  // The database's part alone, for a caller that lets one of its threads at
  // a time take the key. Taken by a thread that keeps no attachment (outside
  // a request, or in db::OutsideRequestLease with no transaction open), the
  // guard may be released by any thread.
  static DatabaseLock inDatabaseOnly(const core::Context& ctx, const std::shared_ptr<Database>& db,
                                     std::string_view kind, int64_t id);
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  DatabaseLock(DatabaseLock&&) noexcept = default;
  DatabaseLock& operator=(DatabaseLock&&) noexcept = default;
  ~DatabaseLock();

  // Gives the key up now (the guard does it when it goes).
  void release() noexcept;

 private:
  DatabaseLock(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view kind, int64_t id,
               bool inProcess);
  std::optional<core::KeyedLock> process_;
  Tx tx_;
};

// The lock table, made when missing (remembered per database).
void ensureDatabaseLockTable(const core::Context& ctx, const std::shared_ptr<Database>& db);

// The longest a lock waits in the database when the context gives more.
inline constexpr int kDatabaseLockWaitSeconds = 120;
// The longest one wait of the database lasts before it is asked again.
inline constexpr int kDatabaseLockSliceSeconds = 2;

}  // namespace qorvan::db
