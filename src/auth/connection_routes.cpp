#include "auth/connection_routes.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "auth/db_path_policy.hpp"
#include "auth/host_resolution.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "handler/app.hpp"
#include "session/handler_db.hpp"
#include "installation/manifest.hpp"

namespace qorvan::auth {
namespace {

using ojson = nlohmann::ordered_json;

constexpr int64_t kDefaultAPIPort = 8080;

struct ConnectionTestRequest {
  std::string connectionType, server, database, filesDatabase, user, password, clientPlatform, clientDeviceId;
};

// Every key a text (absent or null leaves it empty); nothing for any other shape.
std::optional<ConnectionTestRequest> readRequest(std::string_view body) {
  std::optional<nlohmann::json> j = core::parseJsonBody(body);
  if (!j || !j->is_object()) return std::nullopt;
  ConnectionTestRequest r;
  const std::pair<const char*, std::string*> keys[] = {{"connectionType", &r.connectionType},
                                                       {"server", &r.server},
                                                       {"database", &r.database},
                                                       {"filesDatabase", &r.filesDatabase},
                                                       {"user", &r.user},
                                                       {"password", &r.password},
                                                       {"clientPlatform", &r.clientPlatform},
                                                       {"clientDeviceId", &r.clientDeviceId}};
  for (const auto& [key, out] : keys) {
    auto it = j->find(key);
    if (it == j->end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  return r;
}

// Keys in their documented order.
void sendJSON(http::Ctx& c, int status, const ojson& j) {
  c.json_text(status, j.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

void reply(http::Ctx& c, int status, bool ok, std::string_view database, std::string_view files,
           std::string_view message) {
  ojson j{{"status", ok ? "ok" : "error"}, {"database", database}, {"files", files}};
  if (!message.empty()) j["message"] = message;
  sendJSON(c, status, j);
}
void refuse(http::Ctx& c, int status, std::string_view message) { reply(c, status, false, "", "", message); }

std::string lowerTrimmed(std::string_view s) { return core::text::to_lower(core::text::trim_space(s)); }

bool validPort(const std::optional<int64_t>& p) { return p && *p >= 1 && *p <= 65535; }

}  // namespace

void ConnectionTest(http::Ctx& c) {
  const std::optional<ConnectionTestRequest> req = readRequest(c.req().body);
  if (!req) return refuse(c, 400, "dataError");
  const std::string type = lowerTrimmed(req->connectionType);
  if (lowerTrimmed(req->clientPlatform) == "android" && type == "client") {
    try {
      session::validateClientDeviceID(req->clientDeviceId);
    } catch (const core::Error&) {
      return refuse(c, 400, "dataError");
    }
  }
  if (core::text::trim_space(req->database).empty() || core::text::trim_space(req->filesDatabase).empty()) {
    return refuse(c, 400, "connection.databaseRequired");
  }
  const std::string host = resolveFirebirdHostForRequest(req->connectionType, req->server, req->database);
  if (host.empty()) return refuse(c, 400, "connection.serverRequired");
  // The server's own database login goes only where sign-in may take it.
  if (!signInDatabaseHostAllowed(host)) return refuse(c, 400, "databaseHostNotAllowed");
  handler::App& app = handler::app(c);
  const std::string openType = app.pools.DatabaseConnectionType();
  if (!signInDatabasePathAllowed(openType, host, req->database) ||
      !signInDatabasePathAllowed(openType, host, req->filesDatabase)) {
    return refuse(c, 400, "databasePathNotAllowed");
  }
  if (!app.settings.databaseLogin) return refuse(c, 500, "connection.databaseCredentialsUnavailable");
  const core::firebird::Credentials& creds = *app.settings.databaseLogin;
  const std::string mainDSN = core::firebird::CanonicalDSN(creds.User, creds.Password, host, req->database);
  const std::string filesDSN = core::firebird::CanonicalDSN(creds.User, creds.Password, host, req->filesDatabase);
  // Short-lived connections of its own; the failure texts carry the
  // address, so they stay out of the reply.
  try {
    app.pools.PingDSN(mainDSN, type);
  } catch (const std::exception&) {
    return reply(c, 200, false, "error", "ok", "connection.mainDatabaseFailed");
  }
  try {
    app.pools.PingDSN(filesDSN, type);
  } catch (const std::exception&) {
    return reply(c, 200, false, "ok", "error", "connection.filesDatabaseFailed");
  }
  reply(c, 200, true, "ok", "ok", "connection.testSuccess");
}

void ConnectionBootstrap(http::Ctx& c) {
  ojson data{{"connectionType", ""}, {"server", ""}, {"database", ""},  {"filesDatabase", ""},
             {"systemFolder", ""},   {"apiPort", 0}, {"dbReady", false}};
  setup::Resolved r;
  try {
    r = setup::Resolve();
  } catch (const std::exception&) {
    sendJSON(c, 500, ojson{{"status", "error"}, {"data", data}});
    return;
  }
  std::optional<int64_t> port = core::text::parse_int64(core::text::trim_space(core::env::get("SERVER_PORT")));
  int64_t apiPort = validPort(port) ? *port : kDefaultAPIPort;
  std::string type = r.Manifest ? std::string(core::text::trim_space(r.Manifest->ConnectionType)) : "";
  if (type.empty()) type = "embedded";
  if (r.Manifest && validPort(r.Manifest->APIPort)) apiPort = r.Manifest->APIPort;
  std::string server = "127.0.0.1";
  if (type == "server") {
    server = outboundLocalIPv4();
    if (server.empty()) server = firstNonLoopbackIPv4();
    if (server.empty()) server = "127.0.0.1";
  }
  data["connectionType"] = type;
  data["server"] = server;
  data["database"] = r.MainPath;
  data["filesDatabase"] = r.FilesPath;
  data["systemFolder"] = std::filesystem::path(r.MainPath).parent_path().string();
  data["apiPort"] = apiPort;
  data["dbReady"] = setup::DatabasesReady(r.MainPath, r.FilesPath);
  sendJSON(c, 200, ojson{{"status", "ok"}, {"data", data}});
}

}  // namespace qorvan::auth
