#include "session/session.hpp"

#include "core/text.hpp"

#include <utility>
#include <vector>

#include "core/error.hpp"
#include "security/crypto.hpp"

namespace qorvan::session {

namespace {

std::string_view trim(std::string_view s) { return core::text::trim_ascii(s); }

std::string lower(std::string_view s) { return core::text::ascii_lower(s); }

struct HookSlot {
  std::mutex mu;
  CloseDatabasesHook hook;
};

HookSlot& hookSlot() {
  static HookSlot slot;
  return slot;
}

}  // namespace

Instant systemNow() { return Instant{std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }

void setCloseDatabasesHook(CloseDatabasesHook hook) {
  auto& slot = hookSlot();
  std::lock_guard lk(slot.mu);
  slot.hook = std::move(hook);
}

void Session::stopWarm() {
  std::function<void()> cancel;
  {
    std::lock_guard lk(warmMu);
    cancel = std::exchange(warmCancel, nullptr);
  }
  if (cancel) cancel();
}

core::Context Session::armWarm() {
  auto ctx = core::Context::with_cancel(core::Context::background());
  std::function<void()> previous;
  {
    std::lock_guard lk(warmMu);
    previous = std::exchange(warmCancel, [ctx] { ctx.cancel(); });
  }
  if (previous) previous();
  return ctx;
}

void Session::CloseDatabases() {
  CloseDatabasesHook hook;
  {
    auto& slot = hookSlot();
    std::lock_guard lk(slot.mu);
    hook = slot.hook;
  }
  std::lock_guard lk(dbPools.mu);
  if (hook) hook(dbPools);
  dbPools.mainAcquired = false;
  dbPools.mainDSN.clear();
  dbPools.filesAcquired = false;
  dbPools.filesDSN.clear();
}

Manager::Manager(Clock clock) : clock_(clock ? std::move(clock) : Clock(systemNow)) {}

std::unique_ptr<Manager> NewManager(Clock clock) { return std::make_unique<Manager>(std::move(clock)); }

Manager& Sessions() {
  static Manager manager;
  return manager;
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

  std::unique_lock lk(mu);
  sessions.insert_or_assign(s->Token, s);
  return s;
}

void Manager::endLocked(std::unordered_map<std::string, std::shared_ptr<Session>>::iterator it) {
  // Keep the record alive past the erase; requests may still hold it.
  std::shared_ptr<Session> s = it->second;
  if (s) {
    s->stopWarm();
    s->CloseDatabases();
  }
  sessions.erase(it);
}

Validated Manager::Validate(const std::string& token) {
  std::unique_lock lk(mu);
  auto it = sessions.find(token);
  if (it == sessions.end()) throw core::Error::coded(std::string(ErrSessionNotFound));
  Session& s = *it->second;
  Instant now = clock_();
  if (s.IdleTimeout > std::chrono::nanoseconds::zero() && now.mono - s.LastActivity.mono > s.IdleTimeout) {
    endLocked(it);
    throw core::Error::coded(std::string(ErrSessionExpired));
  }
  s.LastActivity = now;
  return Validated{it->second, SessionView{s.User, s.PermissionsEpoch, s.LastActivity}};
}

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
  std::unique_lock lk(mu);
  auto it = sessions.find(token);
  if (it != sessions.end()) endLocked(it);
}

int Manager::RevokeAllSessionsForUser(int64_t userID) {
  if (userID <= 0) return 0;
  std::unique_lock lk(mu);
  int ended = 0;
  for (auto it = sessions.begin(); it != sessions.end();) {
    auto next = std::next(it);
    if (it->second->User.ID == userID) {
      endLocked(it);
      ++ended;
    }
    it = next;
  }
  return ended;
}

int Manager::RevokeOtherSessionsForUser(int64_t userID, std::string_view dsn, const std::string& keepToken) {
  std::string_view address = trim(dsn);
  if (userID <= 0 || address.empty()) return 0;
  std::unique_lock lk(mu);
  int ended = 0;
  for (auto it = sessions.begin(); it != sessions.end();) {
    auto next = std::next(it);
    const Session& s = *it->second;
    if (s.Token != keepToken && s.User.ID == userID && trim(s.DSN) == address) {
      endLocked(it);
      ++ended;
    }
    it = next;
  }
  return ended;
}

SessionView Manager::View(const Session& s) const {
  std::shared_lock lk(mu);
  return SessionView{s.User, s.PermissionsEpoch, s.LastActivity};
}

size_t Manager::size() const {
  std::shared_lock lk(mu);
  return sessions.size();
}

std::string generateToken() { return security::hex_encode(security::random_bytes(32)); }

std::string NormalizeClientPlatform(std::string_view platform) {
  std::string p = lower(trim(platform));
  if (p == "web" || p == "android") return p;
  return "desktop";
}


}  // namespace qorvan::session
