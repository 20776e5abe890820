#include "setup/seed/seed_apply.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

#include "auth/activity_kits.hpp"
#include "auth/menu_presets.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "handler/app.hpp"
#include "handler/work.hpp"
#include "org/countries.hpp"
#include "session/handler_db.hpp"
#include "setup/install_country_catalog.hpp"
#include "setup/onboarding/wizard_steps.hpp"
#include "setup/request_body.hpp"
#include "setup/seed/seed_writers.hpp"
#include "installation/install_db.hpp"
#include "installation/install_settings.hpp"
#include "workshop/server/demo_seeds.hpp"
#include "workshop/server/uat_users.hpp"
#include "setup/seed/codes.hpp"

namespace qorvan::setup {
namespace {

using core::text::trim_space;
using nlohmann::json;

constexpr auto kSeedRouteTimeout = std::chrono::seconds(120);

bool workshopFollowUpsDue(const operationalSeedParams& p) {
  return installsettings::NormalizeActivity(p.SystemActivity) == "salesMaintenance" && p.SeedKind == 1 &&
         !p.SkipActivityExtras;
}

int64_t followUpBranch(const operationalSeedParams& p) { return p.BranchID > 0 ? p.BranchID : 1; }

struct setupOperationalSeedApplyRequest {
  std::string systemActivity;
  bool seedSampleItems = false;

  static std::optional<setupOperationalSeedApplyRequest> fromJSON(const json& j) {
    setupOperationalSeedApplyRequest r;
    if (!textMember(j, "systemActivity", kMaxWizardTextBytes, r.systemActivity) ||
        !boolMember(j, "seedSampleItems", r.seedSampleItems)) {
      return std::nullopt;
    }
    return r;
  }
};

// What the purge reaches of the application serving the request.
DemoPurgeRuntime runtimeOf(http::Ctx& c) {
  handler::App& app = handler::app(c);
  return {
      .revokeSessions = [&app](int64_t userID) { return app.sessions.RevokeAllSessionsForUser(userID); },
      .connectFiles =
          [&app](const core::Context& ctx, const std::string& dsn) {
            ctx.check();
            return app.pools.Connect(core::config::DatabaseConfig{.DSN = dsn});
          },
  };
}

// Both routes: another machine is refused before the body is read, then
// the database must be onboarded with its first run done.
void requireSeededInstallation(const core::Context& ctx, const DB& db) {
  if (installsettings::IsFirstRunPending(ctx, db)) throw core::Error::refusal(codes::kSetupFirstRunNotComplete);
  if (!installsettings::IsOnboardingComplete(ctx, db)) throw core::Error::refusal(409, kErrOnboardingNotComplete);
}

// What the installation holds keeps a seed step from its rows: a live
// record of the user's with a name or code a seed row takes (a warehouse
// named as the seed's main one), or a record a demonstration needs missing
// (the workshop's requests need an item). A refusal naming it; the seed's
// transaction is rolled back.
// "warehouse: المخزن الرئيسي": the table of the violated live-unique index
// and the value, from the engine's text, which itself stays in the log.
std::string clashOf(std::string_view text) {
  std::string out;
  if (const size_t i = text.find("\"IX_"); i != std::string_view::npos) {
    if (const size_t j = text.find('_', i + 4); j != std::string_view::npos) out = text.substr(i + 4, j - i - 4);
  }
  if (const size_t v = text.find("= '"); v != std::string_view::npos) {
    if (const size_t e = text.find("')", v + 3); e != std::string_view::npos) {
      std::string_view value = text.substr(v + 3, e - v - 3);
      // A scoped rule's value is "<scope>|<value>".
      if (const size_t bar = value.rfind('|'); bar != std::string_view::npos) value.remove_prefix(bar + 1);
      out += (out.empty() ? "" : ": ") + std::string(value);
    }
  }
  return out;
}

template <typename F>
void refusingSeedClashes(F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    const auto* err = dynamic_cast<const core::Error*>(&e);
    if (err && err->find<workshop::DemoSeedPrerequisiteMissing>()) {
      throw core::Error::refusal(codes::kSetupSeedPrerequisiteMissing, e.what());
    }
    if (db::is_unique_violation(e)) throw core::Error::refusal(codes::kSetupSeedRecordExists, clashOf(e.what()));
    throw;
  }
}

}  // namespace

int64_t lookupSeedOutputTax15(const core::Context& ctx, const sqlExecer& e) {
  auto r = e.query_row(ctx,
                       "SELECT FIRST 1 \"taxId\" FROM \"tax\" WHERE TRIM(COALESCE(\"taxTxt\", '')) = ? AND "
                       "\"taxIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"taxId\"",
                       {std::string("ضريبة مخرجات 15%")});
  return r ? r->get_int64(0) : 0;
}

int64_t lookupSeedWarehouseMainID(const core::Context& ctx, const sqlExecer& e) {
  auto r = e.query_row(ctx,
                       "SELECT FIRST 1 \"warehouseId\" FROM \"warehouse\" WHERE LOWER(TRIM(COALESCE(\"warehouseCode\", "
                       "''))) = 'main' AND \"warehouseIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"warehouseId\"");
  if (!r) throw core::Error(kErrNoRows);
  return r->get_int64(0);
}

void enrichOperationalSeedParams(const core::Context& ctx, const sqlExecer& e, operationalSeedParams& params) {
  if (params.WarehouseID <= 0) {
    try {
      if (const int64_t id = lookupSeedWarehouseMainID(ctx, e); id > 0) params.WarehouseID = id;
    } catch (const std::exception&) {
      // no main warehouse yet: the seed makes it
    }
  }
  if (params.CostCenterID <= 0) {
    try {
      auto r = e.query_row(ctx,
                           "SELECT FIRST 1 \"costCenterId\" FROM \"costCenter\" WHERE TRIM(COALESCE(\"costCenterTxt\", "
                           "'')) = ? AND \"costCenterIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"costCenterId\"",
                           {std::string("مركز التكلفة الرئيسي")});
      if (r && r->get_int64(0) > 0) params.CostCenterID = r->get_int64(0);
    } catch (const std::exception&) {
      // no cost centre table yet: the seed makes it
    }
  }
}

operationalSeedParams resolveOperationalSeedApplyParams(const core::Context& ctx, const DB& db,
                                                        std::string_view systemActivity) {
  std::string activity = installsettings::NormalizeActivity(trim_space(systemActivity));
  if (activity.empty()) activity = installsettings::NormalizeActivity(installsettings::Get(ctx, db).SystemActivity);
  auto branch = db->query_row(ctx,
                              "SELECT FIRST 1 \"branchId\", COALESCE(\"branchDefaultCurrencyId\", 0) FROM \"branch\" "
                              "WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"branchId\"");
  if (!branch) throw core::Error(kErrNoRows);
  operationalSeedParams p;
  p.BranchID = branch->get_int64(0);
  p.CurrencyID = branch->get_int64(1);
  if (p.CurrencyID < 1) {
    try {
      auto c = db->query_row(ctx,
                             "SELECT MIN(\"currencyId\") FROM \"currency\" WHERE \"currencyIsDeleted\" IS DISTINCT FROM "
                             "TRUE");
      if (c && !c->is_null(0)) p.CurrencyID = c->get_int64(0);
    } catch (const std::exception&) {
      p.CurrencyID = 0;
    }
  }
  try {
    auto n = db->query_row(ctx, "SELECT TRIM(COALESCE(\"branchTxt\", '')) FROM \"branch\" WHERE \"branchId\" = ?",
                           {p.BranchID});
    if (n) p.CompanyName = n->get_string(0);
  } catch (const std::exception&) {
    p.CompanyName.clear();
  }
  p.SystemActivity = activity.empty() ? "sales" : activity;
  return p;
}

void seedMaintenanceWave4DepositAfterOperationalSeed(const core::Context& ctx, const DB& db,
                                                     const operationalSeedParams& params) {
  if (!workshopFollowUpsDue(params)) return;
  workshop::seedMaintenanceWave4DepositDemoIfEmpty(ctx, db, followUpBranch(params));
}

void seedMaintenanceTechnicianAfterOperationalSeed(const core::Context& ctx, const DB& db,
                                                   const operationalSeedParams& params) {
  if (!workshopFollowUpsDue(params)) return;
  workshop::ensureMaintenanceWorkshopUATUsers(ctx, db, followUpBranch(params));
  auth::ensureMaintenanceWorkshopRoleMenuPresets(ctx, db, std::nullopt);
}

void ApplyOperationalSeedDefaults(const core::Context& ctx, const DB& db, std::string_view systemActivity,
                                  bool seedSampleItems, const DemoPurgeRuntime& runtime) {
  // One application or purge of a database at a time, the pruning's purge
  // included.
  const auto turn = takeOperationalSeedTurn(ctx, db);
  // Every step is safe to run again (its transaction is rolled back, the
  // later ones find what an earlier run wrote): a lock or update conflict
  // with another server's writes of the same rows runs the seed again.
  handler::rerunOnSchemaConflict(ctx, [&] {
    ensureInstallCountryCatalog(ctx, db, org::ensureCountrySchema);
    operationalSeedParams p = resolveOperationalSeedApplyParams(ctx, db, systemActivity);
    p.SeedKind = 1;
    p.SeedSampleItems = seedSampleItems;
    p.SkipAllItems = !seedSampleItems;
    ensureOperationalSeedSchemas(ctx, db);
    // The workshop's demo writes requests, their deposit invoice and reads the
    // documents around them: the tables its purge touches.
    if (workshopFollowUpsDue(p)) ensureMaintenanceSchemasForPurge(ctx, db);
    refusingSeedClashes([&] {
      db::Tx tx = db->begin(ctx);
      enrichOperationalSeedParams(ctx, tx, p);
      repairOperationalSeedConsistency(ctx, tx, p.SystemActivity);
      if (operationalSeedAlreadyDone(ctx, tx)) {
        seedActivityOperationalExtras(ctx, tx, p);
        insertSeedSharedDemoMasters(ctx, tx, lookupSeedOutputTax15(ctx, tx), p);
      } else {
        seedInstallOperationalDefaults(ctx, db, tx, p);
      }
      tx.commit();
    });
    // Each step after the commit writes on its own and finds what an earlier
    // run wrote, so a refused step is run again with the whole seed.
    refusingSeedClashes([&] {
      syncSeedAdminEmployeeLinksExec(ctx, db, p, runtime);
      finalizeOperationalSeedPaymentMethods(ctx, db);
      linkSeededPaymentMethodsToBranch(ctx, db, p.BranchID, p.CurrencyID);
      seedMaintenanceWave4DepositAfterOperationalSeed(ctx, db, p);
      auth::EnsureActivityPermissionKit(ctx, db, p.SystemActivity);
      seedMaintenanceTechnicianAfterOperationalSeed(ctx, db, p);
    });
  });
}

void PostSetupOperationalSeed(http::Ctx& c) {
  requireOnboardingClient(c);
  setupOperationalSeedApplyRequest req;
  if (!trim_space(c.req().body).empty()) req = decodeBody<setupOperationalSeedApplyRequest>(c);
  InstallHandle h{openInstallDB(c)};
  if (!h.db) return;  // answered 503
  session::HandlerContext hc = session::handlerCtx(c, kSeedRouteTimeout);
  const core::Context& ctx = hc.ctx();
  requireSeededInstallation(ctx, h.db);
  ApplyOperationalSeedDefaults(ctx, h.db, req.systemActivity, req.seedSampleItems, runtimeOf(c));
  std::string activity = installsettings::NormalizeActivity(trim_space(req.systemActivity));
  if (activity.empty()) {
    try {
      activity = installsettings::EffectiveActivity(installsettings::Get(ctx, h.db).SystemActivity);
    } catch (const std::exception&) {
      activity.clear();  // the seed is applied; only the echo is missing
    }
  }
  c.json(200, json{{"status", "ok"},
                   {"data",
                    {{"systemActivity", activity},
                     {"seedOperationalApplied", true},
                     {"seedSampleItemsApplied", req.seedSampleItems}}}});
}

void PostSetupPurgeOperationalSeedDemo(http::Ctx& c) {
  requireOnboardingClient(c);
  InstallHandle h{openInstallDB(c)};
  if (!h.db) return;  // answered 503
  session::HandlerContext hc = session::handlerCtx(c, kSeedRouteTimeout);
  const core::Context& ctx = hc.ctx();
  requireSeededInstallation(ctx, h.db);
  OperationalSeedDemoPurgeReport report;
  PurgeOperationalSeedDemoData(ctx, h.db, report, runtimeOf(c));
  c.json(200, json{{"status", "ok"}, {"data", {{"purgeSeedDemoApplied", true}, {"purged", report}}}});
}

}  // namespace qorvan::setup
