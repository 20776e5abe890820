#include "setup/deployment_role_routes.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "http/request.hpp"
#include "session/handler_db.hpp"
#include "installation/install_db.hpp"
#include "installation/install_settings.hpp"
#include "installation/local_client.hpp"
#include "installation/paths.hpp"
#include "setup/status_routes.hpp"
#include "handler/codes.hpp"

namespace qorvan::setup {
namespace {

using core::text::trimmed;

nlohmann::json payloadOf(const Manifest& m) {
  return {{"deploymentRole", trimmed(m.DeploymentRole)},
          {"deploymentRoleChosen", m.DeploymentRoleChosen},
          {"deploymentRoleChosenAt", trimmed(m.DeploymentRoleChosenAt)},
          {"connectionType", trimmed(m.ConnectionType)},
          {"apiHost", trimmed(m.APIHost)},
          {"apiPort", m.APIPort}};
}

// The role of the body: absent or null is empty; anything but an object
// with a text there is no body.
std::optional<std::string> roleOfBody(std::string_view body) {
  std::optional<nlohmann::json> j = core::parseJsonBody(body);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("deploymentRole");
  if (it == j->end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return trimmed(it->get_ref<const std::string&>());
}

}  // namespace

nlohmann::json deploymentRolePayload(const Resolved& r) {
  if (!r.Manifest) return payloadOf(Manifest{});
  Manifest copy = *r.Manifest;
  EnsureDeploymentFields(copy);
  return payloadOf(copy);
}

bool deploymentRoleChangeLocked(const http::Ctx& c, const Resolved& r) {
  if (!r.Manifest || !r.Manifest->DeploymentRoleChosen) return false;
  if (!DatabasesReady(r.MainPath, r.FilesPath)) return false;
  std::shared_ptr<db::Database> db;
  try {
    db = connectInstallDBQuiet(c);
  } catch (const std::exception& e) {
    core::log_warn("deployment role: database not answering, the role stays open: {}", e.what());
    return false;
  }
  bool locked = false;
  try {
    session::HandlerContext ctx = session::handlerCtx(c, std::chrono::seconds(30));
    locked = !installsettings::IsFirstRunPending(ctx, db);
  } catch (const std::exception& e) {
    core::log_warn("deployment role: first-run state unreadable, the role stays open: {}", e.what());
  }
  session::releaseSessionDB(db);
  return locked;
}

void GetSetupDeploymentRole(http::Ctx& c) {
  Resolved r = resolveOrRefuse();
  if (r.Manifest) {
    Manifest copy = *r.Manifest;
    EnsureDeploymentFields(copy);
    if ((copy.DeploymentRole != r.Manifest->DeploymentRole ||
         copy.DeploymentRoleChosen != r.Manifest->DeploymentRoleChosen) &&
        !trimmed(r.ManifestPath).empty()) {
      try {
        WriteFile(trimmed(r.ManifestPath), copy);
      } catch (const std::exception& e) {
        core::log_warn("deployment role: completed role not stored, answering anyway: {}", e.what());
      }
    }
    r.Manifest = std::move(copy);
  }
  c.json(200, nlohmann::json{{"status", "ok"}, {"data", deploymentRolePayload(r)}});
}

void PutSetupDeploymentRole(http::Ctx& c, const OutboundAddress& outboundAddress) {
  if (!isLoopbackClientIP(c)) throw core::Error::coded(kErrLocalClientOnly);
  std::optional<std::string> role = roleOfBody(c.req().body);
  if (!role) throw core::Error::refusal(codes::kInvalidBodyText);
  const Resolved r = resolveOrRefuse();
  std::string path = trimmed(r.ManifestPath);
  if (path.empty()) {
    try {
      path = FindExistingManifestFile();
    } catch (const core::Error&) {
      throw core::Error::refusal(400, kErrInstallManifestNotFound);
    }
  }
  if (deploymentRoleChangeLocked(c, r)) throw core::Error::refusal(403, kErrDeploymentRoleLocked);
  Manifest m;
  try {
    m = ReadFile(path);
  } catch (const core::Error& e) {
    throw core::Error::refusal(500, e.text());
  }
  std::string host;
  if (*role == "main" && outboundAddress) host = outboundAddress();
  try {
    ApplyDeploymentRoleChoice(m, *role, host);
  } catch (const core::Error& e) {
    throw core::Error::refusal(400, e.text());
  }
  try {
    WriteFile(path, m);
  } catch (const core::Error& e) {
    throw core::Error::refusal(500, e.text());
  }
  EnsureDeploymentFields(m);
  c.json(200, nlohmann::json{{"status", "ok"}, {"data", payloadOf(m)}});
}

}  // namespace qorvan::setup
