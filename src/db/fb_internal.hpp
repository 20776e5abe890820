#pragma once
// Private to the database layer: the Firebird object API behind the public
// headers. Nothing outside src/db includes this.
#include <firebird/Interface.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "db/result_data.hpp"

namespace qorvan::db {

namespace fb = Firebird;
using Clock = std::chrono::steady_clock;

fb::IMaster* master();
fb::IProvider* provider();

// An IStatus with its checking wrapper, owned.
struct Status {
  Status() : st(master()->getStatus()), w(st) {}
  ~Status() { st->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  bool failed() const { return (st->getState() & fb::IStatus::STATE_ERRORS) != 0; }
  void reset() { w.init(); }

  fb::IStatus* st;
  fb::CheckStatusWrapper w;
};

// The DbError for a failed status.
DbError status_error(fb::IStatus* st);

// Layout of one field of a message.
struct Slot {
  unsigned type = 0;  // SQL_* without the nullable bit
  int subtype = 0;
  unsigned length = 0;
  int scale = 0;
  unsigned charset = 0;
  unsigned offset = 0;
  unsigned null_offset = 0;
};

struct Stmt {
  std::string key;  // the statement text as the caller wrote it
  fb::IStatement* st = nullptr;
  unsigned type = 0;
  bool has_cursor = false;
  bool dml = false;             // INSERT, UPDATE, DELETE, MERGE (with RETURNING, typed as a procedure call)
  std::vector<Slot> described;  // input as Firebird describes it
  fb::IMessageMetadata* desc_in = nullptr;
  fb::IMessageMetadata* in_meta = nullptr;  // the input message sent
  std::vector<Slot> in;
  std::vector<unsigned char> in_buf;
  fb::IMessageMetadata* out_meta = nullptr;
  std::vector<Slot> out;
  std::vector<unsigned char> out_buf;
  std::shared_ptr<const std::vector<std::string>> names;
  std::size_t weight = 0;  // its share of the cache's byte bound

  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { release(); }
  // Frees the statement on the server (when the attachment still works).
  void release(bool attachment_ok = true);
};

// Shared with a context's cancel callback, which runs on another thread.
struct CancelState {
  std::mutex mu;
  fb::IAttachment* att = nullptr;
  bool active = false;
  bool fired = false;
};

struct Conn {
  fb::IAttachment* att = nullptr;
  Status status;
  Clock::time_point created;
  Clock::time_point returned;
  std::list<std::unique_ptr<Stmt>> lru;  // most recent first
  std::unordered_map<std::string_view, std::list<std::unique_ptr<Stmt>>::iterator> index;
  std::size_t cached_bytes = 0;  // the weights of the statements in lru
  uint64_t epoch = 0;            // statement epoch the cache belongs to
  // Closed instead of kept when it returns to the pool: the link is lost, or
  // the attachment still holds an object after a refused DDL.
  bool broken = false;
  std::shared_ptr<CancelState> cancel = std::make_shared<CancelState>();
  // A read-only read-committed transaction kept open for the reads of this
  // attachment. Firebird starts such a transaction as already committed, so
  // keeping it holds back no garbage collection, and reusing it spares the
  // transaction start and commit that serialise concurrent attachments.
  fb::ITransaction* read_tra = nullptr;

  // Throws the status's error when the last call failed; a broken
  // attachment is marked so that the pool drops it.
  void check();
  // Also ends the kept read transaction (a DDL or a close follows), unless
  // a transaction of this attachment may be using it right now.
  void flush_statements(bool end_read = true);
  void end_read_tra();
};

struct Waiter;

struct Database::Impl : std::enable_shared_from_this<Database::Impl> {
  Options opts;
  Address addr;
  bool is_embedded = true;
  std::string target;  // what the client library opens
  std::string masked;
  std::vector<unsigned char> dpb;

  mutable std::mutex mu;
  bool closed = false;
  // The same flag for readers that take no lock (is_closed on hot paths).
  std::atomic<bool> closed_flag{false};
  int max_open = 0;  // <= 0: unlimited
  int max_idle = 0;  // 0: default (2); < 0: none
  std::chrono::nanoseconds lifetime{0};
  std::chrono::nanoseconds idle_time{0};
  int num_open = 0;
  int away = 0;             // callers that will soon want one again (Away)
  std::vector<Conn*> idle;  // most recently returned last
  // Callers waiting for an attachment, in arrival order. An attachment that
  // comes back, or a slot that frees up, goes to the first of them alone.
  std::list<std::shared_ptr<Waiter>> waiters;
  int64_t wait_count = 0;
  std::chrono::nanoseconds wait_duration{0};
  int64_t max_idle_closed = 0;
  int64_t max_idle_time_closed = 0;
  int64_t max_lifetime_closed = 0;
  std::atomic<int64_t> leases{0};

  std::thread cleaner;
  bool cleaner_running = false;
  std::condition_variable cleaner_cv;

  std::atomic<uint64_t> stmt_epoch{1};

  mutable std::shared_mutex names_mu;
  std::unordered_map<std::string, std::string> full_names;

  std::mutex side_mu;
  std::shared_ptr<Database> side;  // side_handle(), once made

  ~Impl();

  // A working attachment for the caller alone; fresh skips idle ones.
  Conn* acquire(const core::Context& ctx, bool fresh = false);
  void release(Conn* c);
  // The attachment for a transaction of the calling thread: the one it
  // keeps for its request (held), else one of the pool.
  // apart: the calling thread is in a step marked as committing on its own.
  Conn* lease(const core::Context& ctx, bool fresh, bool& held, bool& apart);
  void give_back(Conn* c, bool held, bool apart);
  void close();

  int max_idle_locked() const;
  // The idle attachments kept on a return: max idle, and one for each
  // caller away.
  int keep_idle_locked() const;
  // max_idle held to max_open, and the idle connections beyond it taken
  // out of the pool into out for closing; mu held.
  void shed_idle_locked(std::vector<Conn*>& out);
  // Waiters to wake once the lock is released: waking them under it would
  // only have them wait for it.
  using Wake = std::vector<std::shared_ptr<Waiter>>;
  // Hands free slots to the first waiters.
  void grant_locked(Wake& out);
  static void wake(Wake& ws);
  Conn* open_conn(const core::Context& ctx);
  static void close_conn(Conn* c);
  void start_cleaner_locked();
  void cleaner_loop();

  // Releases the prepared statements of every attachment (own is the
  // caller's): idle ones now, those in use when they next prepare or return.
  void flush_all_statements(Conn* own);
  void remember_names(const NameMapping& m);
  std::string full_name_of(std::string_view s) const;
};

struct Tx::State {
  std::shared_ptr<Database::Impl> db;
  Conn* conn = nullptr;
  fb::ITransaction* tra = nullptr;
  bool done = false;
  bool shared_read = false;  // tra is the attachment's kept read transaction
  // A DDL statement ran: when the transaction fails, the attachment's idea
  // of the metadata cannot be trusted and it is not reused.
  bool ran_ddl = false;
  bool ddl_removes = false;  // a DDL that may drop or rename objects ran
  int lock_timeout_seconds = 0;
  bool writable = false;
  bool snapshot = false;  // concurrency isolation: one view for every statement
  // Run once the transaction has ended, however it ended.
  std::vector<std::function<void()>> on_end;
  std::unordered_map<std::string, std::shared_ptr<void>> memo;
  // conn is the one the beginning thread keeps for its request.
  bool held = false;
  bool apart = false;  // begun in a step that commits on its own

  void finish(bool commit);
  void run_on_end() noexcept;
};

// A turn at the engine for one call. A change of the schema (a DDL
// statement and the commit of its transaction) runs alone among this
// process's attachments: the embedded engine's lock manager has failed
// fatally ("invalid lock id", then abort) when a DDL commit overlapped
// other attachments' statements. Every other call shares the engine. A
// change waiting long stops new transactions from starting until it has
// run; calls of transactions already open go on, so none waits on another.
class EngineTurn {
 public:
  enum class Kind { Shared, Begin, Alone };
  explicit EngineTurn(Kind kind);
  ~EngineTurn();
  EngineTurn(const EngineTurn&) = delete;
  EngineTurn& operator=(const EngineTurn&) = delete;
  // From a shared turn to running alone (a statement found to be DDL).
  void alone();

 private:
  int taken_ = 0;  // 0: nested in a turn of this thread's, 1: shared, 2: alone
};

// Statement execution (statement.cpp).
enum class Want { Exec, Rows, OneRow };
struct RunResult {
  int64_t affected = 0;
  std::shared_ptr<detail::ResultData> data;
  // A read, update or delete: running it again after it found nothing
  // changes nothing it did.
  bool repeatable = false;
};
RunResult run_statement(Tx::State& t, const core::Context& ctx, std::string_view sql, const Params& params, Want want);

// Runs fn with the context's deadline and cancel turned into a Firebird
// cancel of the attachment's running operation; an error then carries the
// context's text.
class CancelScope {
 public:
  CancelScope(Conn& c, const core::Context& ctx);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  // Ends the scope; true when a cancel was sent.
  bool end();

 private:
  Conn& c_;
  const core::Context& ctx_;
  uint64_t id_ = 0;
  bool ended_ = false;
};

// Rethrows the current exception, with the context's text in front when the
// context has ended.
[[noreturn]] void rethrow_with_context(const core::Context& ctx);

// Decode and encode Firebird's DATE and TIME.
int32_t encode_date(int y, int m, int d);
void decode_date(int32_t date, int* y, int* m, int* d);

// Access to the private parts of Rows for the layer's helpers.
struct RowsAccess {
  static Rows make(std::shared_ptr<const detail::ResultData> d) { return Rows(std::move(d)); }
  static Row make_row(std::shared_ptr<const detail::ResultData> d, std::size_t i) { return Row(std::move(d), i); }
  static const std::shared_ptr<const detail::ResultData>& data(const Row& r) { return r.d_; }
};

}  // namespace qorvan::db
