/*
 * Gathers the state of an installation and writes it as the manifest under the install root.
 * runWriteManifest works in a fixed order: parse the flags, choose the database pair, ask the
 * databases which setup step is still owed, fill the record, merge an upgrade's previous record,
 * write. At most one of the two pending marks is set at any time. Reading the databases goes
 * through InstallDBFlags, which changes this process's environment. Failed probes and unreadable
 * previous records are absorbed, while a failed write is passed on to the caller.
 */
#include "install/write_manifest.hpp"

#include <chrono>
#include <ostream>

#include "core/context.hpp"
#include "core/env.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "install/flags.hpp"
#include "security/crypto.hpp"
#include "session/pool_profile.hpp"
#include "setup/firebird_tools.hpp"
#include "setup/folder_probe.hpp"
#include "installation/install_db.hpp"
#include "installation/install_settings.hpp"
#include "installation/operational_db_probe.hpp"
#include "installation/paths.hpp"

namespace qorvan::install {
namespace {

namespace paths = setup::paths;
using core::text::trimmed;

constexpr int64_t kDefaultAPIPort = 8080;

// Zero fails the test, so the api-port flag's default of 0 counts as not given.
bool isPort(int64_t n) { return n >= 1 && n <= 65535; }

std::optional<setup::Manifest> readPrevious(const std::string& path) {
  try {
    return setup::ReadFile(path);
  } catch (const std::exception&) {
    // A missing or unreadable record only means there is nothing to carry.
    return std::nullopt;
  }
}

// Where no isql is found the key is left out: the readers look for one
// themselves.
std::string isqlPathForManifest() {
  try {
    return setup::resolveIsql("");
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

std::string DefaultInstallDir() { return "/opt/qorvan"; }

std::string GenerateOnboardingToken() { return security::base64url_raw_encode(security::random_bytes(24)); }

setup::Manifest MergeUpgradeManifest(setup::Manifest next, const std::optional<setup::Manifest>& existing) {
  if (!existing) return next;
  const setup::Manifest& e = *existing;
  // A blank previous text leaves what next already holds, so the fresh defaults fill whatever the
  // previous record lacks.
  auto takeText = [](std::string& into, const std::string& previous) {
    if (std::string v = trimmed(previous); !v.empty()) into = std::move(v);
  };
  takeText(next.ConnectionType, e.ConnectionType);
  takeText(next.APIHost, e.APIHost);
  takeText(next.FirebirdHost, e.FirebirdHost);
  takeText(next.IsqlPath, e.IsqlPath);
  takeText(next.DeploymentRole, e.DeploymentRole);
  if (e.APIPort > 0) next.APIPort = e.APIPort;
  if (e.PoolMaxOpenConns > 0) next.PoolMaxOpenConns = e.PoolMaxOpenConns;
  if (e.PoolMaxIdleConns > 0) next.PoolMaxIdleConns = e.PoolMaxIdleConns;
  // The mark is only ever raised here: a previous record without it does not clear one already set
  // in next.
  if (e.DeploymentRoleChosen) {
    next.DeploymentRoleChosen = true;
    next.DeploymentRoleChosenAt = trimmed(e.DeploymentRoleChosenAt);
  }
  // A pair the user moved elsewhere stays where it is, as long as it is there.
  if (std::string main = trimmed(e.MainDatabase); !main.empty() && paths::file_exists(main)) {
    next.MainDatabase = main;
    next.FilesDatabase = trimmed(e.FilesDatabase);
    std::string folder = trimmed(e.SystemFolder);
    // A previous main database at /srv/q/main.fdb with a blank folder gives /srv/q.
    next.SystemFolder = folder.empty() ? paths::dir(main) : folder;
  }
  return next;
}

int64_t resolveManifestAPIPort(int64_t flag) {
  if (isPort(flag)) return flag;
  // With a flag of 0, SERVER_PORT=9000 gives 9000, while 70000 or text that is no number falls
  // through to 8080.
  if (auto fromEnv = core::text::parse_int64(core::env::trimmed("SERVER_PORT")); fromEnv && isPort(*fromEnv)) {
    return *fromEnv;
  }
  return kDefaultAPIPort;
}

InstallDBState InstallDBFlags(const session::PoolSettings& opener, std::string_view mainPath,
                              std::string_view filesPath) {
  // Both variables must be set before the connect, because connectInstallDBQuiet loads the
  // configuration at that moment. They stay set after the return.
  core::env::set("QORVAN_DATABASE", mainPath);
  core::env::set("QORVAN_FILES_DATABASE", filesPath);
  auto ctx = core::Context::with_timeout(core::Context::background(), std::chrono::seconds(30));
  std::shared_ptr<db::Database> db = setup::connectInstallDBQuiet(ctx, opener);
  // Declared after db, so it is destroyed first and closes a handle that still exists, also when
  // the ping or a read throws.
  struct Close {
    std::shared_ptr<db::Database>& db;
    ~Close() { db->close(); }
  } close{db};
  db->ping(ctx);
  InstallDBState state;
  state.onboardingComplete = setup::installsettings::IsOnboardingComplete(ctx, db);
  state.firstRunComplete = setup::installsettings::IsFirstRunComplete(ctx, db);
  return state;
}

void runWriteManifest(Tool& t, const Args& args) {
  FlagSet fs("write-manifest");
  std::string& installDirFlag = fs.text("install-dir", "", "Qorvan install root");
  std::string& modeFlag = fs.text("mode", "new", "new|upgrade");
  bool& dbReadyFlag = fs.boolean("db-ready", true, "database ready flag");
  bool& onboardingFlag = fs.boolean("onboarding", false, "onboarding pending flag");
  std::string& productVersion = fs.text("product-version", "1.0.0", "product version");
  int64_t& apiPortFlag = fs.integer("api-port", 0, "HTTP API port for install.json (default SERVER_PORT env or 8080)");
  fs.parse(args, t.err);

  std::string root = trimmed(installDirFlag);
  if (root.empty()) root = DefaultInstallDir();
  const std::string mode = paths::lower(trimmed(modeFlag));
  const bool isNew = mode == "new";
  const bool isUpgrade = mode == "upgrade";
  const std::string manifestPath = paths::join(root, setup::kManifestFileName);

  std::string dataDir = paths::join(root, "data");
  auto [mainPath, filesPath] = setup::JoinDBPaths(dataDir);
  try {
    setup::ProbeResult probe = setup::ProbeInstallRoot(root);
    // A legacy layout keeps its databases where they were found. The pair replaces the default
    // paths before any readiness check, so the checks and the record speak of the same files.
    if (probe.Mode == "legacy") {
      mainPath = probe.MainPath;
      filesPath = probe.FilesPath;
      if (!trimmed(probe.Folder).empty()) dataDir = probe.Folder;
    }
  } catch (const std::exception&) {
    // Without a probe the data folder's paths stand.
  }

  // With --db-ready=false the files are not looked at, and none of the database steps below run.
  bool dbReady = dbReadyFlag && setup::DatabasesReady(mainPath, filesPath);
  bool onboardingPending = false;
  bool firstRunPending = false;
  if (dbReady) {
    try {
      InstallDBState state = InstallDBFlags(*t.machine.opener, mainPath, filesPath);
      // A completed first run owes nothing. Otherwise a new install owes the first run, and so
      // does an upgrade whose onboarding is complete; an upgrade with onboarding still open owes
      // onboarding instead.
      if (!state.firstRunComplete) {
        firstRunPending = isNew || state.onboardingComplete;
        onboardingPending = !firstRunPending;
      }
    } catch (const std::exception&) {
      // An unreadable pair owes nothing: the server's status decides later.
    }
  }
  // The flag overrides what the databases said: a new install with a ready pair gets the first
  // run, anything else gets onboarding. The two checks further down can still withdraw either.
  if (onboardingFlag) {
    firstRunPending = isNew && dbReady;
    onboardingPending = !firstRunPending;
  }
  // A first run needs an operational pair, so a failed probe takes back the readiness as well.
  // onboardingPending is already false here, since the marks exclude each other.
  if (dbReady && firstRunPending) {
    try {
      setup::ProbeOperationalReady(*t.machine.opener, mainPath, filesPath);
    } catch (const std::exception&) {
      dbReady = false;
      firstRunPending = false;
    }
  }
  if (!dbReady) onboardingPending = firstRunPending = false;
  if (isNew && (onboardingPending || firstRunPending)) {
    // A repeated setup run over a finished installation hands out nothing.
    if (auto previous = readPrevious(manifestPath);
        previous && !previous->OnboardingPending && !previous->FirstRunPending) {
      onboardingPending = firstRunPending = false;
    }
  }

  setup::Manifest m;
  m.Version = 1;
  m.ConnectionType = "embedded";
  m.APIHost = "127.0.0.1";
  m.FirebirdHost = "127.0.0.1/3050";
  m.IsqlPath = isqlPathForManifest();
  m.ProductVersion = trimmed(productVersion);
  m.InstallDir = root;
  m.SystemFolder = dataDir;
  m.MainDatabase = mainPath;
  m.FilesDatabase = filesPath;
  m.APIPort = resolveManifestAPIPort(apiPortFlag);
  m.SQLDir = paths::join(root, "sql");
  m.ReportEngineRoot = paths::join(root, "report-engine");
  m.InstallMode = mode;
  m.DBReady = dbReady;
  m.OnboardingPending = onboardingPending;
  m.FirstRunPending = firstRunPending;

  if (isUpgrade) {
    if (auto previous = readPrevious(manifestPath)) {
      m = MergeUpgradeManifest(std::move(m), previous);
      // An upgrade over a readable record asks for no setup step, whatever the databases or the
      // onboarding flag said, and so carries no token.
      m.OnboardingPending = m.FirstRunPending = false;
      m.OnboardingToken.clear();
    }
    // Repeated after the merge, which may have put the previous port over the flag. Only an
    // explicit valid flag wins; SERVER_PORT does not.
    if (isPort(apiPortFlag)) m.APIPort = apiPortFlag;
  } else if (m.OnboardingPending || m.FirstRunPending) {
    m.OnboardingToken = GenerateOnboardingToken();
  }

  // Must stay behind both reads of the previous record, since it writes to the same path.
  setup::WriteFile(manifestPath, m);
  t.out << manifestPath << "\n";
  t.out.flush();
}

}  // namespace qorvan::install
