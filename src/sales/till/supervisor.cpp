/*
 * Decides who counts as a supervisor at a till and checks a supervisor's typed credentials. A
 * guarded cash step enters at enforcePosCashSupervisorCreds, which passes a signed-in supervisor,
 * reads the branch flag, and only then hands over to verifyPosSupervisorCredentials and
 * authenticatePosSupervisor. The last asks the shared limiter before signing in and reports the
 * outcome to it afterwards. The limiter's state is one mutex-guarded map of recent failure times,
 * kept in memory for the life of the process.
 */
#include "sales/till/supervisor.hpp"

#include <climits>

#include "auth/login.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/user_identity.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/lease_check.hpp"
#include "handler/app.hpp"
#include "sales/till/branch_settings.hpp"
#include "session/session.hpp"
#include "auth/codes.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"

namespace qorvan::pos {
namespace {

// Each caller tests both this pointer and its session member before reading through them.
const session::RequestSession* requestSession(const http::Ctx& c) {
  return c.local<session::RequestSession>(session::kSessionLocal);
}

[[noreturn]] void supervisorRequired() { throw core::Error::coded(codes::kSupervisorRequired); }

}  // namespace

bool isPosSupervisor(const session::UserInfo& user) {
  return user.FullAccess || auth::OperationAllowed(user, kPosSupervisorToken);
}

bool isPosSupervisorRoleName(std::string_view name) {
  const std::string n = core::text::to_lower(core::text::trim_space(name));
  return n.find("admin") != std::string::npos || n == "supervisor";
}

// The permission test comes first, so the bypass is recorded only when a name alone gave the
// answer.
bool isPosSupervisorUser(const session::UserInfo& user) {
  if (isPosSupervisor(user)) return true;
  if (!auth::AllowRoleNameBypass()) return false;
  const bool byName = isPosSupervisorRoleName(user.Role) || isPosSupervisorRoleName(user.Permission) ||
                      core::text::to_lower(core::text::trim_space(user.Username)) == "admin";
  if (byName) auth::RecordNameBypassUsed();
  return byName;
}

bool canForcePosLock(const http::Ctx& c) {
  const auto* rs = requestSession(c);
  return rs && rs->session && isPosSupervisorUser(rs->view.User);
}

bool branchSettingFlagTrue(const ledger::BranchSettings& settings, std::string_view key) {
  auto valueIn = [&](const ledger::BranchSettings& s) {
    auto it = s.find(key);
    return it == s.end() ? std::string() : core::text::to_lower(core::text::trim_space(it->second));
  };
  // A value that is present but not blank decides by itself: " Yes " is true and "off" is false
  // without a look at the default. A key blank in both maps is false.
  std::string v = valueIn(settings);
  if (v.empty()) v = valueIn(posBranchSettingDefaults());
  return v == "true" || v == "1" || v == "yes";
}

void enforcePosCashSupervisorCreds(const http::Ctx& c, const core::Context& ctx, const db::Querier& q,
                                   std::optional<int64_t> branchID, std::string_view flagKey, std::string_view username,
                                   std::string_view password) {
  if (canForcePosLock(c)) return;
  ledger::BranchSettings settings;
  try {
    settings = loadPosBranchSettingsMap(ctx, q, branchID.value_or(0));
  } catch (const std::exception& e) {
    // A request that was cancelled or ran out of time must end here. On other failures settings is
    // still the empty map, so the flag lookup below falls through to the defaults.
    if (!ctx.err().empty()) throw;
    core::log_warn("pos cash supervisor check: branch settings not read, defaults apply: {}", e.what());
  }
  if (branchSettingFlagTrue(settings, flagKey)) verifyPosSupervisorCredentials(c, username, password);
}

void verifyPosSupervisorCredentials(const http::Ctx& c, std::string_view username, std::string_view password) {
  // Blank input is turned away before the limiter, so it never counts as a failure. The password
  // is not trimmed, since its spaces may belong to it.
  if (core::text::trim_space(username).empty() || password.empty()) {
    // The session is still checked first, as it always was.
    const auto* rs = requestSession(c);
    if (!rs || !rs->session || core::text::trim_space(rs->session->DSN).empty())
      throw core::Error::refusal(codes::kUnauthorized);
    supervisorRequired();
  }
  try {
    authenticatePosSupervisor(c, username, password);
  } catch (const core::Error& e) {
    // Only the refused sign-in is translated, and it is recognised by its text, so the two must
    // stay equal. "unauthorized" passes through unchanged.
    if (e.text() == ErrSupervisorSignInRefused) supervisorRequired();
    throw;
  }
}

auth::AuthUserProfile authenticatePosSupervisor(const http::Ctx& c, std::string_view username,
                                                std::string_view password) {
  const auto* rs = requestSession(c);
  if (!rs || !rs->session) throw core::Error::refusal(codes::kUnauthorized);
  const std::string dsn(core::text::trim_space(rs->session->DSN));
  if (dsn.empty()) throw core::Error::refusal(codes::kUnauthorized);
  const std::string name(core::text::trim_space(username));
  auto refused = [] { return core::Error::refusal(codes::kInvalidUsernameOrPasswordText); };

  auto& limiter = supervisorCheckLimiter();
  // The name is lowered so that "Sara" and " sara " share one count, and the database address
  // keeps equal names on different databases apart.
  const std::string key = dsn + '\n' + core::text::to_lower(name);
  const auto now = core::systemClock().now();
  // A resting name gets the same answer as a wrong password, and no sign-in is attempted.
  if (limiter.resting(key, now)) throw refused();
  auth::AuthUserProfile p;
  try {
    // Another user's sign-in, a step of its own beside the request's work.
    const db::OutsideRequestLease signIn;
    p = auth::authenticateUser(handler::app(c), c.context(), dsn, name, password);
  } catch (const core::Error& e) {
    // Only a wrong name or password counts toward the rest.
    if (e.text() == auth::ErrInvalidCredentials) limiter.failed(key, now);
    core::log_warn("pos supervisor check refused: {}", e.text());
    throw refused();
  }
  // This stands outside the try so its refusal is not turned into a failed sign-in. A right
  // password of a user who is no supervisor neither adds to the count nor clears it.
  if (!isPosSupervisorUser(p)) supervisorRequired();
  limiter.succeeded(key);
  return p;
}

// Callers hold mu_, since this changes a queue inside failures_ and takes no lock itself.
void SupervisorCheckLimiter::prune(std::deque<Clock::time_point>& q, Clock::time_point now) const {
  // Once resting, the run lasts until kWindow after its last failure.
  if (!q.empty() && now - q.back() >= kWindow) q.clear();
  while (static_cast<int>(q.size()) > kMaxFailures) q.pop_front();
}

bool SupervisorCheckLimiter::resting(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return false;
  prune(it->second, now);
  auto& q = it->second;
  if (q.empty()) {
    failures_.erase(it);
    return false;
  }
  if (static_cast<int>(q.size()) < kMaxFailures) return false;
  // The five kept failures must lie within one window. Failures at minutes 0, 2, 4, 6 and 8 span
  // 8, so the key rests until minute 23, when prune empties the queue. At 0, 4, 8, 12 and 16 they
  // span 16, so it does not rest.
  return q.back() - q.front() < kWindow;
}

void SupervisorCheckLimiter::failed(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Names tried once and never again would pile up: past a bound, forget
  // the runs that ended.
  if (failures_.size() >= 4096) {
    // The sweep must run before the entry below is taken: a new entry's queue is empty and would
    // be erased while q refers to it. 4096 starts a sweep and is no hard cap, as runs still inside
    // the window stay.
    std::erase_if(failures_, [&](const auto& kv) { return kv.second.empty() || now - kv.second.back() >= kWindow; });
  }
  auto& q = failures_[key];
  prune(q, now);
  q.push_back(now);
  while (static_cast<int>(q.size()) > kMaxFailures) q.pop_front();
}

void SupervisorCheckLimiter::succeeded(const std::string& key) {
  std::lock_guard lock(mu_);
  failures_.erase(key);
}

SupervisorCheckLimiter& supervisorCheckLimiter() {
  static SupervisorCheckLimiter limiter;
  return limiter;
}

std::string posUserDisplayName(const core::Context& ctx, db::Tx& tx, int64_t userID) {
  if (userID <= 0 || userID > INT32_MAX) return {};
  // IS DISTINCT FROM TRUE also accepts a null deletion flag, which "= FALSE" would leave out.
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"userName\" AS \"n\" FROM \"user\" WHERE \"userId\" = ? "
                          "AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
                          {userID});
  if (!row) return {};
  return auth::ReadableUsername(row->opt_string("n").value_or(""));
}

}  // namespace qorvan::pos
