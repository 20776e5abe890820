#include "setup/install_db.hpp"

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "handler/app.hpp"
#include "http/app.hpp"
#include "session/handler_db.hpp"
#include "setup/first_run_check.hpp"
#include "setup/install_settings.hpp"

namespace qorvan::setup {

std::shared_ptr<db::Database> connectInstallDBQuiet(const core::Context& ctx, const session::PoolSettings& opener) {
  ctx.check();
  core::config::Config cfg = core::config::Load();
  return opener.Connect(cfg.Database);
}

std::shared_ptr<db::Database> connectInstallDBQuiet(const http::Ctx& c) {
  return connectInstallDBQuiet(c.context(), handler::app(c).pools);
}

std::shared_ptr<db::Database> openInstallDB(http::Ctx& c) {
  try {
    return connectInstallDBQuiet(c);
  } catch (const std::exception&) {
    http::replyError(c, core::Error::refusal(503, "connection.mainDatabaseFailed"));
    return nullptr;
  }
}

InstallHandle::~InstallHandle() { session::releaseSessionDB(db); }

void installStatusDatabaseStep(http::Ctx& c, const Resolved& r, SetupStatusFlags& flags,
                               const handler::EnsureFn& countryCatalog) {
  std::shared_ptr<db::Database> db;
  try {
    db = connectInstallDBQuiet(c);
  } catch (const std::exception& e) {
    // Not answering: the manifest's values, and onboarding pending without one.
    core::logf("setup status: database not reachable, answering from the manifest: {}", e.what());
    if (!r.Manifest) flags.onboardingPending = true;
    return;
  }
  auto ctx = core::Context::with_timeout(c.context(), std::chrono::seconds(30));
  try {
    flags.onboardingPending = !installsettings::IsOnboardingComplete(ctx, db);
  } catch (const std::exception& e) {
    core::logf("setup status: onboarding state unreadable, answering from the manifest: {}", e.what());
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
    core::logf("setup status: first-run state unreadable, answering from the manifest: {}", e.what());
  }
  // The wizard is about to ask for the company's country.
  if ((flags.onboardingPending || flags.firstRunPending) && countryCatalog) {
    try {
      countryCatalog(ctx, db);
    } catch (const std::exception& e) {
      core::logf("setup status: country catalog not filled, answering anyway: {}", e.what());
    }
  }
  session::releaseSessionDB(db);
}

}  // namespace qorvan::setup
