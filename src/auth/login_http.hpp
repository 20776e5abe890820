#pragma once
// The sign-in routes: POST /auth/login (public, rate limited), POST
// /auth/logout and GET /auth/me (protected).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/login.hpp"
#include "handler/app.hpp"
#include "http/request.hpp"

namespace qorvan::auth {

// Idle time of a new session: a missing, zero or negative request takes the
// settings' default, every request is capped by the settings' maximum.
int64_t effectiveSessionIdleMinutes(const handler::Settings& settings, std::optional<int64_t> requested);

struct DBConnectionRequest {
  std::string connectionType;
  std::string server;
  std::string database;
  std::string filesDatabase;
  std::string user;      // accepted, not used: the login is the server's own
  std::string password;  // accepted, not used
};

struct LoginRequest {
  std::string username;
  std::string password;
  DBConnectionRequest connection;
  std::optional<int64_t> sessionIdleMinutes;
  std::string clientPlatform;
  std::string clientDeviceId;

  // Nothing for a body that is not a JSON object of the expected types
  // (null reads as an empty request).
  static std::optional<LoginRequest> fromJSON(const nlohmann::json& j);
};

// "web", "android" or "desktop"; a "client" connection with a valid device
// id counts as "android".
std::string effectiveLoginClientPlatform(std::string_view connectionType, const LoginRequest& req);

void Login(http::Ctx& c);
void Logout(http::Ctx& c);
void SessionMe(http::Ctx& c);

// What a sign-in to an embedded database starts besides the session (the
// printing module plugs the report engine's warm-up).
void plugEmbeddedSignIn(handler::App& app, std::function<void()> fn);

}  // namespace qorvan::auth
