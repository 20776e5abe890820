#include "setup/module.hpp"

#include "setup/backup_routes.hpp"
#include "setup/warmup.hpp"

namespace qorvan::setup {

handler::Module module(SetupStatusDatabaseStep statusStep) {
  using handler::Layer;
  http::Handler status = [step = std::move(statusStep)](http::Ctx& c) { GetSetupStatus(c, step); };
  handler::Module m{.name = "setup", .subsystem = 24};
  m.routes = {
      {Layer::Public, "GET", "/health", GetHealth, {}, 3, true},
      {Layer::Public, "GET", "/setup/status", status, {handler::RateLimit(60)}, 6},
      {Layer::Protected, "POST", "/database/backup", PostDatabaseBackup,
       {handler::RequirePermission("database.backup")}},
      {Layer::Protected, "GET", "/database/backups", GetDatabaseBackups,
       {handler::RequireAnyPermission({"database.backup", "database.restore"})}},
      {Layer::Protected, "DELETE", "/database/backups", DeleteDatabaseBackup,
       {handler::RequirePermission("database.backup")}},
      {Layer::Protected, "POST", "/database/restore", PostDatabaseRestore,
       {handler::RequirePermission("database.restore")}},
  };
  m.setupRoutes = {
      {Layer::Public, "GET", "/health", GetHealth, {}, 1, true},
      {Layer::Public, "GET", "/setup/status", status, {handler::RateLimit(60)}, 2},
  };
  m.warmup = {{kBootstrapAuditPlace, "ensureBootstrapTemplateAudit", ensureBootstrapTemplateAudit}};
  return m;
}

}  // namespace qorvan::setup
