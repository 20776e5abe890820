/*
 * Builds the request stages that turn a bearer token into a session, refresh that session's user
 * when the permissions epoch has moved, and decide whether the route may be used. The stages hand
 * over through the request's locals: AuthRequired stores a RequestSession, SessionPermissionsSync
 * replaces it with a refreshed one, and RoutePolicy reads what is there, so they have to run in
 * that order. A stage passes the request on with next() and stops it by throwing.
 */
#include "api/guards.hpp"

#include <optional>

#include "auth/login.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/policy_audit.hpp"
#include "auth/route_policy.hpp"
#include "auth/user_store.hpp"
#include "core/log.hpp"
#include "api/codes.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "setup/codes.hpp"

namespace qorvan::api {
namespace {

using http::Ctx;
using http::Handler;

// The trailing space belongs to the match and the comparison is case-sensitive, so "bearer abc"
// does not count as a bearer header.
constexpr std::string_view kBearer = "Bearer ";

}  // namespace

const session::RequestSession* requestSession(const Ctx& c) {
  return c.local<session::RequestSession>(session::kSessionLocal);
}

std::string bearerToken(const Ctx& c) {
  std::string h = c.req().header("Authorization");
  // The prefix is 7 characters long: "Bearer " alone yields "", while "Bearer x" yields "x".
  if (h.size() <= kBearer.size() || h.compare(0, kBearer.size(), kBearer) != 0) return {};
  return h.substr(kBearer.size());
}

// The handler keeps a reference, so the session manager must outlive the route table that holds
// it.
Handler AuthRequired(session::Manager& sessions) {
  return [&sessions](Ctx& c) {
    std::string h = c.req().header("Authorization");
    if (h.empty()) throw core::Error::refusal(codes::kMissingAuthorizationTokenText);
    if (h.size() <= kBearer.size() || h.compare(0, kBearer.size(), kBearer) != 0) {
      throw core::Error::refusal(codes::kInvalidAuthorizationHeaderText);
    }
    std::string token = h.substr(kBearer.size());
    session::Validated v;
    try {
      v = sessions.Validate(token);
    } catch (const core::Error& e) {
      // Expiry is tested before replacement, so an expired session gets the inactivity reply even
      // if a later sign-in also replaced it.
      if (e.is(session::ErrSessionExpired)) throw core::Error::refusal(codes::kSessionExpiredDueToInactivityText);
      // The reply says why when a later sign-in of the user ended the session.
      if (sessions.WasReplaced(token)) throw core::Error::refusal(codes::kInvalidSessionText, "signedInElsewhere");
      throw core::Error::refusal(codes::kInvalidSessionText);
    }
    // Read before the next line moves the view away.
    int64_t uid = v.view.User.ID;
    c.set_local(session::kSessionLocal, session::RequestSession{std::move(v.session), std::move(v.view)});
    c.set_local<int64_t>("userId", uid);
    c.next();
  };
}

// The profile as stored now, or nothing when the user is gone or inactive
// (the session then ends). Any other failure to read it (a time-out, a
// lock, a busy pool) is this request's error: the session stays, and the
// next request reads the profile again.
static std::optional<session::UserInfo> reloadedUser(handler::App& app, const Ctx& c,
                                                     const session::RequestSession& rs) {
  auth::AuthUserProfile p;
  try {
    p = auth::reloadAuthUserProfile(app, c.context(), rs.session->DSN, rs.view.User.ID, rs.view.User.Username);
  } catch (const core::Error& e) {
    if (e.is(auth::ErrUserNotFound) || e.is(auth::ErrInvalidSessionProfile)) {
      core::log_warn("permission sync: user {} is gone: {}", rs.view.User.ID, e.what());
      return std::nullopt;
    }
    core::log_warn("permission sync: profile of user {} not reloaded, the session stays: {}", rs.view.User.ID, e.what());
    throw;
  }
  // An inactive user gives the same empty result as a missing one, which makes the caller revoke
  // the token.
  if (!p.Active) return std::nullopt;
  return auth::toSessionUser(p);
}

Handler SessionPermissionsSync(handler::App& app) {
  return [&app](Ctx& c) {
    session::Manager& sessions = app.sessions;
    namespace pe = auth::permissionepoch;
    c.res().set_header("X-Permissions-Epoch", pe::HeaderValue());
    auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
    if (!rs || !rs->session) return c.next();
    // Any difference counts, not just a lower number: a session at epoch 4 while the current one
    // is 5 reloads its profile, and one already at 5 goes on without reading the database.
    if (pe::Current() == rs->view.PermissionsEpoch) return c.next();

    std::optional<session::UserInfo> user = reloadedUser(app, c, *rs);
    const std::string& token = rs->session->Token;
    if (!user) {
      std::string t = bearerToken(c);
      if (!t.empty()) sessions.Revoke(t);
      throw core::Error::refusal(codes::kInvalidSessionText);
    }
    // This updates the session table for later requests; the view in this request's locals is a
    // separate copy and is replaced below.
    sessions.UpdateUser(token, *user);
    uint64_t epoch = pe::Current();
    sessions.SetPermissionsEpoch(token, epoch);
    // The rest of this request sees the new profile.
    session::RequestSession fresh{rs->session, rs->view};
    // The user is moved out here, so UpdateUser has to come first.
    fresh.view.User = std::move(*user);
    fresh.view.PermissionsEpoch = epoch;
    c.set_local(session::kSessionLocal, std::move(fresh));
    c.next();
  };
}

Handler RoutePolicy(const auth::ExplicitGateTable& gates) {
  return [&gates](Ctx& c) {
    const auto* rs = requestSession(c);
    const session::UserInfo* user = rs ? &rs->view.User : nullptr;
    auto d = auth::DecideRoutePolicy(c.req().method, c.req().path, user, gates, auth::policyAuditCounters());
    // Only Deny stops the request; every other verdict lets it through.
    if (d.verdict == auth::PolicyVerdict::Deny) throw core::Error::refusal(codes::kForbiddenOperation);
    c.next();
  };
}

}  // namespace qorvan::api
