#pragma once
// Signed-in sessions, kept in memory and keyed by an opaque bearer token.
// One Manager per application object, beside its pool registry; a restart
// ends every session.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "session/user_info.hpp"

namespace qorvan::session {

class PoolRegistry;

// One clock reading: the wall time for display, the monotonic time for
// measuring idleness.
struct Instant {
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point mono;
};
using Clock = std::function<Instant()>;
Instant systemNow();

// The instant of a session's last successful validation. Validations of one
// session run at once under the table's shared lock, so it is kept in
// atomics and only ever moves forward.
class ActivityTime {
 public:
  ActivityTime() = default;
  ActivityTime(const ActivityTime& o) { store(o.load()); }
  ActivityTime& operator=(const ActivityTime& o) {
    store(o.load());
    return *this;
  }
  ActivityTime& operator=(const Instant& at) {
    store(at);
    return *this;
  }

  Instant load() const;
  void store(const Instant& at);
  // Moves to at unless a later instant is already kept.
  void advance(const Instant& at);

 private:
  std::atomic<int64_t> wall_{0};  // system clock, ns since its epoch
  std::atomic<int64_t> mono_{0};  // steady clock, ns since its epoch
};

// The pools a session has acquired; changed only under mu.
struct SessionDBPools {
  std::mutex mu;
  std::string mainDSN;
  bool mainAcquired = false;
  std::string filesDSN;
  bool filesAcquired = false;
};

struct Session {
  // Fixed at creation.
  std::string Token;
  // User and PermissionsEpoch are guarded by the manager's lock: read them
  // through Manager::View (or the copy Validate returns), never directly,
  // while the session may be in a manager.
  UserInfo User;
  std::string DSN;
  std::string FilesDSN;
  std::string ConnectionType;
  std::string ClientPlatform;
  std::string ClientDeviceId;
  Instant CreatedAt;
  ActivityTime LastActivity;
  std::chrono::nanoseconds IdleTimeout{0};  // 0 or less: never idles out
  uint64_t PermissionsEpoch = 0;
  SessionDBPools dbPools;
  // The registry whose pools MainDB and FilesDB use: the manager's, set at
  // creation. Fixed for the session's life.
  PoolRegistry* Pools = nullptr;
  std::mutex warmMu;
  std::function<void()> warmCancel;  // guarded by warmMu; empty when no warm-up runs

  // Cancels the running warm-up, if any.
  void stopWarm();
  // Cancels a previous warm-up and registers a new one: the returned context
  // ends when stopWarm is called (or the session ends).
  core::Context armWarm();
  // Forgets the session's pools; closes no handle. Waits for an acquisition
  // in flight, which holds dbPools.mu.
  void CloseDatabases();

  // The session's shared main / files handle from its registry
  // (session/pools.cpp), acquired under dbPools.mu. The handle belongs to the
  // pool: never close it. Throws "session database unavailable" / "files
  // database unavailable" for an empty address, else the pool's error.
  std::shared_ptr<db::Database> MainDB(const core::Context& ctx);
  std::shared_ptr<db::Database> FilesDB(const core::Context& ctx);
};

// Called by CloseDatabases with dbPools.mu held, before the flags are
// cleared, so the pool layer can release what it tracks for the session
// (PoolRegistry::setCloseDatabasesHook).
using CloseDatabasesHook = std::function<void(SessionDBPools&)>;

// A consistent copy of the fields that change while a session lives.
struct SessionView {
  UserInfo User;
  uint64_t PermissionsEpoch = 0;
  Instant LastActivity;
};

struct Validated {
  std::shared_ptr<Session> session;
  SessionView view;
};

// What the request local "session" holds (set by AuthRequired, refreshed by
// SessionPermissionsSync): the session and the copy of its profile that this
// request works with. Read it with ctx.local<RequestSession>("session").
struct RequestSession {
  std::shared_ptr<Session> session;
  SessionView view;
};
inline constexpr const char* kSessionLocal = "session";

inline constexpr std::string_view ErrSessionNotFound = "session not found";
inline constexpr std::string_view ErrSessionExpired = "session expired";

class Manager {
 public:
  // Sessions it creates take their databases from pools.
  explicit Manager(PoolRegistry& pools, Clock clock = systemNow);
  // Ends every session it still holds (their warm-ups stop).
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Registers a new session and returns it. Throws core::Error only when the
  // random source fails.
  std::shared_ptr<Session> Create(const UserInfo& user, std::chrono::nanoseconds idleTimeout, std::string dsn,
                                  std::string filesDSN, std::string_view connectionType, std::string_view clientPlatform,
                                  std::string_view clientDeviceId, uint64_t permissionsEpoch);
  // The live session of the token (exact bytes), now marked active, with a
  // copy of its profile and epoch. Throws core::Error "session not found" or
  // "session expired" (the expired session is removed).
  Validated Validate(const std::string& token);
  // Whether a later sign-in of its user ended the token's session (one of
  // the last few thousand so ended).
  bool WasReplaced(const std::string& token) const;
  void UpdateUser(const std::string& token, const UserInfo& user);
  void SetPermissionsEpoch(const std::string& token, uint64_t epoch);
  void Revoke(const std::string& token);
  int RevokeAllSessionsForUser(int64_t userID);
  int RevokeOtherSessionsForUser(int64_t userID, std::string_view dsn, const std::string& keepToken);

  // A copy of the session's changing fields, taken under the lock; also for
  // a session that has since been removed.
  SessionView View(const Session& s) const;
  // Number of sessions in the table (expired ones stay until presented).
  size_t size() const;

 private:
  // Validation, creation, updates and views share the lock; only inserts,
  // updates and removals take it alone. A removed session's warm-up and
  // pool flags are ended after the lock is released (endSession), since
  // CloseDatabases waits for an acquisition in flight.
  std::shared_ptr<Session> takeLocked(std::unordered_map<std::string, std::shared_ptr<Session>>::iterator it);
  static void endSession(const std::shared_ptr<Session>& s);

  PoolRegistry& pools_;
  Clock clock_;
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
  // Tokens a later sign-in of their user ended, so that the first browser
  // can say why it signs out; the oldest are forgotten first.
  std::unordered_set<std::string> replaced;
  std::deque<std::string> replacedOrder;
};

std::unique_ptr<Manager> NewManager(PoolRegistry& pools, Clock clock = systemNow);

// 64 lower-case hex characters from 32 random bytes.
std::string generateToken();

// "web", "android", or "desktop" for anything else.
std::string NormalizeClientPlatform(std::string_view platform);

}  // namespace qorvan::session
