#include "setup/status_routes.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <tuple>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "http/request.hpp"
#include "session/handler_db.hpp"
#include "installation/first_run_check.hpp"
#include "installation/install_db.hpp"
#include "installation/install_settings.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup {
namespace {

using core::text::trimmed;

SetupStatusFlags pendingFlags(http::Ctx& c, const Resolved& r, bool dbReady, const SetupStatusDatabaseStep& step) {
  SetupStatusFlags flags;
  if (!dbReady) return flags;
  if (r.Manifest) {
    flags.onboardingPending = r.Manifest->OnboardingPending;
    flags.firstRunPending = r.Manifest->FirstRunPending;
  }
  if (step) step(c, r, flags);
  else installStatusDatabaseStep(c, r, flags, {});
  return flags;
}

// The manifest for the role: the resolved one, else any install.json found;
// with the paths it was read from and is written to.
struct RoleManifest {
  std::optional<Manifest> manifest;
  std::string path;
  std::string writePath;
};

RoleManifest roleManifest(const Resolved& r) {
  RoleManifest m{r.Manifest, r.ManifestPath, r.ManifestPath};
  if (m.manifest) return m;
  try {
    std::string found = FindExistingManifestFile();
    m.manifest = ReadFile(found);
    if (m.path.empty()) m.path = found;
    if (m.writePath.empty()) m.writePath = found;
  } catch (const core::Error&) {
    m.manifest.reset();
  }
  return m;
}

// Completes the deployment fields, stores the completion when it changed
// anything (the reply is the same whether that worked or not), and reports
// them; a sub machine uses another machine's installation, so nothing is
// pending there.
void addDeploymentRole(nlohmann::json& data, RoleManifest& m, SetupStatusFlags& flags) {
  Manifest copy = *m.manifest;
  EnsureDeploymentFields(copy);
  if (copy.DeploymentRole != m.manifest->DeploymentRole ||
      copy.DeploymentRoleChosen != m.manifest->DeploymentRoleChosen) {
    try {
      WriteFile(m.writePath.empty() ? FindExistingManifestFile() : m.writePath, copy);
    } catch (const core::Error& e) {
      core::log_warn("setup status: deployment role not stored, answering anyway: {}", e.what());
    }
  }
  data["deploymentRole"] = trimmed(copy.DeploymentRole);
  data["deploymentRoleChosen"] = copy.DeploymentRoleChosen;
  data["deploymentRoleChosenAt"] = trimmed(copy.DeploymentRoleChosenAt);
  data["connectionType"] = trimmed(copy.ConnectionType);
  if (copy.DeploymentRoleChosen && trimmed(copy.DeploymentRole) == "sub" &&
      paths::lower(trimmed(copy.ConnectionType)) == "client") {
    flags = SetupStatusFlags{};
  }
}

}  // namespace

Resolved resolveOrRefuse() {
  try {
    return Resolve();
  } catch (const core::Error& e) {
    // The reply names the failure as it was met.
    throw core::Error::refusal(500, e.text());
  }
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

void GetSetupStatus(http::Ctx& c, const SetupStatusDatabaseStep& step) {
  const Resolved r = resolveOrRefuse();
  const bool dbReady = DatabasesReady(r.MainPath, r.FilesPath);
  SetupStatusFlags flags = pendingFlags(c, r, dbReady, step);
  nlohmann::json data = {{"dbReady", dbReady},
                         {"setupMode", !dbReady || SetupModeForced()},
                         {"systemFolder", r.SystemFolder},
                         {"mainDatabase", r.MainPath},
                         {"filesDatabase", r.FilesPath}};
  RoleManifest m = roleManifest(r);
  if (m.manifest) addDeploymentRole(data, m, flags);
  data["onboardingPending"] = flags.onboardingPending;
  data["firstRunPending"] = flags.firstRunPending;
  data["firstRunBootstrapIncomplete"] = flags.firstRunBootstrapIncomplete;
  // Named within the installation; the manifest's folder is no business of
  // a client's.
  std::string installDir;
  try {
    installDir = InstallLayout(r).InstallDir;
  } catch (const core::Error&) {
    installDir.clear();
  }
  data["manifestPath"] = paths::relative_inside(m.path, installDir);
  c.json(200, nlohmann::json{{"status", "ok"}, {"data", std::move(data)}});
}

void installStatusDatabaseStep(http::Ctx& c, const Resolved& r, SetupStatusFlags& flags,
                               const handler::EnsureFn& countryCatalog) {
  std::shared_ptr<db::Database> db;
  try {
    db = connectInstallDBQuiet(c);
  } catch (const std::exception& e) {
    // Not answering: the manifest's values, and onboarding pending without one.
    core::log_warn("setup status: database not reachable, answering from the manifest: {}", e.what());
    if (!r.Manifest) flags.onboardingPending = true;
    return;
  }
  auto ctx = core::Context::with_timeout(c.context(), std::chrono::seconds(30));
  try {
    flags.onboardingPending = !installsettings::IsOnboardingComplete(ctx, db);
  } catch (const std::exception& e) {
    core::log_warn("setup status: onboarding state unreadable, answering from the manifest: {}", e.what());
  }
  try {
    bool pending = installsettings::IsFirstRunPending(ctx, db);
    flags.firstRunPending = false;
    if (pending) {
      flags.onboardingPending = false;
      try {
        validateFirstRunBootstrapConn(ctx, db);
        flags.firstRunPending = true;
      } catch (const std::exception&) {
        flags.firstRunBootstrapIncomplete = true;
      }
    }
  } catch (const std::exception& e) {
    core::log_warn("setup status: first-run state unreadable, answering from the manifest: {}", e.what());
  }
  // The wizard is about to ask for the company's country.
  if ((flags.onboardingPending || flags.firstRunPending) && countryCatalog) {
    try {
      countryCatalog(ctx, db);
    } catch (const std::exception& e) {
      core::log_warn("setup status: country catalog not filled, answering anyway: {}", e.what());
    }
  }
  session::releaseSessionDB(db);
}

}  // namespace qorvan::setup
