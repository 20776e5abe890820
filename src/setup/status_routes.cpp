#include "setup/status_routes.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <tuple>

#include "core/error.hpp"
#include "http/request.hpp"
#include "setup/install_db.hpp"
#include "setup/paths.hpp"

namespace qorvan::setup {
namespace {

using paths::trim;

std::mutex step_mu;
std::shared_ptr<const SetupStatusDatabaseStep> step_fn;

std::shared_ptr<const SetupStatusDatabaseStep> database_step() {
  std::lock_guard lk(step_mu);
  return step_fn;
}

}  // namespace

void SetSetupStatusDatabaseStep(SetupStatusDatabaseStep step) {
  auto p = step ? std::make_shared<const SetupStatusDatabaseStep>(std::move(step)) : nullptr;
  std::lock_guard lk(step_mu);
  step_fn = std::move(p);
}

void GetHealth(http::Ctx& c) {
  // Asked on every request and under load: only the pair's paths and two
  // file probes, and a reply body chosen from four fixed texts.
  std::string main, files;
  try {
    std::tie(main, files) = ResolveDatabasePaths();
  } catch (const core::Error&) {
    // An unresolvable installation reads as no pair at all.
  }
  const bool ready = DatabasesReady(main, files);
  const bool setup_mode = !ready || SetupModeForced();  // NeedsSetupMode without probing twice
  static const std::string bodies[4] = {
      R"({"dbReady":false,"setupMode":false,"status":"ok"})",
      R"({"dbReady":false,"setupMode":true,"status":"ok"})",
      R"({"dbReady":true,"setupMode":false,"status":"ok"})",
      R"({"dbReady":true,"setupMode":true,"status":"ok"})",
  };
  c.json_text(200, bodies[(ready ? 2 : 0) + (setup_mode ? 1 : 0)]);
}

void GetSetupStatus(http::Ctx& c) {
  Resolved r;
  try {
    r = Resolve();
  } catch (const core::Error& e) {
    c.json(500, nlohmann::json{{"status", "error"}, {"message", e.text()}});
    return;
  }

  const bool db_ready = DatabasesReady(r.MainPath, r.FilesPath);
  SetupStatusFlags flags;
  if (r.Manifest) {
    flags.onboardingPending = r.Manifest->OnboardingPending;
    flags.firstRunPending = r.Manifest->FirstRunPending;
  }
  if (!db_ready) {
    flags.onboardingPending = false;
    flags.firstRunPending = false;
  } else if (auto step = database_step()) {
    (*step)(c, r, flags);
  } else {
    installStatusDatabaseStep(c, r, flags);
  }

  nlohmann::json data = {
      {"dbReady", db_ready},
      {"setupMode", !db_ready || SetupModeForced()},
      {"systemFolder", r.SystemFolder},
      {"mainDatabase", r.MainPath},
      {"filesDatabase", r.FilesPath},
  };

  // The manifest for the role: the resolved one, else any install.json found.
  std::string manifest_path = r.ManifestPath;
  std::optional<Manifest> manifest = r.Manifest;
  std::string write_path = r.ManifestPath;
  if (!manifest) {
    try {
      std::string found = FindExistingManifestFile();
      manifest = ReadFile(found);
      if (manifest_path.empty()) manifest_path = found;
      if (write_path.empty()) write_path = found;
    } catch (const core::Error&) {
      manifest.reset();
    }
  }

  if (manifest) {
    Manifest copy = *manifest;
    const std::string role_before = copy.DeploymentRole;
    const bool chosen_before = copy.DeploymentRoleChosen;
    EnsureDeploymentFields(copy);
    if (copy.DeploymentRole != role_before || copy.DeploymentRoleChosen != chosen_before) {
      if (write_path.empty()) {
        try {
          write_path = FindExistingManifestFile();
        } catch (const core::Error&) {
        }
      }
      if (!write_path.empty()) {
        try {
          WriteFile(write_path, copy);
        } catch (const core::Error&) {
          // The reply is the same whether the completion was stored or not.
        }
      }
    }
    data["deploymentRole"] = trim(copy.DeploymentRole);
    data["deploymentRoleChosen"] = copy.DeploymentRoleChosen;
    data["deploymentRoleChosenAt"] = trim(copy.DeploymentRoleChosenAt);
    data["connectionType"] = trim(copy.ConnectionType);
    // A sub machine uses another machine's installation: nothing is pending.
    if (copy.DeploymentRoleChosen && trim(copy.DeploymentRole) == "sub" &&
        paths::lower(trim(copy.ConnectionType)) == "client") {
      flags = SetupStatusFlags{};
    }
  }

  data["onboardingPending"] = flags.onboardingPending;
  data["firstRunPending"] = flags.firstRunPending;
  data["firstRunBootstrapIncomplete"] = flags.firstRunBootstrapIncomplete;
  data["manifestPath"] = manifest_path;
  c.json(200, nlohmann::json{{"status", "ok"}, {"data", std::move(data)}});
}

}  // namespace qorvan::setup
