#pragma once
// The three stages in front of every protected route: the bearer-token check,
// the permissions-epoch sync and the central route policy.
#include <string>

#include "auth/explicit_gates.hpp"
#include "handler/app.hpp"
#include "http/request.hpp"
#include "session/session.hpp"

namespace qorvan::api {

// Turns "Authorization: Bearer <token>" into the request's session
// (locals "session" and "userId").
http::Handler AuthRequired(session::Manager& sessions);

// Stamps X-Permissions-Epoch and reloads the profile of a stale session
// from the application's pools (or revokes it from its session table).
http::Handler SessionPermissionsSync(handler::App& app);

// Applies the central route policy (off, audit or enforce) with the gates of
// the table.
http::Handler RoutePolicy(const auth::ExplicitGateTable& gates);

// The request's session, or nullptr (a request that did not pass AuthRequired).
const session::RequestSession* requestSession(const http::Ctx& c);

// The text after "Bearer " of the Authorization header, or "".
std::string bearerToken(const http::Ctx& c);

}  // namespace qorvan::api
