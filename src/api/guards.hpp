#pragma once
// The three stages in front of every protected route: the bearer-token check,
// the permissions-epoch sync and the central route policy.
#include <cstdint>
#include <functional>
#include <string>

#include "core/context.hpp"
#include "http/request.hpp"
#include "session/session.hpp"

namespace qorvan::http {

// Turns "Authorization: Bearer <token>" into the request's session
// (locals "session" and "userId").
Handler AuthRequired(session::Manager& sessions);

// A reloaded profile of a stale session, and whether the user is still active.
struct ReloadedProfile {
  session::UserInfo user;
  bool active = false;
};
// Reloads the profile of user id/name from the session's main database;
// throws core::Error when it cannot.
using ProfileReloader =
    std::function<ReloadedProfile(const core::Context&, const std::string& dsn, int64_t userId, const std::string& username)>;
void SetProfileReloader(ProfileReloader reloader);

// Stamps X-Permissions-Epoch and reloads the profile of a stale session
// (or revokes it).
Handler SessionPermissionsSync(session::Manager& sessions);

// Applies the central route policy (off, audit or enforce).
Handler RoutePolicy();

// The request's session, or nullptr (a request that did not pass AuthRequired).
const session::RequestSession* requestSession(const Ctx& c);

// The text after "Bearer " of the Authorization header, or "".
std::string bearerToken(const Ctx& c);

// Writes {"status":"error","message":message} with the status.
void refuse(Ctx& c, int status, std::string_view message);

}  // namespace qorvan::http
