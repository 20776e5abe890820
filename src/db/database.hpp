#pragma once
// The database handle: a pool of Firebird attachments shared by many threads
// (always held through std::shared_ptr), with transactions and statements.
//
//   auto db = db::Database::open({.dsn = dsn, .connection_type = "embedded"});
//   db::Tx tx = db->begin(ctx);
//   tx.exec(ctx, "INSERT INTO \"t\" (\"a\") VALUES (?)", {1});
//   db::Rows rows = tx.query(ctx, "SELECT \"a\" FROM \"t\"");
//   while (rows.next()) rows.get_int64("a");
//   tx.commit();
//
// Every call that can block takes a Context: a wait for a free attachment
// ends with "context deadline exceeded" (or "context canceled"), and a
// statement still running then is cancelled on the server with the same text;
// the attachment stays usable. After close() every call on the handle fails
// with "database is closed"; a transaction begun before may still finish.
//
// Statement texts are prepared once per attachment and kept in a small LRU
// cache; double-quoted names longer than 31 bytes are shortened on the way in
// (db/names.hpp) and result columns carry the full names. Any DDL, through
// exec_ddl or a transaction, first releases the cached statements of every
// attachment, since Firebird refuses to change an object they use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/address.hpp"
#include "db/rows.hpp"
#include "db/value.hpp"

namespace qorvan::db {

struct Options {
  std::string dsn{};                       // "user:password@host/path"
  std::string connection_type{};           // "embedded" (also when empty), "server" or "client"
  std::size_t statement_cache_size = 512;  // prepared statements kept per attachment (LRU)
  // And at most about these bytes of them (statementWeight): long statements
  // that differ per request do not pile up by the hundred on each attachment.
  std::size_t statement_cache_bytes = 8u << 20;
};

// A prepared statement's weight against statement_cache_bytes: Firebird
// keeps a compiled request for each, some times the size of its text, beside
// the message buffers held here.
inline std::size_t statementWeight(std::size_t textBytes, std::size_t bufferBytes) {
  return 16 * textBytes + bufferBytes + 2048;
}

struct PoolStats {
  int max_open = 0;  // 0: unlimited
  int open = 0;      // attachments open, in use or idle
  int in_use = 0;
  int idle = 0;
  int64_t wait_count = 0;  // waits for a free attachment
  std::chrono::nanoseconds wait_duration{0};
  int64_t max_idle_closed = 0;       // closed because max idle was reached
  int64_t max_idle_time_closed = 0;  // closed after their idle time
  int64_t max_lifetime_closed = 0;   // closed at the end of their lifetime
  int64_t leases = 0;                // attachments handed out of the pool
};

struct TxOptions {
  bool writable = true;
  // 0: NO WAIT, a lock conflict fails at once. Otherwise the seconds a
  // statement waits for a lock before it fails.
  int lock_timeout_seconds = 0;
  // Read-only transactions share the attachment's kept read transaction
  // unless this is set. Monitoring tables (MON$) are a snapshot taken once
  // per transaction, so their readers want a transaction of their own.
  bool fresh = false;
  // Concurrency (snapshot) isolation: every statement sees the database as
  // it was when the transaction began, for reads that join kept figures to
  // the rows after them.
  bool snapshot = false;

  // Read committed, record version, NO WAIT.
  static TxOptions read_write() { return {}; }
  // Read-only read committed, for reads outside a write.
  static TxOptions read_only() { return {.writable = false}; }
  static TxOptions fresh_read_only() { return {.writable = false, .fresh = true}; }
  static TxOptions snapshot_read_only() { return {.writable = false, .fresh = true, .snapshot = true}; }
  static TxOptions with_lock_timeout(int seconds) { return {.lock_timeout_seconds = seconds}; }
};

class Database;

// A transaction. It holds one attachment until it ends; leaving its scope
// without commit() rolls it back. Movable, not copyable; used by one thread.
class Tx {
 public:
  Tx() noexcept;
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

  // Runs a statement; returns the rows it inserted, changed or deleted (for
  // a SELECT, the rows it read).
  int64_t exec(const core::Context& ctx, std::string_view sql, Params params = {});
  // Runs a query and reads all its rows. INSERT ... RETURNING and EXECUTE
  // PROCEDURE give their one row.
  Rows query(const core::Context& ctx, std::string_view sql, Params params = {});
  // The first row, or nothing when there is none.
  std::optional<Row> query_row(const core::Context& ctx, std::string_view sql, Params params = {});

  void commit();
  void rollback();
  bool active() const noexcept;
  // Begun with snapshot isolation: a read sees what every other read of it saw.
  bool snapshot() const noexcept;
  // The lock time-out it was begun with (0: NO WAIT).
  int lock_timeout_seconds() const noexcept;
  // Runs fn once the transaction has ended (commit, rollback or scope), after
  // its attachment is back in the pool; for in-process locks held until then.
  void on_end(std::function<void()> fn);
  // Stands for the handle the transaction runs on (answers remembered per
  // handle); expires with the handle.
  std::weak_ptr<const void> handle_token() const noexcept;
  // A value kept under key for the transaction's life by the code running in
  // it (rows read once for all the lines of a document); null when none.
  std::shared_ptr<void> memo(std::string_view key) const;
  void set_memo(std::string_view key, std::shared_ptr<void> value);

  struct State;

 private:
  friend class Database;
  explicit Tx(std::unique_ptr<State> s) noexcept;
  std::unique_ptr<State> s_;
};

class Database {
 public:
  struct Impl;

  // Makes a handle for the address; no attachment is made yet. Throws
  // core::Error for a bad address or connection type, or a "server"/"client"
  // address without a password.
  static std::shared_ptr<Database> open(const Options& options);
  ~Database();  // close()
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Pool limits, with database/sql's meaning: max open <= 0 is unlimited
  // (the default); max idle defaults to 2, <= 0 keeps none, and never exceeds
  // max open; a lifetime or idle time <= 0 is unlimited.
  void set_max_open_conns(int n);
  void set_max_idle_conns(int n);
  void set_conn_max_lifetime(std::chrono::nanoseconds d);
  void set_conn_max_idle_time(std::chrono::nanoseconds d);

  // A caller that has given its attachment back and will take one again in
  // a moment (a writer waiting for its numbering's turn): while it is away,
  // one attachment more than max idle stays in the pool for it, so that a
  // pause of many writers at once does not close the attachments they then
  // open again (each new one prepares every statement anew). The surplus
  // goes at the next return to the pool once nobody is away.
  class Away {
   public:
    explicit Away(Database& db) noexcept;
    ~Away();
    Away(const Away&) = delete;
    Away& operator=(const Away&) = delete;

   private:
    std::shared_ptr<Impl> impl_;
  };

  // Takes or makes an attachment and checks that the database answers.
  void ping(const core::Context& ctx);
  PoolStats stats() const;
  // Closes idle attachments at once and the others as they come back; waits
  // for nothing. Later calls fail with "database is closed".
  void close();
  bool is_closed() const noexcept;

  Tx begin(const core::Context& ctx, const TxOptions& options = {});

  // One statement in a transaction of its own, committed.
  int64_t exec(const core::Context& ctx, std::string_view sql, Params params = {});
  // Reads in a read-only transaction of their own.
  Rows query(const core::Context& ctx, std::string_view sql, Params params = {});
  std::optional<Row> query_row(const core::Context& ctx, std::string_view sql, Params params = {});
  // DDL in its own transaction, committed. Cached statements of every
  // attachment are released first (Firebird refuses to change a table that a
  // prepared statement uses); a refusal because another attachment still
  // uses the object is retried for up to 2 seconds.
  void exec_ddl(const core::Context& ctx, std::string_view sql);

  // Attachments of the same database beside this handle's pool, for a lock
  // the process keeps across the requests of many seconds (a numbering's
  // turn): in the pool it would take one of the attachments the requests
  // share. Made at first use, with no limit of open attachments and the
  // default idle ones; closed with this handle.
  std::shared_ptr<Database> side_handle();

  const Address& address() const noexcept;
  // The address with its password masked, for texts and logs.
  const std::string& masked_dsn() const noexcept;
  bool embedded() const noexcept;
  // The full name behind a short form made by this handle's statements, or
  // the name itself.
  std::string full_name(std::string_view name) const;

 private:
  explicit Database(std::shared_ptr<Impl> impl) noexcept;
  std::shared_ptr<Impl> impl_;
};

struct CreateOptions {
  unsigned page_size = 8192;  // 8192 or 16384
  // Off only where losing the file on a crash does not matter (tests).
  bool forced_writes = true;
};

// Statements this process has run (every exec and query, DDL included), for
// benchmarks that count the statements of a request.
uint64_t statementsRun() noexcept;
// Rows of query results this process has read into memory, for tests and
// benchmarks that bound what a request holds.
uint64_t rowsRead() noexcept;
// Writable transactions this process has begun (DDL included).
uint64_t writeTransactionsBegun() noexcept;
// Called with the text of every statement as it starts (benchmarks that
// group a request's statements by purpose); nullptr stops it.
using StatementObserver = void (*)(std::string_view sql);
void setStatementObserver(StatementObserver observer) noexcept;

// Creates a database file with the embedded engine: UTF8 default character
// set, dialect 3. Fails when the file exists.
void create_database(const std::string& path, const std::string& user, const std::string& password,
                     const CreateOptions& options = {});

}  // namespace qorvan::db
