/*
 * Shares one database handle per address among sessions, with separate tables for main and files
 * databases. Session::MainDB and Session::FilesDB lead to acquireDSNDB, which finds the entry of
 * the address and returns its handle, checking or opening it first when needed. An entry's mu
 * guards its fields, while its busy flag lets one caller do the slow work without that lock.
 * Marker sets record which handles are shared, so that releasing code leaves them open. Warm-ups
 * take the same path on a detached thread, and the registry's destructor waits for them.
 */
#include "session/pools.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "session/pool_profile.hpp"
#include "session/session.hpp"

namespace qorvan::session {
namespace {

using Handle = std::shared_ptr<db::Database>;
using SteadyClock = std::chrono::steady_clock;

// Holds bare pointers and owns nothing. A handle must be removed before it is freed, or a later
// one allocated at the same address would count as pooled.
class MarkerSet {
 public:
  void add(const db::Database* h) {
    std::unique_lock lk(mu_);
    set_.insert(h);
  }
  void remove(const db::Database* h) {
    std::unique_lock lk(mu_);
    set_.erase(h);
  }
  bool has(const db::Database* h) const {
    std::shared_lock lk(mu_);
    return set_.count(h) != 0;
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_set<const db::Database*> set_;
};

// Never destroyed: a warm-up still running while the process exits may
// reach them after static destruction has begun.
MarkerSet& pooledMainDBs() {
  static auto* s = new MarkerSet();
  return *s;
}
MarkerSet& pooledFilesDBs() {
  static auto* s = new MarkerSet();
  return *s;
}

using core::text::trimmed;

void shutdownPoolStore(DSNPoolTable& table, PoolMarker unmark) {
  // Walks a copy, so the table's lock is free while handles close and entries are erased.
  for (auto& [key, entry] : table.snapshot()) {
    Handle old;
    {
      std::lock_guard lk(entry->mu);
      // The handle leaves the entry under its lock but is closed after unlocking, so a slow close
      // does not hold up callers that need entry->mu.
      old = std::move(entry->db);
      entry->db.reset();
      entry->lastHealthyAt = {};
      if (old) unmark(old);
    }
    if (old) {
      try {
        old->close();
      } catch (...) {
        // Shutting down: a failed close changes nothing.
      }
    }
    table.erase(key, entry);
  }
}

}  // namespace

// ---- Marker sets -------------------------------------------------------------

void markPooledMainDB(const Handle& h) {
  if (h) pooledMainDBs().add(h.get());
}
void unmarkPooledMainDB(const Handle& h) {
  if (h) pooledMainDBs().remove(h.get());
}
void markPooledFilesDB(const Handle& h) {
  if (h) pooledFilesDBs().add(h.get());
}
void unmarkPooledFilesDB(const Handle& h) {
  if (h) pooledFilesDBs().remove(h.get());
}
bool IsPooledMainDB(const db::Database* h) { return h && pooledMainDBs().has(h); }
bool IsPooledFilesDB(const db::Database* h) { return h && pooledFilesDBs().has(h); }

// ---- Tables --------------------------------------------------------------------

std::shared_ptr<DSNPool> DSNPoolTable::load(const std::string& key) const {
  std::shared_lock lk(mu_);
  auto it = m_.find(key);
  return it == m_.end() ? nullptr : it->second;
}

std::shared_ptr<DSNPool> DSNPoolTable::loadOrStore(const std::string& key) {
  if (auto e = load(key)) return e;
  std::unique_lock lk(mu_);
  // Another thread may have added the key after load gave up its shared lock. try_emplace then
  // finds that entry, and both callers share it.
  auto [it, inserted] = m_.try_emplace(key, nullptr);
  if (inserted) it->second = std::make_shared<DSNPool>();
  return it->second;
}

void DSNPoolTable::erase(const std::string& key, const std::shared_ptr<DSNPool>& entry) {
  std::unique_lock lk(mu_);
  auto it = m_.find(key);
  // Erases the key only while it still names the same entry, so a newer entry stored under that
  // key stays.
  if (it != m_.end() && it->second == entry) m_.erase(it);
}

std::vector<std::pair<std::string, std::shared_ptr<DSNPool>>> DSNPoolTable::snapshot() const {
  std::shared_lock lk(mu_);
  // The copied shared_ptrs keep the entries alive even after they are erased from the table.
  return {m_.begin(), m_.end()};
}

size_t DSNPoolTable::size() const {
  std::shared_lock lk(mu_);
  return m_.size();
}

// ---- Pool operations -------------------------------------------------------------

std::shared_ptr<DSNPool> getDSNPool(DSNPoolTable& table, std::string_view address) {
  return table.loadOrStore(std::string(address));
}

void configurePool(const DSNPoolTable& table, const Handle& handle) {
  if (table.files()) {
    table.settings().ApplyFilesPoolSettings(handle.get());
  } else {
    table.settings().ApplyPoolSettings(handle.get());
  }
}

void pingDB(const core::Context& ctx, const Handle& handle) {
  if (!handle) throw core::Error("database is nil");
  // The derived context ends at its own time-out or with ctx, whichever comes first;
  // pingFailureIsPoolBusy tells the two apart.
  auto pctx = core::Context::with_timeout(ctx, dbHealthPingTimeout);
  try {
    handle->ping(pctx);
  } catch (...) {
    pctx.cancel();
    throw;
  }
  pctx.cancel();
}

// Reads the entry without locking, so the caller holds entry->mu. A default time_point means there
// has been no successful check since the handle was set or cleared, and a check is due at once.
bool poolNeedsHealthCheck(const DSNPool* entry) {
  if (!entry || !entry->db) return true;
  if (entry->lastHealthyAt == SteadyClock::time_point{}) return true;
  return SteadyClock::now() - entry->lastHealthyAt >= dbHealthCheckInterval;
}

bool poolAllConnectionsBusy(const Handle& handle) {
  if (!handle) return false;
  db::PoolStats st = handle->stats();
  // With max_open 8, 8 in use is busy and 7 is not. Without a positive limit the pool never counts
  // as busy.
  return st.max_open > 0 && st.in_use >= st.max_open;
}

// Does not lock: the caller holds entry.mu, or uses markHealthy, which takes it.
void markPoolHealthy(DSNPool& entry) { entry.lastHealthyAt = SteadyClock::now(); }

bool isDatabaseClosed(const std::exception* err) {
  if (!err) return false;
  std::string t = core::text::to_lower(core::text::trim_space(err->what()));
  // Searches within the lower-cased text, so a message with a prefix such as "ping: Database is
  // closed" matches too.
  return t.find("database is closed") != std::string::npos;
}

bool pingFailureIsPoolBusy(const core::Context& ctx, const std::exception* err) {
  if (!err) return false;
  std::string t = core::text::to_lower(err->what());
  // A deadline error while ctx is still live means that the ping's own shorter time-out ran out,
  // which is taken as a pool with no free attachment. When ctx is done, the caller's own time is
  // up and the failure says nothing about the pool.
  return t.find("context deadline exceeded") != std::string::npos && !ctx.done();
}

namespace {

// Takes entry.mu itself, so calling it with that lock held would deadlock.
void markHealthy(DSNPool& entry) {
  std::lock_guard lk(entry.mu);
  markPoolHealthy(entry);
}

// Ends the busy mark of an entry on every way out and lets the callers
// that wait for it go on.
class BusyClaim {
 public:
  explicit BusyClaim(DSNPool& e) : e_(e) {}
  ~BusyClaim() {
    {
      // Waiters test busy under this same mutex, so it is cleared under it; they are woken after
      // it is released and can take it straight away.
      std::lock_guard lk(e_.mu);
      e_.busy = false;
    }
    e_.idle.notify_all();
  }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;

 private:
  DSNPool& e_;
};

}  // namespace

// Returns the entry's handle if it answers a ping, otherwise replaces a closed one with a newly
// opened handle. It locks entry->mu for short steps, so the caller must not hold it; acquireDSNDB
// sets busy first, which keeps two such repairs of one entry from overlapping.
Handle ensureAlivePoolDB(const core::Context& ctx, const DSNPoolTable& table, DSNPool* entry, std::string_view address,
                         PoolMarker mark, PoolMarker unmark) {
  if (!entry) throw core::Error("pool entry is nil");
  Handle current;
  {
    std::lock_guard lk(entry->mu);
    current = entry->db;
  }
  if (current) {
    try {
      pingDB(ctx, current);
      markHealthy(*entry);
      return current;
    } catch (const std::exception& e) {
      // Only a closed handle is replaced. After other failures it stays in the entry, since
      // sessions may still be working with it.
      if (!isDatabaseClosed(&e)) throw;
    }
    unmark(current);
    {
      std::lock_guard lk(entry->mu);
      // The lock was free during the ping, so the entry may have changed, for instance by a
      // shutdown; a different handle is left alone.
      if (entry->db == current) {
        entry->db.reset();
        entry->lastHealthyAt = {};
      }
    }
    current->close();
  }

  // The new handle stays private until it is configured and has answered a ping, so other callers
  // never receive one that failed its first check.
  Handle fresh =
      db::Database::open({.dsn = std::string(address), .connection_type = table.settings().DatabaseConnectionType()});
  configurePool(table, fresh);
  try {
    pingDB(ctx, fresh);
  } catch (...) {
    fresh->close();
    throw;
  }
  // Marked before it is stored in the entry: a caller that got it unmarked would have it closed by
  // releaseSessionDB or releaseSessionFilesDB.
  mark(fresh);
  std::lock_guard lk(entry->mu);
  entry->db = fresh;
  markPoolHealthy(*entry);
  return fresh;
}

Handle acquireDSNDB(const core::Context& ctx, DSNPoolTable& table, std::string_view address, PoolMarker mark,
                    PoolMarker unmark) {
  // Addresses that differ only in surrounding blanks share one pool; no other difference is evened
  // out.
  std::string key = trimmed(address);
  if (key.empty()) throw core::Error("empty database dsn");
  std::shared_ptr<DSNPool> entry = getDSNPool(table, key);
  Handle current;
  {
    std::unique_lock lk(entry->mu);
    for (;;) {
      // The usual case: a handle with no check due.
      if (entry->db && !poolNeedsHealthCheck(entry.get())) return entry->db;
      if (!entry->busy) break;
      // Being checked: its users go on with it meanwhile.
      if (entry->db) return entry->db;
      // Being opened: wait for that open; when it fails, each waiting
      // caller in turn makes its own attempt.
      if (ctx.done()) throw core::Error(ctx.err());
      // The wait is cut into 20 ms steps because the end of ctx does not signal idle; each round
      // tests the entry and ctx again.
      entry->idle.wait_for(lk, std::chrono::milliseconds(20));
    }
    // Set under the same lock that found it false, so just one caller gets past this point at a
    // time.
    entry->busy = true;
    current = entry->db;
  }
  // Opening, checking and repairing one pool never overlap, and run without
  // the entry's lock.
  BusyClaim claim(*entry);
  if (!current) return ensureAlivePoolDB(ctx, table, entry.get(), key, mark, unmark);
  if (poolAllConnectionsBusy(current)) {
    // Every attachment is working: the pool is alive, and a ping would only
    // queue behind them.
    markHealthy(*entry);
    return current;
  }
  try {
    pingDB(ctx, current);
    markHealthy(*entry);
  } catch (const std::exception& e) {
    // The repair pings the handle once more itself and replaces it only if it is still closed.
    if (isDatabaseClosed(&e)) return ensureAlivePoolDB(ctx, table, entry.get(), key, mark, unmark);
    if (!pingFailureIsPoolBusy(ctx, &e)) throw;  // kept without a new mark: the next acquisition checks again
    // Counting this as healthy restarts the check interval, so the following callers do not each
    // wait for another ping on a full pool.
    markHealthy(*entry);
  }
  return current;
}

void registerBootstrapPool(DSNPoolTable& table, std::string_view address, const Handle& handle, PoolMarker mark) {
  std::string key = trimmed(address);
  if (key.empty()) throw core::Error("empty canonical database dsn");
  if (!handle) throw core::Error("database is nil");
  std::shared_ptr<DSNPool> entry = getDSNPool(table, key);
  std::lock_guard lk(entry->mu);
  if (entry->db) {
    // Registering the same handle again changes nothing. A different one is refused, because
    // sessions may already be using the first.
    if (entry->db == handle) return;
    throw core::Error("bootstrap pool already registered with a different database handle");
  }
  // Connect pinged it moments ago.
  configurePool(table, handle);
  mark(handle);
  entry->db = handle;
  markPoolHealthy(*entry);
}

// ---- The registry ------------------------------------------------------------------

PoolRegistry::~PoolRegistry() {
  // A warm-up still running reaches these tables; it ends within its own
  // time-out, and sooner once its session has ended.
  while (warmRunning_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Runs after the count has reached 0, or a warm-up could still open a pool in a table that was
  // already emptied.
  ShutdownAllPools();
}

void PoolRegistry::RegisterBootstrapDB(std::string_view address, const Handle& handle) {
  registerBootstrapPool(main_, address, handle, markPooledMainDB);
}

Handle PoolRegistry::AcquireMainDBByDSN(const core::Context& ctx, std::string_view address) {
  return acquireDSNDB(ctx, main_, address, markPooledMainDB, unmarkPooledMainDB);
}

Handle PoolRegistry::AcquireFilesDBByDSN(const core::Context& ctx, std::string_view address) {
  return acquireDSNDB(ctx, files_, address, markPooledFilesDB, unmarkPooledFilesDB);
}

void PoolRegistry::ShutdownAllPools() {
  // Closes handles even if sessions still hold them. The entries go too, so a later acquisition of
  // an address starts with a new one.
  shutdownPoolStore(main_, unmarkPooledMainDB);
  shutdownPoolStore(files_, unmarkPooledFilesDB);
}

void PoolRegistry::setCloseDatabasesHook(CloseDatabasesHook hook) {
  std::lock_guard lk(hookMu_);
  closeHook_ = std::move(hook);
}

CloseDatabasesHook PoolRegistry::closeDatabasesHook() const {
  std::lock_guard lk(hookMu_);
  // Returns a copy, so the caller can run the hook without holding hookMu_.
  return closeHook_;
}

unsigned PoolRegistry::BlockingThreadsForPools() const {
  const int64_t open = std::max<int64_t>(ActiveProfile().maxOpenConns, 1);
  // With 16 open connections this is 32 plus kBlockingThreadMargin. The lower bound of 1 keeps a
  // zero or negative limit from reaching the unsigned cast.
  return static_cast<unsigned>(2 * open) + kBlockingThreadMargin;
}

namespace {

PoolRegistry& poolsOf(const Session& s) {
  if (!s.Pools) throw core::Error("session has no pool registry");
  return *s.Pools;
}

}  // namespace

std::shared_ptr<db::Database> Session::MainDB(const core::Context& ctx) {
  std::string dsn = trimmed(DSN);
  if (dsn.empty()) throw core::Error("session database unavailable");
  PoolRegistry& pools = poolsOf(*this);
  // Held for the whole acquisition, so requests of one session go through one at a time, and
  // mainDSN and mainAcquired change together.
  std::lock_guard lk(dbPools.mu);
  try {
    Handle h = pools.AcquireMainDBByDSN(ctx, dsn);
    dbPools.mainDSN = dsn;
    dbPools.mainAcquired = true;
    return h;
  } catch (...) {
    // A failure also clears the record of an earlier success, so the fields describe the latest
    // attempt.
    dbPools.mainDSN.clear();
    dbPools.mainAcquired = false;
    throw;
  }
}

std::shared_ptr<db::Database> Session::FilesDB(const core::Context& ctx) {
  std::string dsn = trimmed(FilesDSN);
  if (dsn.empty()) throw core::Error("files database unavailable");
  PoolRegistry& pools = poolsOf(*this);
  // The same mutex as in MainDB: a slow open of one database also delays this session's
  // acquisition of the other.
  std::lock_guard lk(dbPools.mu);
  try {
    Handle h = pools.AcquireFilesDBByDSN(ctx, dsn);
    dbPools.filesDSN = dsn;
    dbPools.filesAcquired = true;
    return h;
  } catch (...) {
    dbPools.filesDSN.clear();
    dbPools.filesAcquired = false;
    throw;
  }
}

void StartWarmDatabases(const std::shared_ptr<Session>& s) {
  if (!s || !s->Pools) return;
  // armWarm cancels a previous warm-up and keeps the cancel of this one in
  // warmCancel, where ending the session finds it.
  core::Context ctx = s->armWarm();
  WarmDatabases(s, ctx);
}

void WarmDatabases(const std::shared_ptr<Session>& s, const core::Context& ctx) {
  if (!s || !s->Pools) return;
  std::atomic<size_t>& running = s->Pools->warmRunning_;
  // Counted before the thread exists; otherwise the registry's destructor could see 0 and finish
  // while the thread is starting. That wait also keeps the running reference valid.
  running.fetch_add(1);
  try {
    std::thread([s, ctx, &running] {
      // One time-out covers both databases, so a slow main open leaves less time for the files
      // database.
      auto wctx = core::Context::with_timeout(ctx, dbWarmTimeout);
      if (!wctx.done()) {
        // Results are discarded: the first request reports its own error.
        try {
          s->MainDB(wctx);
        } catch (...) {
        }
        if (!core::text::trim_space(s->FilesDSN).empty()) {
          try {
            s->FilesDB(wctx);
          } catch (...) {
          }
        }
      }
      wctx.cancel();
      // Must stay the thread's last use of the registry, since the destructor may go on as soon as
      // the count is 0.
      running.fetch_sub(1);
    }).detach();
  } catch (...) {
    // No thread: the first request opens the pools itself.
    running.fetch_sub(1);
  }
}

}  // namespace qorvan::session
