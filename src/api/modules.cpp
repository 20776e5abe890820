/*
 * Assembles the server's list of modules and supplies the hooks that lower modules cannot reach by
 * themselves. serverModules first plugs the catalogue's table setup into stock, then builds the
 * wizard handlers from the operational seed, and finally returns the modules, with setup receiving
 * its outside functions and handlers as arguments. This keeps the dependencies between modules in
 * one place.
 */
#include "api/modules.hpp"

#include "auth/host_resolution.hpp"
#include "auth/module.hpp"
#include "auth/permission_tokens.hpp"
#include "banking/module.hpp"
#include "buildings/module.hpp"
#include "catalog/item_departments.hpp"
#include "catalog/item_schema.hpp"
#include "catalog/lookup_masters.hpp"
#include "catalog/module.hpp"
#include "clinic/module.hpp"
#include "documents/server/module.hpp"
#include "einvoice/server/module.hpp"
#include "handler/core_module.hpp"
#include "hospital/module.hpp"
#include "ledger/module.hpp"
#include "org/countries.hpp"
#include "org/module.hpp"
#include "pos/server/module.hpp"
#include "printing/server/module.hpp"
#include "purchases/module.hpp"
#include "reception/server/module.hpp"
#include "reports/module.hpp"
#include "restaurant/server/module.hpp"
#include "sales/module.hpp"
#include "setup/module.hpp"
#include "setup/onboarding/wizard_routes.hpp"
#include "setup/seed/seed_apply.hpp"
#include "setup/seed/seed_writers.hpp"
#include "stock/module.hpp"
#include "stock/stock_demo_seeds.hpp"
#include "vouchers/module.hpp"
#include "workshop/server/module.hpp"

namespace qorvan::api {

namespace {

// The demo stock documents need the catalogue's item tables, which sit above
// stock.
void plugStockDemoItemTables() {
  // The static initialiser runs once per process, even when several threads arrive together, so
  // repeated calls to serverModules do not replace the hook again. The returned true only gives
  // the variable a value.
  static const bool plugged = [] {
    stock::replaceStockDemoItemTablesEnsure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
      catalog::ensureItemSchema(ctx, db);
      catalog::ensureIUnitSchema(ctx, db);
      catalog::ensureIDepartmentSchema(ctx, db);
    });
    return true;
  }();
  (void)plugged;
}

}  // namespace

// Callers may ask for the list more than once: each call builds a new one, and only the stock hook
// is shared between them.
Modules serverModules() {
  plugStockDemoItemTables();
  // The wizard is a local value, so its three handlers are copied into the setup module's
  // arguments and do not depend on it after the return.
  const setup::WizardRoutes wizard = setup::wizardRoutes(setup::operationalSeed());
  // A braced list is evaluated from left to right, so the module functions run in the order
  // written. The numbers beside the entries are not positions: workshop, marked 22 and 23, stands
  // before einvoice, marked 12.
  return {
      handler::coreModule(),  // 1
      auth::module(),         // 2
      org::module(),          // 3
      ledger::module(),       // 4
      banking::module(),      // 5
      catalog::module(),      // 6
      stock::module(),        // 7
      purchases::module(),    // 8
      sales::module(),        // 9, 10
      vouchers::module(),     // 11
      workshop::module(),     // 22, 23
      einvoice::module(),     // 12
      documents::module(),    // 13
      pos::module(),          // 14
      printing::module(),     // 15
      restaurant::module(),   // 16
      buildings::module(),    // 17
      reception::module(),    // 18
      clinic::module(),       // 19
      hospital::module(),     // 20
      reports::module(),      // 21
      setup::module({
          .countryTable = org::ensureCountrySchema,
          .operationalSeedSchemas = setup::ensureOperationalSeedSchemas,
          .outboundLocalIPv4 = [] { return auth::outboundLocalIPv4(); },
          .operationAllowed = auth::OperationAllowed,
          .postOnboarding = wizard.postOnboarding,
          .getFirstRun = wizard.getFirstRun,
          .putFirstRun = wizard.putFirstRun,
          .postOperationalSeed = setup::PostSetupOperationalSeed,
          .postPurgeOperationalSeedDemo = setup::PostSetupPurgeOperationalSeedDemo,
      }),  // 24
  };
}

}  // namespace qorvan::api
