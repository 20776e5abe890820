#include "auth/login_http.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>

#include "auth/db_path_policy.hpp"
#include "auth/host_resolution.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/user_identity.hpp"
#include "core/apierr.hpp"
#include "core/config.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "http/error_log.hpp"
#include "session/handler_db.hpp"
#include "session/pools.hpp"
#include "session/session.hpp"
#include "setup/manifest.hpp"

namespace qorvan::auth {
namespace {

using ojson = nlohmann::ordered_json;

constexpr auto kGateTimeout = std::chrono::seconds(30);

void reply(http::Ctx& c, int status, const ojson& body) {
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void fail(http::Ctx& c, int status, std::string_view message) {
  ojson j;
  j["status"] = "error";
  j["message"] = std::string(message);
  reply(c, status, j);
}

// A 500 from an error: the client gets its code, the log its detail.
void failWith(http::Ctx& c, const std::exception& e) {
  http::noteErrorDetail(c, e);
  fail(c, 500, core::apierr::ClientMessage(&e));
}

std::string lowerTrimmed(std::string_view s) { return core::text::to_lower(core::text::trim_space(s)); }

// A text key: absent or null leaves out untouched; another type fails.
bool readText(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

int64_t settingMinutes(std::string_view name, int64_t def) {
  std::string v = core::env::trimmed(name);
  if (v.empty()) return def;
  try {
    int64_t n = core::config::ParseInt64(v);
    return n > 0 ? n : def;
  } catch (const core::Error&) {
    return def;
  }
}

const session::RequestSession* requestSessionLocal(const http::Ctx& c) {
  return c.local<session::RequestSession>(session::kSessionLocal);
}

}  // namespace

int64_t effectiveSessionIdleMinutes(std::optional<int64_t> requested) {
  const int64_t max = settingMinutes(kSessionIdleMaxEnv, kSessionIdleMaxMinutes);
  int64_t m = requested.value_or(0);
  if (m <= 0) m = settingMinutes(kSessionIdleDefaultEnv, kSessionIdleDefaultMinutes);
  return std::min(m, max);
}

std::optional<LoginRequest> parseLoginRequest(std::string_view body) {
  auto parsed = core::parseJsonBody(body);
  if (!parsed) return std::nullopt;
  nlohmann::json& j = *parsed;
  LoginRequest r;
  if (j.is_null()) return r;
  if (!j.is_object()) return std::nullopt;
  if (!readText(j, "username", r.username) || !readText(j, "password", r.password) ||
      !readText(j, "clientPlatform", r.clientPlatform) || !readText(j, "clientDeviceId", r.clientDeviceId)) {
    return std::nullopt;
  }
  if (auto it = j.find("sessionIdleMinutes"); it != j.end() && !it->is_null()) {
    if (it->is_number_unsigned()) {
      uint64_t u = it->get<uint64_t>();
      r.sessionIdleMinutes = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                 ? std::numeric_limits<int64_t>::max()
                                 : static_cast<int64_t>(u);
    } else if (it->is_number_integer()) {
      r.sessionIdleMinutes = it->get<int64_t>();
    } else {
      return std::nullopt;
    }
  }
  if (auto it = j.find("connection"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    auto& cj = *it;
    auto& cn = r.connection;
    if (!readText(cj, "connectionType", cn.connectionType) || !readText(cj, "server", cn.server) ||
        !readText(cj, "database", cn.database) || !readText(cj, "filesDatabase", cn.filesDatabase) ||
        !readText(cj, "user", cn.user) || !readText(cj, "password", cn.password)) {
      return std::nullopt;
    }
  }
  return r;
}

std::string effectiveLoginClientPlatform(std::string_view connectionType, const LoginRequest& req) {
  std::string p = session::NormalizeClientPlatform(req.clientPlatform);
  if (lowerTrimmed(connectionType) == "client" && p == "desktop") {
    try {
      session::validateClientDeviceID(req.clientDeviceId);
      p = "android";
    } catch (const core::Error&) {
    }
  }
  return p;
}

void Login(http::Ctx& c) {
  auto parsed = parseLoginRequest(c.req().body);
  if (!parsed) return fail(c, 400, "invalid request body");
  const LoginRequest& req = *parsed;
  if (req.username.empty() || req.password.empty()) return fail(c, 400, "username and password are required");
  const auto& cn = req.connection;
  if (core::text::trim_space(cn.database).empty()) return fail(c, 400, "database path is required");
  std::string host = resolveFirebirdHostForRequest(cn.connectionType, cn.server, cn.database);
  if (host.empty()) return fail(c, 400, "server host is required");
  if (core::text::trim_space(cn.filesDatabase).empty()) return fail(c, 400, "filesDatabaseRequired");

  std::string connType = lowerTrimmed(cn.connectionType);
  std::string platform = effectiveLoginClientPlatform(cn.connectionType, req);
  if (platform == "android") connType = "client";
  const bool phone = connType == "client" && platform == "android";
  std::string deviceID;
  if (phone) {
    try {
      deviceID = session::validateClientDeviceID(req.clientDeviceId);
    } catch (const core::Error&) {
      return fail(c, 400, "dataError");
    }
  }

  core::firebird::Credentials creds;
  try {
    creds = core::firebird::DefaultCredentials();
  } catch (const std::exception&) {
    return fail(c, 500, "connection.databaseCredentialsUnavailable");
  }

  if (connType == "embedded") {
    try {
      setup::Resolved inst = setup::Resolve();
      if (!core::text::trim_space(inst.MainPath).empty() &&
          !core::firebird::SameDatabaseFile(inst.MainPath, cn.database)) {
        return fail(c, 400, "databasePathMismatch");
      }
    } catch (const std::exception&) {
      // No installation: nothing to compare with.
    }
  }
  // The server's own database login goes only to Firebird servers it knows.
  if (!signInDatabaseHostAllowed(host)) return fail(c, 400, "databaseHostNotAllowed");
  // Files on this machine: only the installation's pair and the listed
  // folders, before any pool or statement touches them.
  if (!signInDatabasePathAllowed(host, cn.database) || !signInDatabasePathAllowed(host, cn.filesDatabase)) {
    return fail(c, 400, "databasePathNotAllowed");
  }

  const std::string mainDSN = core::firebird::CanonicalDSN(creds.User, creds.Password, host, cn.database);
  const std::string filesDSN = core::firebird::CanonicalDSN(creds.User, creds.Password, host, cn.filesDatabase);

  AuthUserProfile profile;
  try {
    profile = authenticateUser(c.context(), mainDSN, req.username, req.password);
  } catch (const core::Error& e) {
    if (e.text() == ErrInvalidCredentials) return fail(c, 401, "invalid username or password");
    if (e.text() == ErrUserInactive) return fail(c, 401, "userInactive");
    return failWith(c, e);
  } catch (const std::exception& e) {
    return failWith(c, e);
  }

  {
    core::Context gctx = core::Context::with_timeout(c.context(), kGateTimeout);
    std::shared_ptr<db::Database> db;
    try {
      db = session::AcquireMainDBByDSN(gctx, mainDSN);
    } catch (const std::exception&) {
      db.reset();  // the gate is skipped when the database cannot be had here
    }
    if (db) {
      InstallGate gate = loginBlockedByInstallSetup(gctx, db);
      session::releaseSessionDB(db);
      if (gate.blocked) return fail(c, 403, gate.message);
    }
  }

  const int64_t idleMinutes = effectiveSessionIdleMinutes(req.sessionIdleMinutes);
  std::shared_ptr<session::Session> s;
  try {
    s = session::Sessions().Create(toSessionUser(profile), std::chrono::minutes(idleMinutes), mainDSN, filesDSN,
                                   connType, platform, deviceID, permissionepoch::Current());
  } catch (const std::exception& e) {
    return failWith(c, e);
  }
  session::Sessions().RevokeOtherSessionsForUser(profile.ID, mainDSN, s->Token);
  session::StartWarmDatabases(s);

  ojson j;
  j["status"] = "ok";
  j["message"] = "signed in successfully";
  j["token"] = s->Token;
  if (int64_t exp = sessionExpiresInSeconds(idleMinutes); exp != 0) j["expiresInSeconds"] = exp;
  j["user"] = toPayload(profile);
  reply(c, 200, j);
}

void Logout(http::Ctx& c) {
  // The request's session is the one its bearer token named.
  if (const auto* rs = requestSessionLocal(c); rs && rs->session) session::Sessions().Revoke(rs->session->Token);
  ojson j;
  j["status"] = "ok";
  reply(c, 200, j);
}

void SessionMe(http::Ctx& c) {
  const auto* rs = requestSessionLocal(c);
  if (!rs || !rs->session) return fail(c, 401, "invalid session");
  const session::Session& s = *rs->session;
  const session::UserInfo& stored = rs->view.User;

  int64_t expires = 0;
  if (s.IdleTimeout.count() > 0) {
    auto left = s.IdleTimeout - (std::chrono::steady_clock::now() - rs->view.LastActivity.mono);
    expires = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(left).count());
  }

  ojson user;
  try {
    AuthUserProfile p = reloadAuthUserProfile(c.context(), s.DSN, stored.ID, stored.Username);
    session::UserInfo fresh = toSessionUser(p);
    session::Sessions().UpdateUser(s.Token, fresh);
    user = toPayload(p);
  } catch (const std::exception&) {
    user = payloadFromSessionUser(stored);
  }
  ojson j;
  j["status"] = "ok";
  j["user"] = std::move(user);
  j["expiresInSeconds"] = expires;
  reply(c, 200, j);
}

}  // namespace qorvan::auth
