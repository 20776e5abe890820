#include "setup/module.hpp"

#include "setup/backup_routes.hpp"
#include "setup/create_routes.hpp"
#include "setup/warmup.hpp"

namespace qorvan::setup {

handler::Module module(SetupStatusDatabaseStep statusStep, std::shared_ptr<FirebirdMachine> firebird) {
  using handler::Layer;
  using handler::RateLimit;
  http::Handler status = [step = std::move(statusStep)](http::Ctx& c) { GetSetupStatus(c, step); };
  if (!firebird) firebird = std::make_shared<FirebirdMachine>(systemFirebirdMachine());
  http::Handler createEmpty = [firebird](http::Ctx& c) { PostSetupCreateEmpty(c, *firebird); };
  handler::Module m{.name = "setup", .subsystem = 24};
  m.routes = {
      {Layer::Public, "GET", "/health", GetHealth, {}, 3, true},
      {Layer::Public, "GET", "/setup/status", status, {RateLimit(60)}, 6},
      {Layer::Public, "POST", "/setup/probe", PostSetupProbe, {RateLimit(30)}, 8},
      {Layer::Public, "POST", "/setup/create-empty", PostSetupCreateEmptyNormalMode, {RateLimit(10)}, 9},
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
      {Layer::Public, "GET", "/setup/status", status, {RateLimit(60)}, 2},
      {Layer::Public, "POST", "/setup/probe", PostSetupProbe, {RateLimit(30)}, 4},
      {Layer::Public, "POST", "/setup/create-empty", createEmpty, {RateLimit(10)}, 5},
  };
  m.warmup = {{kBootstrapAuditPlace, "ensureBootstrapTemplateAudit", ensureBootstrapTemplateAudit}};
  return m;
}

}  // namespace qorvan::setup
