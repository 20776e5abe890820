#pragma once
// The shared database pools of a PoolRegistry: one handle per address for
// main databases and one per address for files databases, opened on first
// use, checked at most once per 30 s (never while saturated), replaced when
// it turns out to have been closed, and closed only by ShutdownAllPools (or
// when the registry goes). Users of a shared handle never close it;
// IsPooledMainDB / IsPooledFilesDB tell them which handles are shared.
//
// Keys are the address text as given, trimmed: callers pass canonical
// addresses (core::firebird::CanonicalDSN), so two spellings of one database
// meet in one entry.
//
// Lock order: the session table, then a session's warmMu or dbPools.mu, then
// an entry's mu, then the pool-profile lock. An entry's mu is held only for
// reading and writing its fields.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "session/pool_profile.hpp"
#include "session/session.hpp"

namespace qorvan::session {

inline constexpr std::chrono::seconds dbHealthCheckInterval{30};
inline constexpr std::chrono::seconds dbHealthPingTimeout{5};
inline constexpr std::chrono::seconds dbWarmTimeout{30};

// ---- Marker sets -----------------------------------------------------------
// Process-wide: they record which handle objects some registry shares, which
// is a fact about the handle (the schema cache and releaseSessionDB ask it
// of a bare handle).

void markPooledMainDB(const std::shared_ptr<db::Database>& handle);
void unmarkPooledMainDB(const std::shared_ptr<db::Database>& handle);
void markPooledFilesDB(const std::shared_ptr<db::Database>& handle);
void unmarkPooledFilesDB(const std::shared_ptr<db::Database>& handle);
// False for no handle.
bool IsPooledMainDB(const db::Database* handle);
bool IsPooledFilesDB(const db::Database* handle);
inline bool IsPooledMainDB(const std::shared_ptr<db::Database>& h) { return IsPooledMainDB(h.get()); }
inline bool IsPooledFilesDB(const std::shared_ptr<db::Database>& h) { return IsPooledFilesDB(h.get()); }

using PoolMarker = void (*)(const std::shared_ptr<db::Database>&);

// ---- Pool entries and tables -------------------------------------------------

// One address of one table. Every read or change of db, lastHealthyAt and
// busy happens under mu, which is never held across an open or a ping: the
// caller that opens or checks the handle marks the entry busy instead. While
// it is busy, other callers get the handle being checked, or wait for the
// one being opened.
struct DSNPool {
  std::mutex mu;
  std::shared_ptr<db::Database> db;
  std::chrono::steady_clock::time_point lastHealthyAt{};  // zero: never
  bool busy = false;
  std::condition_variable idle;  // busy has ended
};

// A concurrent table from address text to entry. An entry stays until
// ShutdownAllPools; its contents change, the entry is never replaced. Its
// handles are opened and configured by the settings of its registry.
class DSNPoolTable {
 public:
  DSNPoolTable(bool files, const PoolSettings& settings) : files_(files), settings_(settings) {}
  DSNPoolTable(const DSNPoolTable&) = delete;
  DSNPoolTable& operator=(const DSNPoolTable&) = delete;

  bool files() const { return files_; }
  const PoolSettings& settings() const { return settings_; }
  std::shared_ptr<DSNPool> load(const std::string& key) const;
  // The entry for key; a new empty one is stored when there is none, and
  // whichever entry ends up in the table is returned.
  std::shared_ptr<DSNPool> loadOrStore(const std::string& key);
  void erase(const std::string& key, const std::shared_ptr<DSNPool>& entry);
  std::vector<std::pair<std::string, std::shared_ptr<DSNPool>>> snapshot() const;
  size_t size() const;

 private:
  bool files_;
  const PoolSettings& settings_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<DSNPool>> m_;
};

// ---- Pool operations ---------------------------------------------------------
// Errors are thrown as core::Error; open and ping errors of the database
// layer pass up unchanged.

std::shared_ptr<DSNPool> getDSNPool(DSNPoolTable& table, std::string_view address);
// The table's ApplyFilesPoolSettings for the files table, else its
// ApplyPoolSettings.
void configurePool(const DSNPoolTable& table, const std::shared_ptr<db::Database>& handle);
// Pings under a 5 s time-out derived from ctx; no handle: "database is nil".
void pingDB(const core::Context& ctx, const std::shared_ptr<db::Database>& handle);
bool poolNeedsHealthCheck(const DSNPool* entry);
bool poolAllConnectionsBusy(const std::shared_ptr<db::Database>& handle);
void markPoolHealthy(DSNPool& entry);
// The text, trimmed and lower-cased, contains "database is closed".
bool isDatabaseClosed(const std::exception* err);
// A deadline error while ctx itself is still live: the ping's own 5 s ran
// out, so the pool is busy rather than broken.
bool pingFailureIsPoolBusy(const core::Context& ctx, const std::exception* err);
// By the caller that marked the entry busy, without its lock: makes the
// entry hold a working handle.
std::shared_ptr<db::Database> ensureAlivePoolDB(const core::Context& ctx, const DSNPoolTable& table, DSNPool* entry,
                                                std::string_view address, PoolMarker mark, PoolMarker unmark);
// The one way to obtain a shared handle.
std::shared_ptr<db::Database> acquireDSNDB(const core::Context& ctx, DSNPoolTable& table, std::string_view address,
                                           PoolMarker mark, PoolMarker unmark);
void registerBootstrapPool(DSNPoolTable& table, std::string_view address, const std::shared_ptr<db::Database>& handle,
                           PoolMarker mark);

// ---- The registry -------------------------------------------------------------

// Threads for the HTTP server's blocking work: the active profile's max open
// attachments for a main and for a files pool, plus kBlockingThreadMargin for
// requests on other databases, sign-ins and work that waits on a row lock or
// computes.
inline constexpr unsigned kBlockingThreadMargin = 16;

// The pool registry of one application: the main and files tables, the pool
// profile of their handles (PoolSettings) and the warm-ups of its sessions.
// When it goes it waits for those warm-ups and closes every shared handle.
class PoolRegistry : public PoolSettings {
 public:
  PoolRegistry() = default;
  ~PoolRegistry();

  DSNPoolTable& mainDSNPools() { return main_; }
  DSNPoolTable& filesDSNPools() { return files_; }

  // Makes the start-up handle (from Connect) the shared main pool of address.
  void RegisterBootstrapDB(std::string_view address, const std::shared_ptr<db::Database>& handle);
  // The shared main / files handle of an address, also for code without a
  // session. The handle belongs to the pool: never close it.
  std::shared_ptr<db::Database> AcquireMainDBByDSN(const core::Context& ctx, std::string_view address);
  std::shared_ptr<db::Database> AcquireFilesDBByDSN(const core::Context& ctx, std::string_view address);
  // Closes every shared handle and empties both tables (at shutdown).
  void ShutdownAllPools();

  // 2 x the active profile's max open + kBlockingThreadMargin.
  unsigned BlockingThreadsForPools() const;

  // Warm-ups of this registry's sessions whose task has not ended yet
  // (tests wait for 0).
  size_t warmUpsInFlight() const { return warmRunning_.load(); }

  // What its sessions' CloseDatabases runs (session.hpp); set it before
  // sessions end; an empty function removes it.
  void setCloseDatabasesHook(CloseDatabasesHook hook);
  CloseDatabasesHook closeDatabasesHook() const;

 private:
  friend void WarmDatabases(const std::shared_ptr<Session>& s, const core::Context& ctx);

  DSNPoolTable main_{false, *this};
  DSNPoolTable files_{true, *this};
  std::atomic<size_t> warmRunning_{0};
  mutable std::mutex hookMu_;
  CloseDatabasesHook closeHook_;
};

// The session's warm-up: cancels a previous one, then opens and checks its
// main pool and then its files pool (of the session's registry) in the
// background within 30 s. Logs nothing; cancelled when the session ends. No
// session, or one without a registry: nothing.
void StartWarmDatabases(const std::shared_ptr<Session>& s);
void WarmDatabases(const std::shared_ptr<Session>& s, const core::Context& ctx);

}  // namespace qorvan::session
