#pragma once
// Point-of-sale supervisors: who may force a till's lock, and the check of a
// supervisor's name and password typed at a till. Password checks are
// limited per name and database, so a till cannot guess at server speed.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "http/request.hpp"
#include "ledger/branch_settings.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {
struct AuthUserProfile;
}

namespace qorvan::pos {

inline constexpr std::string_view ErrSupervisorRequired = "supervisorRequired";
inline constexpr std::string_view kPosSupervisorToken = "ops.settings";

// Full access or the supervisor token.
bool isPosSupervisor(const session::UserInfo& user);
// "administrator", "admin", "supervisor", or any name holding "admin"
// (trimmed, any case).
bool isPosSupervisorRoleName(std::string_view name);
// isPosSupervisor, or, while the role-name bypass is on, a supervisor's
// role or profile name, or the user name "admin".
bool isPosSupervisorUser(const session::UserInfo& user);
// The request's session user is a supervisor; false without a session.
bool canForcePosLock(const http::Ctx& c);

// "true", "1" or "yes" (trimmed, any case); a blank value reads the key's
// default.
bool branchSettingFlagTrue(const ledger::BranchSettings& settings, std::string_view key);

// A cash step the branch's flag key guards: nothing for a signed-in
// supervisor or while the flag is off, else the typed credentials must be
// a supervisor's (verifyPosSupervisorCredentials). Settings that cannot be
// read leave the defaults in force.
void enforcePosCashSupervisorCreds(const http::Ctx& c, const core::Context& ctx, const db::Querier& q,
                                   std::optional<int64_t> branchID, std::string_view flagKey, std::string_view username,
                                   std::string_view password);

// Throws "supervisorRequired" (blank name or password, a failed sign-in, not
// a supervisor, or the name resting after failures) or "unauthorized" (no
// session or no database address). Sign-in itself is not limited by it.
void verifyPosSupervisorCredentials(const http::Ctx& c, std::string_view username, std::string_view password);

// The refusal of a pair that did not sign in: a wrong name or password, an
// inactive user, a failed read, or the name resting after failures.
inline constexpr std::string_view ErrSupervisorSignInRefused = "invalid username or password";
// The limited check itself, for a non-blank trimmed name: the authenticated
// supervisor's profile. Throws ErrSupervisorSignInRefused (401),
// "supervisorRequired" for a user who is no supervisor, or "unauthorized"
// (401) without a session or a database address.
auth::AuthUserProfile authenticatePosSupervisor(const http::Ctx& c, std::string_view username,
                                                std::string_view password);

// Failed checks of one name on one database: after kMaxFailures within
// kWindow, checks rest until kWindow after the last failure.
class SupervisorCheckLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::minutes kWindow{15};

  bool resting(const std::string& key, Clock::time_point now);
  void failed(const std::string& key, Clock::time_point now);
  void succeeded(const std::string& key);

 private:
  void prune(std::deque<Clock::time_point>& q, Clock::time_point now) const;
  std::mutex mu_;
  std::map<std::string, std::deque<Clock::time_point>> failures_;
};

// The process's limiter.
SupervisorCheckLimiter& supervisorCheckLimiter();

}  // namespace qorvan::pos

namespace qorvan::pos {

// The plain name of a live user ("" for a missing user or one whose stored
// name cannot be read), as a till shows who holds a lock.
std::string posUserDisplayName(const core::Context& ctx, db::Tx& tx, int64_t userID);

}  // namespace qorvan::pos
