/*
 * Start-up steps that the server's main runs in a fixed order: pool profile and report engine
 * defaults first, then opening the database, then the background workers. openNormalMode is the
 * centre: it applies a waiting restore, connects, clears what an interrupted backup left and warms
 * the schemas. Only a failed connection or pool registration goes to fatalf; its other failures
 * are logged and start-up goes on.
 */
#include "startup.hpp"

#include "core/env.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "session/pools.hpp"
#include "setup/backup.hpp"
#include "setup/pending_restore.hpp"
#include "installation/install_settings.hpp"
#include "setup/warmup.hpp"

namespace qorvan::server {

// Returns "" both without a manifest and for a blank connection type; main warns on that value.
std::string manifestConnectionType(const setup::Resolved& inst) {
  if (!inst.Manifest) return {};
  return std::string(core::text::trim_space(inst.Manifest->ConnectionType));
}

void applyPoolProfile(session::PoolRegistry& pools, const setup::Resolved& inst, const std::string& profile) {
  // The profile is set even when there is no manifest; the manifest's limits are applied on top of
  // it, so this call stays first.
  pools.SetActiveProfile(profile);
  if (!inst.Manifest) return;
  const session::ManifestPoolLimits limits{inst.Manifest->PoolMaxOpenConns, inst.Manifest->PoolMaxIdleConns};
  pools.ApplyManifestPoolOverrides(&limits);
}

void applyEmbeddedReportEngineDefaults(const std::string& profile) {
  if (core::text::trim_space(profile) != "embedded") return;
  // Fills in only what is unset or blank, so a value from the environment wins. 600000 ms is ten
  // minutes.
  if (core::env::trimmed("QORVAN_REPORT_ENGINE_CONCURRENCY").empty()) {
    core::env::set("QORVAN_REPORT_ENGINE_CONCURRENCY", "1");
  }
  if (core::env::trimmed("QORVAN_REPORT_ENGINE_IDLE_EXIT_MS").empty()) {
    core::env::set("QORVAN_REPORT_ENGINE_IDLE_EXIT_MS", "600000");
  }
}

// Only the exact value "1" forces prewarming; "true" does not. Otherwise every profile except
// "embedded" prewarms, the empty one included.
bool shouldPrewarmDaemonAtStartup(const std::string& profile) {
  if (core::env::trimmed("QORVAN_PREWARM_EAGER") == "1") return true;
  return core::text::trim_space(profile) != "embedded";
}

bool applyPendingMainRestoreOnStartup(const setup::Resolved& inst) {
  auto folders = setup::InstallLayout(inst);
  std::string mainPath = inst.MainPath;
  // Without a configured path, the main database is the first of the two paths derived from the
  // data folder.
  if (core::text::trim_space(mainPath).empty()) mainPath = setup::JoinDBPaths(folders.DataDir).first;
  return setup::ApplyPendingMainRestore(folders.DataDir, mainPath);
}

std::shared_ptr<db::Database> openNormalMode(session::PoolRegistry& pools, const setup::Resolved& inst,
                                             const core::config::Config& cfg, std::vector<handler::WarmupStep> warmup) {
  try {
    // Runs before Connect, so the restore replaces the main database while this process has no
    // connection to it.
    if (applyPendingMainRestoreOnStartup(inst))
      core::log_line(core::LogLevel::Info, "database restore pending: applied before connect");
  } catch (const std::exception& e) {
    core::log_warn("database restore pending: {}", e.what());
  }
  std::shared_ptr<db::Database> handle;
  try {
    handle = pools.Connect(cfg.Database);
  } catch (const std::exception& e) {
    core::fatalf("database: {}", e.what());
  }
  try {
    pools.RegisterBootstrapDB(cfg.Database.DSN, handle);
  } catch (const std::exception& e) {
    core::fatalf("bootstrap pool: {}", e.what());
  }
  auto bg = core::Context::background();
  // What a backup killed midway left: the database in backup state and its
  // partial copy.
  try {
    // Bounded to ten minutes, so a stuck database cannot hold up start-up for good.
    setup::EndInterruptedBackupState(core::Context::with_timeout(bg, std::chrono::minutes(10)), handle);
  } catch (const std::exception& e) {
    core::log_warn("database backup: the backup state left behind could not be ended: {}", e.what());
  }
  try {
    const auto folders = setup::InstallLayout(inst);
    setup::RemoveInterruptedBackupCopies(folders.BackupDir, folders.DataDir);
  } catch (const std::exception& e) {
    core::log_warn("database backup: partial copies: {}", e.what());
  }
  try {
    setup::installsettings::RepairEmptyActivityIfNeeded(bg, handle);
  } catch (const std::exception& e) {
    core::log_warn("install settings: activity repair: {}", e.what());
  }
  try {
    // Last use of warmup, so the steps are moved. A failure here still returns the open handle.
    setup::WarmupCoreSchemas(bg, handle, std::move(warmup));
  } catch (const std::exception& e) {
    core::log_error("schema warmup: {}", e.what());
  }
  return handle;
}

std::unique_ptr<hospital::BackgroundWorkers> startBackgroundWorkers(handler::BackgroundTasks& tasks,
                                                                    const std::shared_ptr<db::Database>& db,
                                                                    const core::Context& stop) {
  return hospital::StartBackgroundWorkers(tasks, db, stop);
}

void shutdownAllPools(session::PoolRegistry& pools) { pools.ShutdownAllPools(); }

// Hands the schema cache a test that accepts a handle known to either the main or the files pools.
// main installs it before any pool is opened.
void installSchemaCachePoolCheck() {
  db::setSchemaCachePoolCheck(
      [](const std::shared_ptr<db::Database>& h) { return session::IsPooledMainDB(h) || session::IsPooledFilesDB(h); });
}

}  // namespace qorvan::server
