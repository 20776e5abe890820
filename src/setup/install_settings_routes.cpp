#include "setup/install_settings_routes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "handler/work.hpp"
#include "http/request.hpp"
#include "session/handler_db.hpp"
#include "session/pool_profile.hpp"
#include "session/session.hpp"
#include "installation/activity_hooks.hpp"
#include "installation/install_settings.hpp"
#include "installation/paths.hpp"
#include "handler/codes.hpp"

namespace qorvan::setup {
namespace {

using core::text::trimmed;

constexpr const char* kErrInvalidBody = "invalidBody";

// A client machine uses another machine's server: its pool limits are not
// its own to set.
void refuseClientHost(const Resolved& r) {
  if (r.Manifest && paths::lower(trimmed(r.Manifest->ConnectionType)) == "client") {
    throw core::Error::coded(kErrPoolHostOnly);
  }
}

// The manifest's path: the resolved one, else the first install.json found.
std::string poolManifestPath(const Resolved& r) {
  std::string path = trimmed(r.ManifestPath);
  if (!path.empty()) return path;
  try {
    return FindExistingManifestFile();
  } catch (const core::Error&) {
    throw core::Error::coded(kErrInstallManifestNotFound);
  }
}

std::string poolConnectionType(const Resolved& r, const Manifest& read) {
  std::string ct = r.Manifest ? trimmed(r.Manifest->ConnectionType) : std::string();
  return ct.empty() ? trimmed(read.ConnectionType) : ct;
}

std::optional<int64_t> wholeNumber(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

struct PoolRequest {
  int64_t maxOpen = 0;
  int64_t maxIdle = 0;
};
PoolRequest poolRequestOf(std::string_view text) {
  std::optional<nlohmann::json> body = core::parseJsonBody(text);
  if (!body || !body->is_object()) throw core::Error::coded(kErrInvalidBody);
  auto open = wholeNumber(*body, "maxOpenConns");
  auto idle = wholeNumber(*body, "maxIdleConns");
  if (!open || !idle) throw core::Error::coded(kErrInvalidBody);
  return {*open, *idle};
}

}  // namespace

nlohmann::json installServerPoolPayload(std::string_view connectionType, const Manifest& m) {
  const session::ManifestPoolLimits stored{m.PoolMaxOpenConns, m.PoolMaxIdleConns};
  const session::EffectivePoolLimits e = session::EffectivePoolLimitsFromManifest(connectionType, &stored);
  return {{"maxOpenConns", e.maxOpen},
          {"maxIdleConns", e.maxIdle},
          {"profileMaxOpenConns", e.profileMaxOpen},
          {"profileMaxIdleConns", e.profileMaxIdle},
          {"manifestConfigured", e.manifestConfigured},
          {"requiresRestartAfterSave", true},
          {"connectionType", trimmed(connectionType)}};
}

void GetInstallSystemActivity(http::Ctx& c) {
  handler::Work w(c);
  installsettings::Row row = installsettings::Get(w.ctx(), w.db());
  c.json(200, nlohmann::json{{"status", "ok"}, {"data", row}});
}

void PutInstallSystemActivity(http::Ctx& c) {
  std::optional<nlohmann::json> body = core::parseJsonBody(c.req().body);
  if (!body || !body->is_object()) throw core::Error::coded(kErrInvalidBody);
  std::string activity;
  if (auto it = body->find("systemActivity"); it != body->end() && !it->is_null()) {
    if (!it->is_string()) throw core::Error::coded(kErrInvalidBody);
    activity = it->get<std::string>();
  }
  handler::Work w(c);
  installsettings::SetSystemActivity(w.ctx(), w.db(), activity, w.user().ID > 0 ? w.user().ID : 0);
  installsettings::Row row = installsettings::Get(w.ctx(), w.db());
  // The new activity's staff roles are there as soon as it is chosen.
  if (!row.SystemActivity.empty()) runActivityChanged(w.ctx(), w.db(), row.SystemActivity);
  c.json(200, nlohmann::json{{"status", "ok"}, {"data", row}});
}

void GetInstallServerPool(http::Ctx& c) {
  const Resolved r = Resolve();
  refuseClientHost(r);
  const Manifest m = ReadFile(poolManifestPath(r));
  c.json(200, nlohmann::json{{"status", "ok"}, {"data", installServerPoolPayload(poolConnectionType(r, m), m)}});
}

void PutInstallServerPool(http::Ctx& c, const OperationCheck& operationAllowed) {
  const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
  if (!rs || !rs->session) throw core::Error::refusal(codes::kUnauthorized);
  if (!operationAllowed || !operationAllowed(rs->view.User, "ops.settings")) {
    throw core::Error::coded(codes::kForbiddenOperation);
  }
  const PoolRequest want = poolRequestOf(c.req().body);
  if (const session::ClampedPoolLimits v = session::ClampPoolLimits(want.maxOpen, want.maxIdle); v.err) {
    throw core::Error::coded(v.err->text());
  }
  const Resolved r = Resolve();
  refuseClientHost(r);
  const std::string path = poolManifestPath(r);
  Manifest m;
  try {
    m = ReadFile(path);
  } catch (const core::Error& e) {
    throw core::Error::refusal(500, e.text());
  }
  m.PoolMaxOpenConns = want.maxOpen;
  m.PoolMaxIdleConns = want.maxIdle;
  WriteFile(path, m);
  c.json(200, nlohmann::json{{"status", "ok"}, {"data", installServerPoolPayload(poolConnectionType(r, m), m)}});
}

}  // namespace qorvan::setup
