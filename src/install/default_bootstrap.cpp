/*
 * Writes the default company, its branch and its administrator into a template database. The work
 * runs in three phases: schema steps on the database handle, one transaction for the connected
 * rows, then follow-up steps on the handle that need those rows committed. The currency and branch
 * ids made in the transaction travel to the later steps in one parameter struct. Steps owned by
 * other subsystems come in as function objects, which one function here fills with the server's
 * own and which may be empty.
 */
#include "install/default_bootstrap.hpp"

#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/activity_kits.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/token_reconcile.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_store.hpp"
#include "core/decimal.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "ledger/account_card_schema.hpp"
#include "org/branches.hpp"
#include "org/countries.hpp"
#include "org/currencies.hpp"
#include "org/work_shifts.hpp"
#include "sales/till/branch_settings.hpp"
#include "printing/printer_schema.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/invoice_schema.hpp"
#include "security/password.hpp"
#include "installation/bootstrap_rows.hpp"
#include "setup/install_country_catalog.hpp"
#include "installation/install_settings.hpp"
#include "setup/onboarding/wizard_steps.hpp"
#include "setup/seed/seed_writers.hpp"
#include "setup/warmup.hpp"
#include "workshop/server/bootstrap_defaults.hpp"
#include "workshop/server/warranty_journal.hpp"

namespace qorvan::install {
namespace {

// The permission kit, the seed parameters, the stored system activity and the onboarding mark all
// take this one value, so they cannot disagree.
constexpr const char* kActivity = "sales";
constexpr const char* kCompany = "الشركة الرئيسية";
constexpr const char* kCurrencyTxt = "جنيه مصري";
constexpr const char* kCurrencySymbol = "EGP";
// The key by which the seeded country row is found, since its id is known only once the row
// exists.
constexpr int64_t kEgyptDialCode = 20;

// Calling an empty std::function throws std::bad_function_call, hence the test. Steps that also
// take a branch id do not fit this signature and are tested where they are called.
void runStep(const std::function<void(const core::Context&, const DB&)>& step, const core::Context& ctx, const DB& db) {
  if (step) step(ctx, db);
}

// A failed lookup, a lookup without a row and an id that is not positive all throw an error whose
// text begins with the same code. The first also passes on the original error, and the second adds
// the "no rows" text.
int64_t egyptCountryID(const core::Context& ctx, db::Tx& tx) {
  std::optional<int64_t> id;
  try {
    id = setup::lookupSeedCountryByDialCode(ctx, tx, kEgyptDialCode);
  } catch (const core::Error& e) {
    throw core::Error(std::string(kErrEgyptCountrySeedMissing) + ": ", e);
  }
  if (!id) throw core::Error(std::string(kErrEgyptCountrySeedMissing) + ": " + setup::kErrNoRows);
  if (*id <= 0) throw core::Error(kErrEgyptCountrySeedMissing);
  return *id;
}

}  // namespace

// Only collects the steps. The order of the assignments has no bearing on the order in which
// ApplyDefaultBootstrap runs them.
DefaultBootstrapSteps serverBootstrapSteps() {
  DefaultBootstrapSteps steps;
  steps.referenceEnsures = api::referenceEnsures(api::serverModules());
  steps.ensurePosBranchSettingSchema = pos::ensurePosBranchSettingSchema;
  steps.ensurePrinterSchema = printing::ensurePrinterSchema;
  steps.ensurePurchaseInvoiceSchema = purchases::ensurePurchaseInvoiceSchema;
  steps.ensureSalesInvoiceSchema = sales::ensureSalesInvoiceSchema;
  steps.seedMaintenanceWave0Bootstrap = workshop::seedMaintenanceWave0Bootstrap;
  steps.ensureMaintenanceDamageGlBranchSettings = workshop::ensureMaintenanceDamageGlBranchSettings;
  steps.ensureMaintenanceWarrantyGlBranchSettings = workshop::ensureMaintenanceWarrantyGlBranchSettings;
  steps.seed = setup::operationalSeed();
  return steps;
}

void requireDefaultAdminSettings() {
  // The trimmed values are tested, so a password of spaces alone counts as blank.
  if (core::env::trimmed("QORVAN_DEFAULT_ADMIN_USERNAME").empty() ||
      core::env::trimmed("QORVAN_DEFAULT_ADMIN_PASSWORD").empty()) {
    throw core::Error(kErrDefaultAdminRequired);
  }
}

// What an error leaves behind depends on the phase. Before the transaction, finished schema steps
// stay; inside it, the rows are dropped; after the commit, the rows stay and the remaining steps
// do not run.
void ApplyDefaultBootstrap(const core::Context& ctx, const DB& db, const DefaultBootstrapSteps& steps) {
  // No built-in administrator: a template without one would need a password
  // nobody chose.
  requireDefaultAdminSettings();
  const std::string username = core::env::trimmed("QORVAN_DEFAULT_ADMIN_USERNAME");
  // Read with get, not trimmed as in the check above, so no trimming is asked for on the value
  // that gets hashed.
  const std::string password = core::env::get("QORVAN_DEFAULT_ADMIN_PASSWORD");
  const setup::OperationalSeed& seed = steps.seed;

  // Schemas, each on its own before the transaction.
  ledger::ensureAccountCardSchema(ctx, db);
  setup::ensureBootstrapRoleSchemas(ctx, db);
  runStep(seed.ensureOperationalSeedSchemas, ctx, db);
  // The shift row is written below whether or not the seed is plugged in.
  org::ensureWorkShiftSchema(ctx, db);
  runStep(steps.ensurePrinterSchema, ctx, db);
  runStep(steps.ensurePurchaseInvoiceSchema, ctx, db);
  runStep(steps.ensureSalesInvoiceSchema, ctx, db);
  org::ensureCurrencySchema(ctx, db);
  org::ensureBranchSchema(ctx, db);
  auth::ensureOpsPermissionCatalog(ctx, db);
  auth::EnsureActivityPermissionKit(ctx, db, kActivity);
  setup::installsettings::EnsureSchema(ctx, db);

  // The same identity object serves the user schema here and the administrator's name in the
  // transaction.
  const auto identity = auth::GetUserIdentity();
  const handler::ReferenceEnsures refs(steps.referenceEnsures);
  auth::ensureUserSchema(ctx, db, *identity, refs);
  setup::ensureInstallCountryCatalog(ctx, db, org::ensureCountrySchema);

  // Declared outside the transaction's block because the steps after the commit read it too.
  // CurrencyID and BranchID are not set yet: the transaction fills them in.
  setup::operationalSeedParams base{.SystemActivity = kActivity,
                                    .CompanyName = kCompany,
                                    .SkipActivityExtras = true,
                                    .SkipAllItems = true};
  {
    // The inner block ends the transaction object's life before the follow-up steps use the
    // handle. Inside, each row comes after those whose ids it takes: role and permission before
    // their link, currency and country before the branch, and the branch before the administrator
    // and the shift.
    db::Tx tx = db->begin(ctx);
    const int64_t roleID = setup::ensureBootstrapRole(ctx, tx, setup::kBootstrapRoleTxt);
    const int64_t permissionID = setup::ensureBootstrapPermission(ctx, setup::sqlExecer(tx));
    setup::ensureRolePermissionLink(ctx, tx, roleID, permissionID);
    base.CurrencyID =
        setup::insertOnboardingCurrency(ctx, tx, kCurrencyTxt, kCurrencySymbol, core::Decimal::from_int(1));
    setup::insertSeedArabCountries(ctx, tx);
    // Looks up on the same transaction that has just inserted the countries, as those rows are not
    // committed yet.
    const int64_t countryID = egyptCountryID(ctx, tx);
    base.BranchID = setup::insertOnboardingBranch(ctx, tx, kCompany, kCompany, kCompany, base.CurrencyID, countryID);
    const std::string hash = security::hash_password(password);
    const auth::PreparedUsername name = identity->PrepareUsername(username);
    try {
      setup::updateBootstrapAdmin(ctx, tx,
                                  {.encryptedName = name.encrypted,
                                   .lookup = name.lookup,
                                   .roleID = roleID,
                                   .permissionID = permissionID,
                                   .branchID = base.BranchID},
                                  hash);
    } catch (const core::Error& e) {
      // Puts the step's name in front of the message, so the log shows which write failed.
      throw core::Error("updateBootstrapAdmin: ", e);
    }
    // Must come after the currency and branch inserts, because base carries both ids into the
    // seed.
    if (seed.seedInstallOperationalDefaults) seed.seedInstallOperationalDefaults(ctx, db, tx, base);
    setup::insertSeedWorkShift(ctx, setup::sqlExecer(tx), base.BranchID);
    setup::installsettings::PersistSystemActivity(ctx, tx, kActivity);
    tx.commit();
  }

  // After the commit, each on the handle on its own.
  setup::syncBootstrapUserIdentityGenerator(ctx, *db);
  runStep(seed.finalizeOperationalSeedPaymentMethods, ctx, db);
  if (seed.linkSeededPaymentMethodsToBranch)
    seed.linkSeededPaymentMethodsToBranch(ctx, db, base.BranchID, base.CurrencyID);
  if (seed.syncSeedAdminEmployeeLinksExec) {
    // Works on a copy with both skip flags turned off, so base keeps the values the seed ran with.
    setup::operationalSeedParams link = base;
    link.SkipActivityExtras = false;
    link.SkipAllItems = false;
    seed.syncSeedAdminEmployeeLinksExec(ctx, setup::sqlExecer(db), link);
  }
  // Reached only when the commit and the payment and employee steps went through, so an error in
  // any of them leaves this call unmade. An error in a step below is still thrown, but comes after
  // it.
  setup::installsettings::MarkOnboardingComplete(ctx, db, kActivity, 1);
  runStep(steps.seedMaintenanceWave0Bootstrap, ctx, db);
  runStep(steps.ensurePosBranchSettingSchema, ctx, db);
  if (steps.ensureMaintenanceDamageGlBranchSettings)
    steps.ensureMaintenanceDamageGlBranchSettings(ctx, db, base.BranchID);
  if (steps.ensureMaintenanceWarrantyGlBranchSettings) {
    steps.ensureMaintenanceWarrantyGlBranchSettings(ctx, db, base.BranchID);
  }
  setup::ensureBootstrapTemplateAudit(ctx, db);
  auth::ReconcilePermissionTokens(ctx, db);
}

}  // namespace qorvan::install
