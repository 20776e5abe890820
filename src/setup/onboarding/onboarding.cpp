/*
 * Turns a new installation into a working company: role, permission, currency, branch,
 * administrator and activity are written in one transaction, with the operational seed joining
 * when it is asked for and available. Schemas, the country catalog and the checks on the form come
 * first. Ids flow forward through the transaction, from currency to branch to administrator and
 * seed. Steps that work on the database itself follow the commit, and the completion marks come
 * near the end, so an earlier failure leaves onboarding open.
 */
#include "setup/onboarding/onboarding.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "auth/activity_kits.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/token_reconcile.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_store.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/names.hpp"
#include "handler/app.hpp"
#include "http/request.hpp"
#include "org/branches.hpp"
#include "org/countries.hpp"
#include "org/currencies.hpp"
#include "security/password.hpp"
#include "session/handler_db.hpp"
#include "installation/bootstrap_rows.hpp"
#include "setup/install_country_catalog.hpp"
#include "installation/install_db.hpp"
#include "installation/install_settings.hpp"
#include "installation/manifest.hpp"
#include "setup/onboarding/wizard_steps.hpp"
#include "setup/request_body.hpp"
#include "setup/setup_countries.hpp"

namespace qorvan::setup {
namespace {

using nlohmann::json;
using core::text::trim_space;

// A blank branchName is allowed and later takes the company's name.
struct setupOnboardingRequest {
  WizardForm form;
  std::string branchName;
  bool seedOperationalDefaults = false;

  // Gives nullopt at the first member that fails to decode, never a partly read request.
  static std::optional<setupOnboardingRequest> fromJSON(const json& j) {
    setupOnboardingRequest r;
    if (!decodeWizardForm(j, r.form) || !textMember(j, "branchName", kMaxWizardTextBytes, r.branchName) ||
        !boolMember(j, "seedOperationalDefaults", r.seedOperationalDefaults)) {
      return std::nullopt;
    }
    return r;
  }
};

// The schemas the transaction writes into; DDL, each on its own.
void ensureOnboardingSchemas(const core::Context& ctx, const DB& db, const handler::ReferenceEnsures& refs) {
  // The memo key belongs to the reference ensures, so another set of them is not taken for one
  // already done.
  QORVAN_ENSURE_ONCE_FOR(ctx, db, refs.memoKey());
  // Currencies come before branches, and roles before users, because a branch row stores a
  // currency id and the administrator a role id.
  org::ensureCurrencySchema(ctx, db);
  org::ensureBranchSchema(ctx, db);
  ensureBootstrapRoleSchemas(ctx, db);
  auth::ensureOpsPermissionCatalog(ctx, db);
  auth::ensureUserSchema(ctx, db, *auth::GetUserIdentity(), refs);
}

// The seeded default currency is retired when the company chose another and
// nothing names it yet (no document, account, cash box, payment method or
// branch), so pickers and reports show the company's currency alone. Every
// column named "...CurrencyId" of a table other than the currencies counts.
void retireUnusedSeedCurrency(const core::Context& ctx, const DB& db, int64_t companyCurrencyID) {
  // Without a company currency there is nothing to put in the seeded one's place.
  if (companyCurrencyID <= 0) return;
  try {
    db::Tx tx = db->begin(ctx);
    // Excluding the company's own id covers a company that kept the default: the seeded row is
    // then its currency, no row is found and nothing is retired. The CAST gives the parameter a
    // type, which Firebird cannot work out inside LOWER.
    auto seed =
        tx.query_row(ctx,
                     "SELECT FIRST 1 \"currencyId\" FROM \"currency\" WHERE \"currencyIsDeleted\" IS DISTINCT FROM "
                     "TRUE AND LOWER(TRIM(\"currencyTxt\")) = LOWER(CAST(? AS VARCHAR(222))) AND \"currencyId\" <> ? "
                     "ORDER BY \"currencyId\"",
                     {std::string(org::kDefaultCurrencyTxt), companyCurrencyID});
    if (!seed) return;
    const int64_t seedID = seed->get_int64(0);
    std::vector<std::pair<std::string, std::string>> columns;
    // Firebird pads the names in its system tables with blanks; untrimmed, they would miss the
    // LIKE pattern. The match is case-sensitive: branchDefaultCurrencyId counts, a plain
    // currencyId does not. Views are left out, since their rows come from tables.
    for (db::Rows r = tx.query(ctx,
                               "SELECT TRIM(f.RDB$RELATION_NAME), TRIM(f.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS f "
                               "JOIN RDB$RELATIONS t ON t.RDB$RELATION_NAME = f.RDB$RELATION_NAME WHERE "
                               "COALESCE(t.RDB$SYSTEM_FLAG, 0) = 0 AND t.RDB$VIEW_BLR IS NULL AND "
                               "TRIM(f.RDB$FIELD_NAME) LIKE '%CurrencyId' AND TRIM(f.RDB$RELATION_NAME) <> 'currency'");
         r.next();)
      columns.emplace_back(r.get_string(0), r.get_string(1));
    // One row with the seeded id is enough to keep the currency. Deleted rows count too, as no
    // deleted flag is looked at, so old records do not lose their currency.
    for (const auto& [table, column] : columns) {
      if (tx.query_row(ctx,
                       "SELECT FIRST 1 1 FROM " + db::quote_ident(table) + " WHERE " + db::quote_ident(column) + " = ?",
                       {seedID}))
        return;
    }
    // The row is marked and not removed, and it drops out of queries that filter on the flag.
    tx.exec(ctx,
            "UPDATE \"currency\" SET \"currencyIsDeleted\" = TRUE, \"currencyDateTime\" = CURRENT_TIMESTAMP WHERE "
            "\"currencyId\" = ?",
            {seedID});
    tx.commit();
  } catch (const std::exception& e) {
    // A context that has ended must stop the route. Any other failure costs only tidiness, so
    // onboarding goes on with both currencies.
    if (!ctx.err().empty()) throw;
    core::log_warn("onboarding: the seeded currency is kept beside the company's: {}", e.what());
  }
}

}  // namespace

void PostSetupOnboarding(http::Ctx& c, const OperationalSeed& seed) {
  requireOnboardingClient(c);
  const auto req = decodeBody<setupOnboardingRequest>(c);
  // Checked before the database is opened, like the token's presence in a readable body.
  const CheckedWizardForm f = checkWizardForm(req.form, false);

  InstallHandle h{openInstallDB(c)};
  if (!h.db) return;  // answered 503
  checkOnboardingToken(req.form.onboardingToken);

  // Seeding takes both the request and an available seed; it also doubles the time limit from 60
  // to 120 seconds.
  const bool seeding = req.seedOperationalDefaults && seed.available(true);
  session::HandlerContext hc = session::handlerCtx(c, seeding ? std::chrono::seconds(120) : std::chrono::seconds(60));
  const core::Context& ctx = hc.ctx();
  // Held to the end of the route, so the guard below and the completion marks belong to the same
  // turn.
  const auto turn = takeWizardTurn(ctx, h.db);
  // Only the already-complete error is reworded as a wizard refusal; the rest are rethrown.
  try {
    installsettings::GuardOnboardingOpen(ctx, h.db);
  } catch (const core::Error& e) {
    if (e.text() == installsettings::kErrOnboardingAlreadyComplete) {
      throw wizardRefusal(installsettings::kErrOnboardingAlreadyComplete);
    }
    throw;
  }
  const std::string activity = resolveOnboardingActivity(req.form.systemActivity);

  ensureOnboardingSchemas(ctx, h.db, handler::app(c).referenceEnsures);
  const AdminName admin = prepareAdminName(ctx, h.db, f.username);
  // Needed before the transaction, since the seed's tables must be committed before it can write
  // to them.
  if (seeding && seed.ensureOperationalSeedSchemas) seed.ensureOperationalSeedSchemas(ctx, h.db);
  // The country id is validated against the catalog, so the catalog comes first.
  ensureInstallCountryCatalog(ctx, h.db, org::ensureCountrySchema);
  validateOnboardingCountryID(ctx, h.db, req.form.countryId);

  std::string branch(trim_space(req.branchName));
  // A branch name of spaces with company "Acme" gives a branch called "Acme".
  if (branch.empty()) branch = f.company;
  operationalSeedParams params{.SystemActivity = activity,
                               .CompanyName = f.company,
                               .SeedSampleItems = req.form.seedSampleItems};
  {
    // The order follows the ids: role and permission before their link, currency before branch,
    // and all of them before the administrator. The seed comes after these because params must
    // hold both CurrencyID and BranchID by then.
    db::Tx tx = h.db->begin(ctx);
    const int64_t roleID = ensureBootstrapRole(ctx, tx, kBootstrapRoleTxt);
    const int64_t permissionID = ensureBootstrapPermission(ctx, sqlExecer(tx));
    ensureRolePermissionLink(ctx, tx, roleID, permissionID);
    params.CurrencyID = insertOnboardingCurrency(ctx, tx, f.currencyTxt, f.currencySymbol, f.rate);
    insertSeedArabCountries(ctx, tx);
    params.BranchID =
        insertOnboardingBranch(ctx, tx, branch, f.company, f.companyEn, params.CurrencyID, req.form.countryId);
    updateBootstrapAdmin(ctx, tx,
                         {.encryptedName = admin.encrypted,
                          .lookup = admin.lookup,
                          .roleID = roleID,
                          .permissionID = permissionID,
                          .branchID = params.BranchID},
                         security::hash_password(f.password));
    // Runs before the commit, so an error thrown here keeps the route from reaching it.
    if (seeding && seed.seedInstallOperationalDefaults) seed.seedInstallOperationalDefaults(ctx, h.db, tx, params);
    installsettings::PersistSystemActivity(ctx, tx, activity);
    tx.commit();
  }

  // Each on its own after the commit; a repeat finds every row again.
  syncBootstrapUserIdentityGenerator(ctx, *h.db);
  // These hooks are given the database and not the transaction, so they rely on the rows committed
  // above.
  if (seeding) {
    if (seed.finalizeOperationalSeedPaymentMethods) seed.finalizeOperationalSeedPaymentMethods(ctx, h.db);
    if (seed.linkSeededPaymentMethodsToBranch) {
      seed.linkSeededPaymentMethodsToBranch(ctx, h.db, params.BranchID, params.CurrencyID);
    }
    if (seed.syncSeedAdminEmployeeLinksExec) seed.syncSeedAdminEmployeeLinksExec(ctx, sqlExecer(h.db), params);
    // The activity's staff roles, as the seed route gives them.
    auth::EnsureActivityPermissionKit(ctx, h.db, activity);
  }
  // Comes after the seed steps so that a currency column they filled with the seeded id counts as
  // use.
  retireUnusedSeedCurrency(ctx, h.db, params.CurrencyID);
  // Both marks are set: onboarding has already put in the customer's names, so a later first-run
  // PUT is refused as complete.
  installsettings::MarkOnboardingComplete(ctx, h.db, activity, 1);
  installsettings::MarkFirstRunComplete(ctx, h.db, activity, 1);
  auth::ReconcilePermissionTokens(ctx, h.db);
  // The database marks are already set, so a manifest that cannot be written is logged and the
  // request still succeeds.
  if (const std::string path = wizardManifestPath(); !path.empty()) {
    try {
      MarkOnboardingPending(path, false);
    } catch (const std::exception& e) {
      core::log_warn("onboarding: done, but the manifest keeps its onboarding marks: {}", e.what());
    }
  }
  // With sample items wanted but seeding false, seedSampleItemsApplied is false: the answer tells
  // what was done, not what was asked.
  c.json(200, json{{"status", "ok"},
                   {"data",
                    {{"branchId", params.BranchID},
                     {"currencyId", params.CurrencyID},
                     {"systemActivity", activity},
                     {"seedOperationalApplied", seeding},
                     {"seedSampleItemsApplied", seeding && req.form.seedSampleItems}}}});
}

}  // namespace qorvan::setup
