/*
 * Keeps the table of signed-in sessions and ends them by idle time-out, revocation or destruction
 * of the manager. A session enters through Create, is looked up and marked active by Validate, and
 * leaves through takeLocked, or through the swap in the destructor. Removal has two steps: the
 * entry is taken out under the exclusive table lock, then endSession cancels its warm-up and
 * clears its pool flags with that lock released. Requests may hold a session after its removal, so
 * its profile and epoch are handed out as copies made under the lock.
 */
#include "session/session.hpp"

#include "core/text.hpp"

#include <utility>
#include <vector>

#include "core/error.hpp"
#include "security/crypto.hpp"
#include "session/pools.hpp"
#include "core/codes.hpp"
#include "session/codes.hpp"

namespace qorvan::session {

namespace {

std::string_view trim(std::string_view s) { return core::text::trim_ascii(s); }

std::string lower(std::string_view s) { return core::text::ascii_lower(s); }

}  // namespace

Instant systemNow() { return Instant{std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }

Instant ActivityTime::load() const {
  using namespace std::chrono;
  // The casts are explicit because a clock's own tick may be coarser than the nanoseconds kept
  // here, and such a conversion is not implicit.
  return Instant{system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(wall_.load()))),
                 steady_clock::time_point(duration_cast<steady_clock::duration>(nanoseconds(mono_.load())))};
}

void ActivityTime::store(const Instant& at) {
  using namespace std::chrono;
  wall_.store(duration_cast<nanoseconds>(at.wall.time_since_epoch()).count());
  mono_.store(duration_cast<nanoseconds>(at.mono.time_since_epoch()).count());
}

void ActivityTime::advance(const Instant& at) {
  using namespace std::chrono;
  const int64_t mono = duration_cast<nanoseconds>(at.mono.time_since_epoch()).count();
  int64_t cur = mono_.load();
  // A failed exchange reloads cur, so the loop ends as soon as another thread has stored the same
  // or a later time. With 100 kept and 110 and 120 arriving together, 110 either goes in first and
  // is overtaken, or sees 120 and gives up.
  while (cur < mono) {
    if (mono_.compare_exchange_weak(cur, mono)) {
      wall_.store(duration_cast<nanoseconds>(at.wall.time_since_epoch()).count());
      return;
    }
  }
}

void Session::stopWarm() {
  std::function<void()> cancel;
  {
    std::lock_guard lk(warmMu);
    cancel = std::exchange(warmCancel, nullptr);
  }
  // Runs after warmMu is released, so whatever the cancellation triggers may take that lock again.
  // The exchange emptied the field, so a second stopWarm does nothing.
  if (cancel) cancel();
}

core::Context Session::armWarm() {
  auto ctx = core::Context::with_cancel(core::Context::background());
  std::function<void()> previous;
  {
    std::lock_guard lk(warmMu);
    // The new cancel function is in place before the old one runs, so a stopWarm from here on
    // reaches the new context. When two calls overlap, each takes out what the other left, and
    // just the last context stays uncancelled.
    previous = std::exchange(warmCancel, [ctx] { ctx.cancel(); });
  }
  if (previous) previous();
  return ctx;
}

void Session::CloseDatabases() {
  // Without a registry there is no hook, but the flags are still cleared. The hook is copied out
  // before dbPools.mu is taken.
  CloseDatabasesHook hook = Pools ? Pools->closeDatabasesHook() : nullptr;
  std::lock_guard lk(dbPools.mu);
  // The hook still sees the addresses and flags here. It must not lock dbPools.mu itself, as the
  // mutex is held and not recursive.
  if (hook) hook(dbPools);
  dbPools.mainAcquired = false;
  dbPools.mainDSN.clear();
  dbPools.filesAcquired = false;
  dbPools.filesDSN.clear();
}

// An empty clock falls back to systemNow, so clock_ can be called without a check. Sessions keep a
// plain pointer to the registry, which must therefore outlive the manager and its sessions.
Manager::Manager(PoolRegistry& pools, Clock clock)
    : pools_(pools), clock_(clock ? std::move(clock) : Clock(systemNow)) {}

Manager::~Manager() {
  std::unordered_map<std::string, std::shared_ptr<Session>> ended;
  {
    std::unique_lock lk(mu);
    // Swapping empties the table in one step, so the sessions are ended without holding mu.
    ended.swap(sessions);
  }
  for (const auto& [token, s] : ended) endSession(s);
}

std::unique_ptr<Manager> NewManager(PoolRegistry& pools, Clock clock) {
  return std::make_unique<Manager>(pools, std::move(clock));
}

std::shared_ptr<Session> Manager::Create(const UserInfo& user, std::chrono::nanoseconds idleTimeout, std::string dsn,
                                         std::string filesDSN, std::string_view connectionType,
                                         std::string_view clientPlatform, std::string_view clientDeviceId,
                                         uint64_t permissionsEpoch) {
  auto s = std::make_shared<Session>();
  s->Token = generateToken();
  Instant now = clock_();
  s->CreatedAt = now;
  s->LastActivity = now;
  s->ClientPlatform = NormalizeClientPlatform(clientPlatform);
  s->ConnectionType = lower(trim(connectionType));
  s->ClientDeviceId = std::string(trim(clientDeviceId));
  s->DSN = std::move(dsn);
  s->FilesDSN = std::move(filesDSN);
  s->User = user;
  s->IdleTimeout = idleTimeout;
  s->PermissionsEpoch = permissionsEpoch;
  s->Pools = &pools_;

  // The session is filled in before the lock is taken, since no other thread can reach it until it
  // is in the table.
  std::unique_lock lk(mu);
  sessions.insert_or_assign(s->Token, s);
  return s;
}

// The caller holds mu exclusively and passes a valid iterator, which is invalid afterwards.
std::shared_ptr<Session> Manager::takeLocked(std::unordered_map<std::string, std::shared_ptr<Session>>::iterator it) {
  // Kept alive past the erase; requests may still hold it.
  std::shared_ptr<Session> s = std::move(it->second);
  sessions.erase(it);
  return s;
}

// Call it without mu: CloseDatabases can wait for an acquisition in flight, and would hold up
// every request meanwhile. The warm-up is cancelled first, so that one holding dbPools.mu is
// already told to stop.
void Manager::endSession(const std::shared_ptr<Session>& s) {
  if (!s) return;
  s->stopWarm();
  s->CloseDatabases();
}

namespace {

bool idleExpired(const Session& s, const Instant& now) {
  // Idleness is measured on the monotonic clock, so changes to the system time end no session. The
  // limit itself still counts as live: with a 10-minute time-out, exactly 10 minutes idle passes.
  // A last activity later than now gives a negative span, which is not expired.
  return s.IdleTimeout > std::chrono::nanoseconds::zero() && now.mono - s.LastActivity.load().mono > s.IdleTimeout;
}

}  // namespace

// Live sessions need just the shared lock, because the activity time is atomic. An expired one is
// looked up and tested again under the exclusive lock, since the table may have changed between
// the two locks.
Validated Manager::Validate(const std::string& token) {
  const Instant now = clock_();
  {
    std::shared_lock lk(mu);
    auto it = sessions.find(token);
    if (it == sessions.end()) throw core::Error::coded(codes::kSessionNotFoundText);
    Session& s = *it->second;
    if (!idleExpired(s, now)) {
      s.LastActivity.advance(now);
      return Validated{it->second, SessionView{s.User, s.PermissionsEpoch, s.LastActivity.load()}};
    }
  }
  std::shared_ptr<Session> ended;
  {
    std::unique_lock lk(mu);
    auto it = sessions.find(token);
    // Gone meanwhile: another request saw it expire and removed it.
    if (it != sessions.end()) {
      Session& s = *it->second;
      if (!idleExpired(s, now)) {
        // A validation that read the clock earlier slid the window first.
        s.LastActivity.advance(now);
        return Validated{it->second, SessionView{s.User, s.PermissionsEpoch, s.LastActivity.load()}};
      }
      ended = takeLocked(it);
    }
  }
  // Does nothing when another thread had already removed the session; the caller gets the expired
  // error either way.
  endSession(ended);
  throw core::Error::coded(codes::kSessionExpiredText);
}

// An unknown token is ignored. Views copied earlier keep the old profile until the next Validate
// or View.
void Manager::UpdateUser(const std::string& token, const UserInfo& user) {
  std::unique_lock lk(mu);
  auto it = sessions.find(token);
  if (it != sessions.end()) it->second->User = user;
}

void Manager::SetPermissionsEpoch(const std::string& token, uint64_t epoch) {
  std::unique_lock lk(mu);
  auto it = sessions.find(token);
  if (it != sessions.end()) it->second->PermissionsEpoch = epoch;
}

void Manager::Revoke(const std::string& token) {
  std::shared_ptr<Session> ended;
  {
    std::unique_lock lk(mu);
    auto it = sessions.find(token);
    if (it != sessions.end()) ended = takeLocked(it);
  }
  endSession(ended);
}

int Manager::RevokeAllSessionsForUser(int64_t userID) {
  if (userID <= 0) return 0;
  std::vector<std::shared_ptr<Session>> ended;
  {
    std::unique_lock lk(mu);
    for (auto it = sessions.begin(); it != sessions.end();) {
      // Erasing from an unordered_map invalidates just the erased iterator, so the successor is
      // fetched before takeLocked.
      auto next = std::next(it);
      if (it->second->User.ID == userID) ended.push_back(takeLocked(it));
      it = next;
    }
  }
  for (const auto& s : ended) endSession(s);
  return static_cast<int>(ended.size());
}

bool Manager::WasReplaced(const std::string& token) const {
  std::shared_lock lk(mu);
  return replaced.count(token) > 0;
}

int Manager::RevokeOtherSessionsForUser(int64_t userID, std::string_view dsn, const std::string& keepToken) {
  std::string_view address = trim(dsn);
  // An empty address ends nothing; otherwise it would match sessions stored without one.
  if (userID <= 0 || address.empty()) return 0;
  std::vector<std::shared_ptr<Session>> ended;
  {
    std::unique_lock lk(mu);
    for (auto it = sessions.begin(); it != sessions.end();) {
      auto next = std::next(it);
      const Session& s = *it->second;
      // Create stores the address untrimmed, so both sides are trimmed here. The comparison is
      // case-sensitive.
      if (s.Token != keepToken && s.User.ID == userID && trim(s.DSN) == address) ended.push_back(takeLocked(it));
      it = next;
    }
    constexpr std::size_t kRememberedReplaced = 4096;
    for (const auto& s : ended) {
      // A token enters the queue only when it is new to the set, which keeps both in step. The
      // 4097th token pushes out the oldest, so memory stays bounded.
      if (!replaced.insert(s->Token).second) continue;
      replacedOrder.push_back(s->Token);
      if (replacedOrder.size() > kRememberedReplaced) {
        replaced.erase(replacedOrder.front());
        replacedOrder.pop_front();
      }
    }
  }
  for (const auto& s : ended) endSession(s);
  return static_cast<int>(ended.size());
}

SessionView Manager::View(const Session& s) const {
  std::shared_lock lk(mu);
  return SessionView{s.User, s.PermissionsEpoch, s.LastActivity.load()};
}

size_t Manager::size() const {
  std::shared_lock lk(mu);
  return sessions.size();
}

std::string generateToken() { return security::hex_encode(security::random_bytes(32)); }

// " Android " gives "android"; an empty or unknown name such as "ios" gives "desktop".
std::string NormalizeClientPlatform(std::string_view platform) {
  std::string p = lower(trim(platform));
  if (p == "web" || p == "android") return p;
  return "desktop";
}

}  // namespace qorvan::session
