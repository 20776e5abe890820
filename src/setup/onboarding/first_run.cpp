/*
 * Shows the names a deployed database holds and, on PUT, replaces them with the customer's. Both
 * routes pass the same gates first: the client, the open installation database, a first run still
 * pending and the template rows in place. PUT then does its schema and catalog work ahead of one
 * transaction, which finds the first branch and its currency and hands their ids to the later
 * updates, the administrator and the seed steps. The completion marks follow the commit, so a
 * failure before it leaves the first run open.
 */
#include "setup/onboarding/first_run.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

#include "auth/permission_store.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "http/request.hpp"
#include "org/countries.hpp"
#include "security/password.hpp"
#include "session/handler_db.hpp"
#include "installation/bootstrap_rows.hpp"
#include "installation/first_run_check.hpp"
#include "setup/install_country_catalog.hpp"
#include "installation/install_db.hpp"
#include "installation/install_settings.hpp"
#include "installation/manifest.hpp"
#include "setup/onboarding/wizard_steps.hpp"
#include "setup/request_body.hpp"
#include "setup/setup_countries.hpp"
#include "installation/codes.hpp"
#include "setup/onboarding/codes.hpp"

namespace qorvan::setup {
namespace {

using nlohmann::json;
using core::text::trim_space;

// Both routes give their database context this limit; onboarding takes the same figure when it
// seeds.
constexpr auto kFirstRunTimeout = std::chrono::seconds(120);
// The columns carry their table's name as a prefix, so "warehouse" turns {0}Code into
// warehouseCode. A code stored as " MAIN " matches, a NULL code does not, and a NULL deleted flag
// counts as live.
constexpr const char* kMainCode =
    "LOWER(TRIM(COALESCE(\"{0}Code\", ''))) = 'main' AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE";

// The name goes into the SQL as plain text, so pass a literal table name here, not request input.
std::string mainRows(const char* table) { return fmt::format(fmt::runtime(kMainCode), table); }

// Blank department and warehouse names are accepted at this point; PUT puts the defaults in their
// place.
struct setupFirstRunRequest {
  WizardForm form;
  std::string departmentName, warehouseName;

  // The first member that does not decode ends the reading, and the half-filled request is dropped
  // for nullopt.
  static std::optional<setupFirstRunRequest> fromJSON(const json& j) {
    setupFirstRunRequest r;
    if (!decodeWizardForm(j, r.form) || !textMember(j, "departmentName", kMaxWizardTextBytes, r.departmentName) ||
        !textMember(j, "warehouseName", kMaxWizardTextBytes, r.warehouseName)) {
      return std::nullopt;
    }
    return r;
  }
};

// Two failures are kept apart: no live main row gives kErrNoRows, while a row with a blank name
// gives the caller's text in missing. The name comes back as stored, since trimming serves the
// blank test alone.
std::string nameOfMain(const core::Context& ctx, const DB& db, const char* table, const char* missing) {
  auto row = db->query_row(ctx, fmt::format("SELECT FIRST 1 \"{0}Txt\" FROM \"{0}\" WHERE {1} ORDER BY \"{0}Id\"",
                                            table, mainRows(table)));
  if (!row) throw core::Error(kErrNoRows);
  std::string name = row->opt_string(0).value_or("");
  if (trim_space(name).empty()) throw core::Error(missing);
  return name;
}

// The first-run check: any missing piece is the refusal 409.
void requireTemplateRows(const core::Context& ctx, const DB& db) {
  // The log gets the exact missing piece and the client the general refusal. Exceptions that are
  // not core::Error pass through unchanged.
  try {
    validateFirstRunBootstrapConn(ctx, db);
  } catch (const core::Error& e) {
    core::log_warn("first run: the database is not ready for it: {}", e.what());
    throw wizardRefusal(kErrFirstRunBootstrapIncomplete);
  }
}

}  // namespace

// The JSON library finds this overload when GET assigns the snapshot to a json value. The rate
// leaves as a double for display; PUT takes its rate from the submitted form, so no stored amount
// comes from this conversion.
void to_json(json& j, const firstRunSnapshot& s) {
  j = json{{"companyName", s.companyName},       {"companyNameEn", s.companyNameEn},
           {"departmentName", s.departmentName}, {"warehouseName", s.warehouseName},
           {"systemActivity", s.systemActivity}, {"currencyTxt", s.currencyTxt},
           {"currencySymbol", s.currencySymbol}, {"currencyValue", s.currencyValue.to_double()},
           {"countryId", s.countryId},           {"adminUsernameSuggested", s.adminUsernameSuggested}};
}

// GET uses this for the stored value, so the page has an activity to show even when none was
// saved. PUT resolves the submitted activity through resolveOnboardingActivity instead.
std::string resolveFirstRunSystemActivity(std::string_view activity) {
  std::string a = installsettings::NormalizeActivity(activity);
  return a.empty() ? std::string(kDefaultSystemActivity) : a;
}

// The reads run in a fixed order (branch, currency, warehouse, department) and the first gap is
// the error thrown. The stored activity is the one read whose failure is tolerated.
firstRunSnapshot loadFirstRunSnapshot(const core::Context& ctx, const DB& db) {
  firstRunSnapshot s;
  s.adminUsernameSuggested = core::env::get("QORVAN_DEFAULT_ADMIN_USERNAME");
  auto branch = db->query_row(ctx,
                              "SELECT FIRST 1 \"branchTxt\", \"branchCompanyInfoEn\", \"branchDefaultCurrencyId\", "
                              "\"branchCountryId\" FROM \"branch\" WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE "
                              "ORDER BY \"branchId\"");
  if (!branch) throw core::Error(kErrNoRows);
  s.companyName = branch->opt_string(0).value_or("");
  s.companyNameEn = branch->opt_string(1).value_or("");
  // A NULL id becomes 0 and so falls to the <= 0 checks below. The country is tested before the
  // name: a branch lacking both reports the country.
  const int64_t currencyID = branch->opt_int64(2).value_or(0);
  s.countryId = branch->opt_int64(3).value_or(0);
  if (s.countryId <= 0) throw core::Error::coded(codes::kBranchCountryMissing);
  if (trim_space(s.companyName).empty()) throw core::Error::coded(codes::kBranchSeedMissing);
  // With company "Acme" and a blank English name, both fields show "Acme".
  if (trim_space(s.companyNameEn).empty()) s.companyNameEn = s.companyName;
  if (currencyID <= 0) throw core::Error::coded(codes::kCurrencySeedMissing);
  // A branch naming a deleted currency finds no row here and ends in kErrNoRows, not in
  // kCurrencySeedMissing, which is for a branch with no currency id.
  auto currency = db->query_row(ctx,
                                "SELECT \"currencyTxt\", \"currencyTxt2\", \"currencyValue\" FROM \"currency\" "
                                "WHERE \"currencyId\" = ? AND \"currencyIsDeleted\" IS DISTINCT FROM TRUE",
                                {currencyID});
  if (!currency) throw core::Error(kErrNoRows);
  s.currencyTxt = currency->opt_string(0).value_or("");
  s.currencySymbol = currency->opt_string(1).value_or("");
  // A NULL rate is shown as 1.
  s.currencyValue = currency->opt_decimal(2).value_or(core::Decimal::from_int(1));
  s.warehouseName = nameOfMain(ctx, db, "warehouse", "warehouseMainMissing");
  s.departmentName = nameOfMain(ctx, db, "department", "departmentMainMissing");
  // Stays empty when the read below throws, which the resolver turns into the default activity.
  std::string stored;
  try {
    stored = installsettings::Get(ctx, db).SystemActivity;
  } catch (const std::exception& e) {
    core::log_warn("first run: stored activity unreadable, showing the default: {}", e.what());
  }
  s.systemActivity = resolveFirstRunSystemActivity(stored);
  return s;
}

// Picks the branch by the same rule as loadFirstRunSnapshot, so PUT overwrites the row GET showed.
// If that branch has no currency and the live currencies are 3 and 5, the pair carries 3.
std::pair<int64_t, int64_t> loadPrimaryBranchCurrencyIDs(const core::Context& ctx, const sqlExecer& e) {
  auto branch = e.query_row(ctx,
                            "SELECT FIRST 1 \"branchId\", \"branchDefaultCurrencyId\" FROM \"branch\" "
                            "WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"branchId\"");
  if (!branch) throw core::Error(kErrNoRows);
  int64_t currencyID = branch->opt_int64(1).value_or(0);
  if (currencyID <= 0) {
    try {
      auto first = e.query_row(ctx,
                               "SELECT MIN(\"currencyId\") FROM \"currency\" WHERE \"currencyIsDeleted\" IS DISTINCT "
                               "FROM TRUE");
      // MIN answers one row even over no live currency; its NULL then leaves currencyID as it was.
      if (first) currencyID = first->opt_int64(0).value_or(currencyID);
    } catch (const core::Error& err) {
      core::log_warn("first run: no fallback currency: {}", err.what());
    }
  }
  return {branch->get_int64(0), currencyID};
}

// The company name fills both branch names and the Arabic company text; the English text has its
// own value. A deleted branch is left alone by the WHERE clause.
void updateFirstRunBranch(const core::Context& ctx, const sqlExecer& e, int64_t branchID, std::string_view company,
                          std::string_view companyEn, int64_t countryID) {
  const std::string ar(company);
  e.exec(ctx,
         "UPDATE \"branch\" SET \"branchTxt\" = ?, \"branchTxt2\" = ?, \"branchCompanyInfoAr\" = ?, "
         "\"branchCompanyInfoEn\" = ?, \"branchCountryId\" = ?, \"branchDateTime\" = CURRENT_TIMESTAMP "
         "WHERE \"branchId\" = ? AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
         {ar, ar, ar, std::string(companyEn), countryID, branchID});
}

// Each hook may be empty and is then skipped. params is a copy, so what the enrichment step
// changes in it reaches the steps after it but not the caller; that step must therefore stay
// first.
void applyFirstRunOperationalSeedsInTx(const core::Context& ctx, db::Tx& tx, const OperationalSeed& seed,
                                       bool seedSampleItems, operationalSeedParams params) {
  const sqlExecer e(tx);
  if (seed.enrichOperationalSeedParams) seed.enrichOperationalSeedParams(ctx, e, params);
  if (seed.repairOperationalSeedConsistency) seed.repairOperationalSeedConsistency(ctx, e, params.SystemActivity);
  // Sample items need the tax lookup as well as the seeding hook, because the looked-up tax is
  // passed on to the items.
  if (seedSampleItems && seed.lookupSeedOutputTax15 && seed.seedActivitySampleItems) {
    seed.seedActivitySampleItems(ctx, e, params.SystemActivity, seed.lookupSeedOutputTax15(ctx, e));
  }
  if (seed.seedActivityOperationalExtras) seed.seedActivityOperationalExtras(ctx, e, params);
  if (seed.syncSeedAdminEmployeeLinksExec) seed.syncSeedAdminEmployeeLinksExec(ctx, e, params);
}

void GetSetupFirstRun(http::Ctx& c) {
  requireOnboardingClient(c);
  InstallHandle h{openInstallDB(c)};
  if (!h.db) return;  // answered 503
  session::HandlerContext hc = session::handlerCtx(c, kFirstRunTimeout);
  const core::Context& ctx = hc.ctx();
  // Asked before the template rows, so a finished installation hears that it is complete and not
  // that rows are missing.
  if (!installsettings::IsFirstRunPending(ctx, h.db)) throw wizardRefusal(installsettings::kErrFirstRunAlreadyComplete);
  requireTemplateRows(ctx, h.db);
  // The list below reads the country table, so the catalog has to be ensured first, even for a
  // GET.
  ensureInstallCountryCatalog(ctx, h.db, org::ensureCountrySchema);
  std::vector<CountryRow> countries = listInstallCountryRows(ctx, h.db);
  json data = loadFirstRunSnapshot(ctx, h.db);
  // The snapshot has no countries of its own; they join its JSON here.
  data["countries"] = std::move(countries);
  c.json(200, json{{"status", "ok"}, {"data", std::move(data)}});
}

void PutSetupFirstRun(http::Ctx& c, const OperationalSeed& seed) {
  requireOnboardingClient(c);
  const auto req = decodeBody<setupFirstRunRequest>(c);
  // The form is checked before the database is opened, so a bad one is refused without a
  // connection.
  const CheckedWizardForm f = checkWizardForm(req.form, true);

  InstallHandle h{openInstallDB(c)};
  if (!h.db) return;  // answered 503
  checkOnboardingToken(req.form.onboardingToken);
  session::HandlerContext hc = session::handlerCtx(c, kFirstRunTimeout);
  const core::Context& ctx = hc.ctx();
  // Taken before the guard and held until the route returns, so the check and the completion mark
  // fall in one turn. With the guard asked first, two requests could both find the first run open.
  const auto turn = takeWizardTurn(ctx, h.db);
  // The already-complete error alone becomes a wizard refusal; other errors go on as they are.
  try {
    installsettings::GuardFirstRunOpen(ctx, h.db);
  } catch (const core::Error& e) {
    if (e.text() == installsettings::kErrFirstRunAlreadyComplete) {
      throw wizardRefusal(installsettings::kErrFirstRunAlreadyComplete);
    }
    throw;
  }
  requireTemplateRows(ctx, h.db);
  if (!installsettings::IsOnboardingComplete(ctx, h.db)) throw wizardRefusal(kErrOnboardingNotComplete);
  const std::string activity = resolveOnboardingActivity(req.form.systemActivity);
  // Schema and catalog steps stay ahead of the transaction: Firebird makes a new table usable only
  // once its DDL is committed. The country id is validated after the catalog it is looked up in.
  ensureInstallCountryCatalog(ctx, h.db, org::ensureCountrySchema);
  validateOnboardingCountryID(ctx, h.db, req.form.countryId);
  const AdminName admin = prepareAdminName(ctx, h.db, f.username);
  ensureBootstrapRoleSchemas(ctx, h.db);
  // The seed steps of the transaction write these tables.
  if (seed.ensureOperationalSeedSchemas) seed.ensureOperationalSeedSchemas(ctx, h.db);

  const bool sampleItems = req.form.seedSampleItems;
  // False when sample items were asked for but the seed is not available; the answer then reports
  // seedSampleItemsApplied as false although params still carries the wish.
  const bool seeding = sampleItems && seed.available(true);
  operationalSeedParams params{.SystemActivity = activity,
                               .CompanyName = f.company,
                               .SeedSampleItems = sampleItems,
                               .SkipAllItems = !sampleItems};
  {
    db::Tx tx = h.db->begin(ctx);
    const sqlExecer e(tx);
    // Must precede the updates, the administrator and the seed steps, which all use these ids.
    std::tie(params.BranchID, params.CurrencyID) = loadPrimaryBranchCurrencyIDs(ctx, e);
    updateFirstRunBranch(ctx, e, params.BranchID, f.company, f.companyEn, req.form.countryId);
    tx.exec(ctx,
            "UPDATE \"currency\" SET \"currencyTxt\" = ?, \"currencyTxt2\" = ?, \"currencyValue\" = ?, "
            "\"currencyDateTime\" = CURRENT_TIMESTAMP WHERE \"currencyId\" = ? "
            "AND \"currencyIsDeleted\" IS DISTINCT FROM TRUE",
            {f.currencyTxt, f.currencySymbol, f.rate, params.CurrencyID});
    // "  North  " is stored as "North"; a name of spaces alone takes the default.
    std::string warehouse(trim_space(req.warehouseName)), department(trim_space(req.departmentName));
    if (warehouse.empty()) warehouse = kMainWarehouseTxt;
    if (department.empty()) department = kMainDepartmentTxt;
    // Matches by code and not by id, so each live row with the code main takes the name.
    tx.exec(ctx,
            "UPDATE \"warehouse\" SET \"warehouseTxt\" = ?, \"warehouseTxt2\" = ?, "
            "\"warehouseDateTime\" = CURRENT_TIMESTAMP WHERE " +
                mainRows("warehouse"),
            {warehouse, seedSecondName(warehouse)});
    tx.exec(ctx,
            "UPDATE \"department\" SET \"departmentTxt\" = ?, \"departmentDateTime\" = CURRENT_TIMESTAMP WHERE " +
                mainRows("department"),
            {department});
    // The administrator's update below needs both ids.
    const int64_t roleID = ensureBootstrapRole(ctx, tx, kBootstrapRoleTxt);
    const int64_t permissionID = ensureBootstrapPermission(ctx, e);
    updateBootstrapAdmin(ctx, tx,
                         {.encryptedName = admin.encrypted,
                          .lookup = admin.lookup,
                          .roleID = roleID,
                          .permissionID = permissionID,
                          .branchID = params.BranchID},
                         security::hash_password(f.password));
    installsettings::PersistSystemActivity(ctx, tx, activity);
    // seeding switches the sample items alone; the other seed steps run without it wherever their
    // hooks are set.
    applyFirstRunOperationalSeedsInTx(ctx, tx, seed, seeding, params);
    tx.commit();
  }
  // Works on the database and not on the transaction, so it waits for the commit.
  syncBootstrapUserIdentityGenerator(ctx, *h.db);
  // If the process stops between the commit and this mark, the first run is still pending and the
  // form can be sent again.
  installsettings::MarkFirstRunComplete(ctx, h.db, activity, 1);
  // An empty path means there is no manifest to update. A failed write is only logged, because the
  // routes ask the database whether the first run is done.
  if (const std::string path = wizardManifestPath(); !path.empty()) {
    try {
      MarkFirstRunComplete(path);
    } catch (const std::exception& e) {
      core::log_warn("first run: done, but the manifest keeps its pending marks: {}", e.what());
    }
  }
  c.json(200, json{{"status", "ok"},
                   {"data",
                    {{"branchId", params.BranchID},
                     {"currencyId", params.CurrencyID},
                     {"systemActivity", activity},
                     {"seedSampleItemsApplied", seeding}}}});
}

}  // namespace qorvan::setup
