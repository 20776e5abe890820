#pragma once
// The sign-in routes: POST /auth/login (public, rate limited), POST
// /auth/logout and GET /auth/me (protected).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/login.hpp"
#include "http/request.hpp"

namespace qorvan::auth {

// Idle time of a new session: a missing, zero or negative request takes the
// default, every request is capped. Both are settings.
inline constexpr std::string_view kSessionIdleDefaultEnv = "QORVAN_SESSION_IDLE_DEFAULT_MINUTES";
inline constexpr std::string_view kSessionIdleMaxEnv = "QORVAN_SESSION_IDLE_MAX_MINUTES";
inline constexpr int64_t kSessionIdleDefaultMinutes = 480;
inline constexpr int64_t kSessionIdleMaxMinutes = 1440;
int64_t effectiveSessionIdleMinutes(std::optional<int64_t> requested);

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

}  // namespace qorvan::auth
