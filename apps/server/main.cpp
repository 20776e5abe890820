// Qorvan Server: start-up in setup or normal mode, serving, and shutdown.
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "auth/password_timing.hpp"
#include "core/config.hpp"
#include "core/context.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/engine.hpp"
#include "api/app.hpp"
#include "einvoice/zatca_constants.hpp"
#include "api/modules.hpp"
#include "handler/package_tables.hpp"
#include "http/server.hpp"
#include "platform/open_files.hpp"
#include "platform/process.hpp"
#include "printing/report_engine.hpp"
#include "printing/report_engine_client.hpp"
#include "startup.hpp"
#include "setup/install_resolver.hpp"
#include "installation/manifest.hpp"
#include "setup/start_env.hpp"

using namespace qorvan;

namespace {

// SIGINT and SIGTERM are blocked in every thread and taken by one waiting
// thread. Until the server serves they keep their default effect.
class Signals {
 public:
  Signals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    std::thread([this] { run(); }).detach();
  }

  // From now on the first signal starts the shutdown; later ones are ignored.
  void take_over() {
    std::lock_guard lk(mu_);
    serving_ = true;
  }

  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return got_; });
  }

 private:
  void run() {
    for (;;) {
      int sig = 0;
      if (sigwait(&set_, &sig) != 0) continue;
      std::unique_lock lk(mu_);
      if (!serving_) {
        // Default effect: end the process by the signal.
        std::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        continue;
      }
      if (!got_) {
        got_ = true;
        cv_.notify_all();
      }
    }
  }

  sigset_t set_{};
  std::mutex mu_;
  std::condition_variable cv_;
  bool serving_ = false;
  bool got_ = false;
};

void runHTTPServer(Signals& signals, api::App& app, bool setupMode, const api::Modules& modules,
                   std::shared_ptr<db::Database> bootstrap, const std::string& profile) {
  handler::initPackageTables();
  einvoice::initZatcaConstants();
  std::unique_ptr<http::Router> router;
  try {
    router = api::NewRouter(app, setupMode, modules);
  } catch (const std::exception& e) {
    core::fatalf("server: {}", e.what());
  }
  auto stop = core::Context::with_cancel(core::Context::background());
  std::unique_ptr<hospital::BackgroundWorkers> workers;
  if (!setupMode && bootstrap) {
    workers = server::startBackgroundWorkers(app.background, bootstrap, stop);
    for (auto& step : api::readAheadSteps(modules)) {
      app.background.start(std::chrono::minutes(5), [&app, bootstrap, step](const core::Context& ctx) {
        try {
          // With the application: a step may keep what it read in its memory.
          step.run(handler::withApp(ctx, app), bootstrap);
        } catch (const std::exception& e) {
          core::log_warn("{}: not read ahead, the first request reads it: {}", step.name, e.what());
        }
      });
    }
    if (server::shouldPrewarmDaemonAtStartup(profile)) printing::reportengine::PrewarmDaemon();
  }
  http::ServerOptions opts;
  opts.blocking_threads = app.pools.BlockingThreadsForPools();
  const auto& sc = app.settings.config.Server;
  opts.header_timeout = std::chrono::seconds(sc.HeaderTimeoutSeconds);
  opts.idle_timeout = std::chrono::seconds(sc.IdleTimeoutSeconds);
  opts.body_timeout = std::chrono::seconds(sc.BodyTimeoutSeconds);
  opts.max_connections_per_client = static_cast<size_t>(sc.MaxConnectionsPerClient);
  opts.descriptor_reserve = static_cast<size_t>(sc.DescriptorReserve);
  http::Server srv(*router, opts);
  // Taken before the listener opens, so a client that has seen the server
  // answer can always stop it in order.
  signals.take_over();
  http::ListenAndServe(srv, app.settings.config.Server.Address(), setupMode);
  signals.wait();

  stop.cancel();
  core::log_line(core::LogLevel::Info, "shutting down...");
  try {
    srv.shutdown();
  } catch (const std::exception& e) {
    core::log_error("shutdown: {}", e.what());
  }
  // The background workers end after a run in progress; then remote
  // submissions still running are cancelled and joined while their pools
  // are open.
  if (workers) workers->join();
  app.background.stop();
  server::shutdownAllPools(app.pools);
}

}  // namespace

int main() {
  Signals signals;
  // The one application object: its settings are read at step 9, its pool
  // profile is chosen at step 6.
  api::App app(handler::Settings{});
  server::installSchemaCachePoolCheck();
  // Idle client connections and attachments each hold descriptors.
  try {
    platform::raiseOpenFileLimit();
  } catch (const std::exception& e) {
    core::log_warn("open files: {}; keeping the current limit", e.what());
  }
  auth::prepareDummyPasswordHash();

  // 1-2. The installation, exported to the environment.
  setup::Resolved inst;
  try {
    inst = setup::Resolve();
  } catch (const std::exception& e) {
    core::fatalf("install manifest: {}", e.what());
  }
  setup::KeepManifestPrivate(inst.ManifestPath);
  setup::ApplyEnv(inst);
  setup::RegisterInstallResolver();

  // 3. The report engine.
  auto re = printing::reportengine::Probe();
  if (re.ok) {
    // The executable itself, also when the engine runs the one on PATH.
    std::string node = re.nodeExecutable;
    if (node.find('/') == std::string::npos) {
      if (std::string found = platform::lookPath(node); !found.empty()) node = found;
    }
    core::log_info("report-engine: ready root={} node={}", re.root, node);
  } else {
    core::log_warn("report-engine: not ready ({}) — bundled report-engine + Node required on the API host for PDF reports",
                   re.error);
  }

  // 4-8. Mode and pool profile.
  bool setupMode = setup::NeedsSetupMode(inst);
  std::string profile = server::manifestConnectionType(inst);
  if (profile.empty() && core::env::trimmed("QORVAN_POOL_PROFILE").empty()) {
    core::log_warn("backend: install manifest missing connectionType; using default pool profile (max open={} idle={})",
                   16, 6);
  }
  server::applyPoolProfile(app.pools, inst, profile);
  server::applyEmbeddedReportEngineDefaults(profile);

  // 9. Configuration (reads .env).
  core::config::Config cfg;
  try {
    cfg = core::config::Load();
  } catch (const std::exception& e) {
    core::fatalf("config: {}", e.what());
  }
  app.settings = handler::Settings::Read(cfg);

  const api::Modules modules = api::serverModules();

  // 10. Setup mode.
  if (setupMode) {
    core::log_line(core::LogLevel::Info, "backend: setup mode — starting API without database");
    runHTTPServer(signals, app, true, modules, nullptr, profile);
    db::shutdownEngineAndExit(0);
  }

  // 11-15. Normal mode.
  auto db = server::openNormalMode(app.pools, inst, cfg, api::warmupSteps(modules));
  runHTTPServer(signals, app, false, modules, db, profile);
  db->close();
  db.reset();
  db::shutdownEngineAndExit(0);
}
