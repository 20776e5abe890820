#include "setup/module.hpp"

#include "handler/app.hpp"
#include "handler/core_module.hpp"
#include "setup/backup_routes.hpp"
#include "setup/create_routes.hpp"
#include "setup/install_country_catalog.hpp"
#include "setup/setup_countries.hpp"
#include "installation/install_db.hpp"
#include "installation/local_client.hpp"
#include "setup/warmup.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "setup/codes.hpp"

namespace qorvan::setup {
namespace {

void requireAdministratorWhenSignedIn(const http::Ctx& c, const OperationCheck& allowed) {
  const std::string header = c.req().header("Authorization");
  if (header.empty()) return;
  constexpr std::string_view bearer = "Bearer ";
  if (header.size() <= bearer.size() || header.compare(0, bearer.size(), bearer) != 0) {
    throw core::Error::refusal(codes::kInvalidAuthorizationHeaderText);
  }
  session::Validated v;
  try {
    v = handler::app(c).sessions.Validate(header.substr(bearer.size()));
  } catch (const core::Error&) {
    throw core::Error::refusal(codes::kInvalidSessionText);
  }
  // Full access passes every token.
  if (!allowed || !allowed(v.view.User, "ops.settings")) throw core::Error::refusal(codes::kForbiddenOperation);
}

}  // namespace

handler::Module module(ModuleHooks hooks) {
  using handler::Layer;
  using handler::RateLimit;
  handler::EnsureFn catalog = [table = hooks.countryTable](const core::Context& ctx,
                                                           const std::shared_ptr<db::Database>& db) {
    ensureInstallCountryCatalog(ctx, db, table);
  };
  SetupStatusDatabaseStep statusStep = hooks.statusStep;
  if (!statusStep) {
    statusStep = [catalog](http::Ctx& c, const Resolved& r, SetupStatusFlags& flags) {
      installStatusDatabaseStep(c, r, flags, catalog);
    };
  }
  http::Handler status = [step = std::move(statusStep)](http::Ctx& c) { GetSetupStatus(c, step); };
  http::Handler countries = [catalog](http::Ctx& c) { GetSetupCountries(c, catalog); };
  http::Handler putRole = [address = hooks.outboundLocalIPv4](http::Ctx& c) { PutSetupDeploymentRole(c, address); };
  http::Handler putPool = [allowed = hooks.operationAllowed](http::Ctx& c) { PutInstallServerPool(c, allowed); };
  std::shared_ptr<FirebirdMachine> firebird = hooks.firebird;
  if (!firebird) firebird = std::make_shared<FirebirdMachine>(systemFirebirdMachine());
  http::Handler createEmpty = [firebird](http::Ctx& c) { PostSetupCreateEmpty(c, *firebird); };

  handler::Module m{.name = "setup", .subsystem = 24};
  m.routes = {
      {Layer::Public, "GET", "/health", GetHealth, {}, 3, true},
      {Layer::Public, "GET", "/setup/status", status, {RateLimit(60)}, 6},
      {Layer::Public, "GET", "/setup/countries", countries, {RateLimit(60)}, 7},
      {Layer::Public, "POST", "/setup/probe", PostSetupProbe, {RateLimit(30)}, 8},
      {Layer::Public, "POST", "/setup/create-empty", PostSetupCreateEmptyNormalMode, {RateLimit(10)}, 9},
      {Layer::Public, "GET", "/setup/deployment-role", GetSetupDeploymentRole, {RateLimit(60)}, 12},
      {Layer::Public, "PUT", "/setup/deployment-role", putRole, {RateLimit(30)}, 13},
      {Layer::Protected, "POST", "/database/backup", PostDatabaseBackup, {handler::RequirePermission("database.backup")}},
      {Layer::Protected,
       "GET",
       "/database/backups",
       GetDatabaseBackups,
       {handler::RequireAnyPermission({"database.backup", "database.restore"})}},
      {Layer::Protected,
       "DELETE",
       "/database/backups",
       DeleteDatabaseBackup,
       {handler::RequirePermission("database.backup")}},
      {Layer::Protected,
       "POST",
       "/database/restore",
       PostDatabaseRestore,
       {handler::RequirePermission("database.restore")}},
      {Layer::Protected, "GET", "/install/system-activity", GetInstallSystemActivity},
      {Layer::Protected, "PUT", "/install/system-activity", PutInstallSystemActivity},
      {Layer::Protected, "GET", "/install/server-pool", GetInstallServerPool},
      {Layer::Protected, "PUT", "/install/server-pool", putPool},
  };
  m.setupRoutes = {
      {Layer::Public, "GET", "/health", GetHealth, {}, 1, true},
      {Layer::Public, "GET", "/setup/status", status, {RateLimit(60)}, 2},
      {Layer::Public, "GET", "/setup/countries", countries, {RateLimit(60)}, 3},
      {Layer::Public, "POST", "/setup/probe", PostSetupProbe, {RateLimit(30)}, 4},
      {Layer::Public, "POST", "/setup/create-empty", createEmpty, {RateLimit(10)}, 5},
      {Layer::Public, "GET", "/setup/deployment-role", GetSetupDeploymentRole, {RateLimit(60)}, 9},
      {Layer::Public, "PUT", "/setup/deployment-role", putRole, {RateLimit(30)}, 10},
  };
  // The wizard's rows at their places in both tables.
  auto wizardRow = [](std::vector<handler::Route>& rows, const char* method, const char* path, const http::Handler& h,
                      int perMinute, int place) {
    if (!h) return;
    rows.push_back({Layer::Public, method, path, h, {RateLimit(perMinute)}, place});
  };
  wizardRow(m.routes, "GET", "/setup/first-run", hooks.getFirstRun, 60, 10);
  wizardRow(m.routes, "PUT", "/setup/first-run", hooks.putFirstRun, 5, 11);
  wizardRow(m.routes, "POST", "/setup/onboarding", hooks.postOnboarding, 5, 14);
  wizardRow(m.routes, "POST", "/setup/operational-seed", hooks.postOperationalSeed, 5, 15);
  wizardRow(m.routes, "POST", "/setup/purge-operational-seed-demo", hooks.postPurgeOperationalSeedDemo, 5, 16);
  // Their screens are an administrator's: a caller that brings a session
  // must be one; without one the set-up rule (a loopback client) decides.
  for (auto& row : m.routes) {
    if (row.path != "/setup/operational-seed" && row.path != "/setup/purge-operational-seed-demo") continue;
    row.handler = [h = std::move(row.handler), allowed = hooks.operationAllowed](http::Ctx& c) {
      requireAdministratorWhenSignedIn(c, allowed);
      h(c);
    };
  }
  wizardRow(m.setupRoutes, "GET", "/setup/first-run", hooks.getFirstRun, 60, 7);
  wizardRow(m.setupRoutes, "PUT", "/setup/first-run", hooks.putFirstRun, 5, 8);
  wizardRow(m.setupRoutes, "POST", "/setup/onboarding", hooks.postOnboarding, 5, 11);
  wizardRow(m.setupRoutes, "POST", "/setup/operational-seed", hooks.postOperationalSeed, 5, 12);
  wizardRow(m.setupRoutes, "POST", "/setup/purge-operational-seed-demo", hooks.postPurgeOperationalSeedDemo, 5, 13);
  // Pages of other sites open in a browser here never drive the set-up
  // rows: the Origin is looked at as the head arrives, before the body is
  // read, and once more before a handler runs.
  m.headChecks = {{"/setup", [](const http::Request& head) { denyForeignOrigin(head); }}};
  for (auto* rows : {&m.routes, &m.setupRoutes}) {
    for (auto& row : *rows) {
      if (!row.path.starts_with("/setup/")) continue;
      row.handler = [h = std::move(row.handler)](http::Ctx& c) {
        denyForeignOrigin(c);
        h(c);
      };
    }
  }
  m.warmup = {{kBootstrapAuditPlace, "ensureBootstrapTemplateAudit", ensureBootstrapTemplateAudit}};
  if (hooks.operationalSeedSchemas) {
    m.warmup.push_back(
        {handler::kOperationalSeedSchemasPlace, "ensureOperationalSeedSchemas", hooks.operationalSeedSchemas});
  }
  if (hooks.countryTable) {
    m.warmup.push_back({handler::kInstallCountryCatalogPlace, "ensureInstallCountryCatalog", catalog});
  }
  const auto activityWrite = [] {
    handler::Rights r = handler::Tokens({"ops.settings"});
    r.changesMenus = true;
    return r;
  };
  // Backups are their wrappers' tokens; every client reads the activity after
  // sign-in and the settings screen the pool; the installation settings are
  // written by "ops.settings".
  m.rights = {
      {"POST /database/backup", handler::Tokens({"database.backup"})},
      {"GET /database/backups", handler::Tokens({"database.backup", "database.restore"})},
      {"DELETE /database/backups", handler::Tokens({"database.backup"})},
      {"POST /database/restore", handler::Tokens({"database.restore"})},
      {"GET /install/system-activity", handler::OpenToSignedIn()},
      {"GET /install/server-pool", handler::OpenToSignedIn()},
      {"PUT /install/system-activity", activityWrite()},
      {"/install", handler::Tokens({"ops.settings"})},
  };
  return m;
}

}  // namespace qorvan::setup
