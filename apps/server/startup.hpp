#pragma once
// The steps of the server's start-up that lie between the installation and
// the listener.
#include <memory>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/context.hpp"
#include "handler/background_tasks.hpp"
#include "handler/module.hpp"
#include "hospital/workers.hpp"
#include "session/pools.hpp"
#include "installation/manifest.hpp"

namespace qorvan::db {
class Database;
}

namespace qorvan::server {

// The manifest's connectionType, trimmed; "" without a manifest.
std::string manifestConnectionType(const setup::Resolved& inst);
// Chooses the pool profile (QORVAN_POOL_PROFILE wins) and applies the
// manifest's pool limits.
void applyPoolProfile(session::PoolRegistry& pools, const setup::Resolved& inst, const std::string& profile);
// For the "embedded" profile: report-engine concurrency 1 and idle exit
// 600000 ms when those settings are blank.
void applyEmbeddedReportEngineDefaults(const std::string& profile);
bool shouldPrewarmDaemonAtStartup(const std::string& profile);
// A pending restore of the main database, applied before connecting.
// Returns whether one was applied; throws its error.
bool applyPendingMainRestoreOnStartup(const setup::Resolved& inst);

// Normal mode, steps 11 to 15: pending restore, connect, bootstrap pool,
// install-settings repair, core schema warm-up. Fatal lines end the process.
// The warm-up runs the modules' steps; the handle becomes the bootstrap pool
// of pools.
std::shared_ptr<db::Database> openNormalMode(session::PoolRegistry& pools, const setup::Resolved& inst,
                                             const core::config::Config& cfg, std::vector<handler::WarmupStep> warmup);

// The four background workers, in their start order: night accrual,
// outbox, installment due, appointment reminders. Their runs go to tasks; joined
// after stop, before tasks stop.
std::unique_ptr<hospital::BackgroundWorkers> startBackgroundWorkers(handler::BackgroundTasks& tasks,
                                                                    const std::shared_ptr<db::Database>& db,
                                                                    const core::Context& stop);

void shutdownAllPools(session::PoolRegistry& pools);

// The schema cache keeps entries only for the shared pools' handles.
void installSchemaCachePoolCheck();

}  // namespace qorvan::server
