/*
 * Turns a sign-in request into a session and serves the routes that end or describe it. Login
 * passes the parsed body through a fixed chain: signInTarget checks the connection and builds the
 * two database addresses, authenticate checks the user against the main one, the installation gate
 * may refuse, and then the session is created and the user's others on that database are revoked.
 * Failures leave as thrown core::Error refusals, so a later step can rely on the earlier ones
 * having passed. Logout and SessionMe start from the session attached to the request.
 */
#include "auth/login_http.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>

#include "auth/db_path_policy.hpp"
#include "auth/host_resolution.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/user_identity.hpp"
#include "core/dsn.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/app.hpp"
#include "handler/work.hpp"
#include "session/handler_db.hpp"
#include "session/pools.hpp"
#include "session/session.hpp"
#include "installation/manifest.hpp"
#include "auth/codes.hpp"
#include "core/codes.hpp"

namespace qorvan::auth {
namespace {

using ojson = nlohmann::ordered_json;

// One budget for both gate steps, getting the database and asking it, since they share the context
// made from it.
constexpr auto kGateTimeout = std::chrono::seconds(30);

std::string lowerTrimmed(std::string_view s) { return core::text::to_lower(core::text::trim_space(s)); }

// A text key: absent or null leaves out untouched; another type fails.
bool readText(const nlohmann::json& obj, const char* key, std::string& out) {
  // An empty string is still text and is stored as such; rejecting empty values is left to
  // signInTarget.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Null when the request carries no session; the callers test this pointer and its session member
// before using either.
const session::RequestSession* requestSessionLocal(const http::Ctx& c) {
  return c.local<session::RequestSession>(session::kSessionLocal);
}

core::Error badRequest(std::string message) { return core::Error::refusal(400, std::move(message)); }

// Where a sign-in goes: its checked connection and the two addresses.
struct SignInTarget {
  std::string connType;
  std::string platform;
  // Stays empty unless the platform is android.
  std::string deviceID;
  std::string mainDSN;
  std::string filesDSN;
};

// Refuses in order from plain missing fields to host and path rules, and builds the addresses
// last, so a refused request never gets a connection string holding the server's login.
SignInTarget signInTarget(const handler::App& app, const LoginRequest& req) {
  if (req.username.empty() || req.password.empty()) throw badRequest("username and password are required");
  const auto& cn = req.connection;
  if (core::text::trim_space(cn.database).empty()) throw badRequest("database path is required");
  std::string host = resolveFirebirdHostForRequest(cn.connectionType, cn.server, cn.database);
  if (host.empty()) throw badRequest("server host is required");
  if (core::text::trim_space(cn.filesDatabase).empty()) throw badRequest("filesDatabaseRequired");

  // The members not listed here start as empty strings and are filled in below.
  SignInTarget t{lowerTrimmed(cn.connectionType), effectiveLoginClientPlatform(cn.connectionType, req)};
  // An android client counts as a "client" connection whatever type it sent: "embedded" with
  // platform "android" becomes "client" and then needs a valid device id.
  if (t.platform == "android") t.connType = "client";
  if (t.connType == "client" && t.platform == "android") {
    try {
      // effectiveLoginClientPlatform may have tested this id already but drops the result; here
      // the validated form is kept for the session. A bad id becomes a plain 400.
      t.deviceID = session::validateClientDeviceID(req.clientDeviceId);
    } catch (const core::Error&) {
      throw badRequest("dataError");
    }
  }
  // Must come before the dereference on the next line.
  if (!app.settings.databaseLogin) throw core::Error::refusal(codes::kConnectionDatabaseCredentialsUnavailable);
  const core::firebird::Credentials& creds = *app.settings.databaseLogin;
  if (t.connType == "embedded") {
    std::string installed;
    try {
      installed = std::string(core::text::trim_space(setup::Resolve().MainPath));
    } catch (const std::exception&) {
      // No installation: nothing to compare with.
    }
    // With an installed main database, an embedded sign-in has to name that same file. If Resolve
    // threw, the text is empty and the comparison is left out.
    if (!installed.empty() && !core::firebird::SameDatabaseFile(installed, cn.database)) {
      throw badRequest("databasePathMismatch");
    }
  }
  // The server's own database login goes only to Firebird servers it knows.
  if (!signInDatabaseHostAllowed(host)) throw badRequest("databaseHostNotAllowed");
  // Files on this machine: only the installation's pair and the listed
  // folders, before any pool or statement touches them.
  const std::string openType = app.pools.DatabaseConnectionType();
  // Both files are tested, because the files database is opened with the same server login as the
  // main one.
  if (!signInDatabasePathAllowed(openType, host, cn.database) ||
      !signInDatabasePathAllowed(openType, host, cn.filesDatabase)) {
    throw badRequest("databasePathNotAllowed");
  }
  t.mainDSN = core::firebird::CanonicalDSN(creds.User, creds.Password, host, cn.database);
  t.filesDSN = core::firebird::CanonicalDSN(creds.User, creds.Password, host, cn.filesDatabase);
  return t;
}

// Bad credentials and an inactive user get their own refusal codes; other failures are passed on
// through core::Error::brief. The second handler sees only exceptions that are not core::Error.
AuthUserProfile authenticate(handler::App& app, const http::Ctx& c, const SignInTarget& t, const LoginRequest& req) {
  try {
    return authenticateUser(app, c.context(), t.mainDSN, req.username, req.password);
  } catch (const core::Error& e) {
    if (e.is(ErrInvalidCredentials)) throw core::Error::refusal(codes::kInvalidUsernameOrPasswordText);
    if (e.is(ErrUserInactive)) throw core::Error::refusal(codes::kUserInactiveAt401);
    throw core::Error::brief(e);
  } catch (const std::exception& e) {
    throw core::Error::brief(core::Error(e.what()));
  }
}

// The installation gate; skipped when the database cannot be had here.
void refuseDuringInstallSetup(session::PoolRegistry& pools, const core::Context& request, const std::string& mainDSN) {
  core::Context ctx = core::Context::with_timeout(request, kGateTimeout);
  std::shared_ptr<db::Database> db;
  try {
    db = pools.AcquireMainDBByDSN(ctx, mainDSN);
  } catch (const std::exception& e) {
    core::log_warn("login: installation gate skipped, database not reachable here: {}", e.what());
    return;
  }
  InstallGate gate = loginBlockedByInstallSetup(ctx, db);
  // Released before the refusal is thrown, so a blocked sign-in does not keep the database.
  session::releaseSessionDB(db);
  if (gate.blocked) throw core::Error::refusal(403, gate.message);
}

// The type itself is the key under which app.hooks stores and finds this hook.
struct EmbeddedSignIn {
  std::function<void()> fn;
};

}  // namespace

void plugEmbeddedSignIn(handler::App& app, std::function<void()> fn) {
  // Plugging again replaces the earlier function; there is one slot, not a list.
  app.hooks.update<EmbeddedSignIn>([&](EmbeddedSignIn& h) { h.fn = std::move(fn); });
}

// The cap is applied last, so it also limits the default. With a default of 60 and a maximum of
// 480, a request for 600 gives 480 and one for -5 gives 60.
int64_t effectiveSessionIdleMinutes(const handler::Settings& settings, std::optional<int64_t> requested) {
  int64_t m = requested.value_or(0);
  if (m <= 0) m = settings.sessionIdleDefaultMinutes;
  return std::min(m, settings.sessionIdleMaxMinutes);
}

std::optional<LoginRequest> LoginRequest::fromJSON(const nlohmann::json& j) {
  LoginRequest r;
  // The empty request is refused later by the username and password check in signInTarget.
  if (j.is_null()) return r;
  if (!j.is_object()) return std::nullopt;
  if (!readText(j, "username", r.username) || !readText(j, "password", r.password) ||
      !readText(j, "clientPlatform", r.clientPlatform) || !readText(j, "clientDeviceId", r.clientDeviceId)) {
    return std::nullopt;
  }
  if (auto it = j.find("sessionIdleMinutes"); it != j.end() && !it->is_null()) {
    // Tested before the signed case because is_number_integer is also true for unsigned values. A
    // number above the int64 range is held at its maximum rather than wrapping to a negative,
    // which would select the default idle time. A fraction such as 30.5 fails the whole body.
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
  // Applies only to a platform normalized to "desktop", so a "client" connection that says "web"
  // stays "web" even with a valid id.
  if (lowerTrimmed(connectionType) == "client" && p == "desktop") {
    try {
      // Called for its exception alone; an invalid id leaves the platform as "desktop".
      session::validateClientDeviceID(req.clientDeviceId);
      p = "android";
    } catch (const core::Error&) {
    }
  }
  return p;
}

void Login(http::Ctx& c) {
  handler::App& app = handler::app(c);
  const LoginRequest req = handler::body<LoginRequest>(c);
  const SignInTarget t = signInTarget(app, req);
  const AuthUserProfile profile = authenticate(app, c, t, req);
  // Runs after authentication, so the gate's message reaches only users with a valid login.
  refuseDuringInstallSetup(app.pools, c.context(), t.mainDSN);
  if (t.connType == "embedded") {
    // The hook may never have been plugged, hence both tests. It runs before the session exists,
    // and an exception from it would end the sign-in there.
    if (auto h = app.hooks.get<EmbeddedSignIn>(); h && h->fn) h->fn();
  }
  const int64_t idleMinutes = effectiveSessionIdleMinutes(app.settings, req.sessionIdleMinutes);
  auto s = handler::withoutDetail([&] {
    return app.sessions.Create(toSessionUser(profile), std::chrono::minutes(idleMinutes), t.mainDSN, t.filesDSN,
                               t.connType, t.platform, t.deviceID, permissionepoch::Current());
  });
  // Needs the new token to spare the session just created, so it has to follow Create.
  app.sessions.RevokeOtherSessionsForUser(profile.ID, t.mainDSN, s->Token);
  session::StartWarmDatabases(s);
  ojson j = {{"status", "ok"}, {"message", "signed in successfully"}, {"token", s->Token}};
  if (int64_t exp = sessionExpiresInSeconds(idleMinutes); exp != 0) j["expiresInSeconds"] = exp;
  j["user"] = toPayload(profile);
  // The replace handler puts a substitute character for invalid UTF-8 in stored names; the default
  // handler would throw here, after the session was already created.
  c.json_text(200, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Logout(http::Ctx& c) {
  // The request's session is the one its bearer token named.
  if (const auto* rs = requestSessionLocal(c); rs && rs->session) handler::app(c).sessions.Revoke(rs->session->Token);
  c.json(200, {{"status", "ok"}});
}

// The profile as stored now, also kept in the session; the session's copy
// when it cannot be read.
ojson currentProfile(const http::Ctx& c, const session::RequestSession& rs) {
  const session::UserInfo& stored = rs.view.User;
  handler::App& app = handler::app(c);
  try {
    AuthUserProfile p = reloadAuthUserProfile(app, c.context(), rs.session->DSN, stored.ID, stored.Username);
    // Inside the try, so a failed update also answers with the session's copy, even though the
    // reload itself worked.
    app.sessions.UpdateUser(rs.session->Token, toSessionUser(p));
    return toPayload(p);
  } catch (const std::exception& e) {
    core::log_warn("auth/me: profile not reloaded, answering the session's copy: {}", e.what());
    return payloadFromSessionUser(stored);
  }
}

// Uses the steady clock, so a change of the system time does not shift the result. With 30 minutes
// idle time and the last activity 12 minutes and half a second ago, 1079.5 seconds remain and 1079
// is returned. An overdue session gives 0, not a negative number.
int64_t secondsLeft(const session::RequestSession& rs) {
  const auto idle = rs.session->IdleTimeout;
  if (idle.count() <= 0) return 0;
  auto left = idle - (std::chrono::steady_clock::now() - rs.view.LastActivity.mono);
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(left).count());
}

void SessionMe(http::Ctx& c) {
  const auto* rs = requestSessionLocal(c);
  if (!rs || !rs->session) throw core::Error::refusal(codes::kInvalidSessionText);
  // Taken before the profile is reloaded, so a slow database does not shorten the reported time.
  // Unlike Login, the answer carries the field even when it is 0.
  const int64_t expires = secondsLeft(*rs);
  ojson j = {{"status", "ok"}, {"user", currentProfile(c, *rs)}, {"expiresInSeconds", expires}};
  c.json_text(200, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qorvan::auth
