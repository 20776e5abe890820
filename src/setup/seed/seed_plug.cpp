/*
 * Builds the table of callables through which the operational seed is reached, pairing each slot
 * with a function of this namespace. Functions whose shape already fits are assigned directly; the
 * others sit behind lambdas that bind the plugs or leave out an argument. The two steps that need
 * a real transaction go through inTxOf first.
 */
#include "core/error.hpp"
#include "db/database.hpp"
#include "setup/seed/seed_apply.hpp"
#include "setup/seed/seed_items.hpp"
#include "setup/seed/seed_writers.hpp"

namespace qorvan::setup {
namespace {

// The transaction of a step given an executor: the caller's, or one of its
// own on a handle.
template <typename Fn>
void inTxOf(const core::Context& ctx, const sqlExecer& e, Fn&& fn) {
  // A caller's transaction is joined and not committed here, so the step stands or falls with the
  // caller's other work.
  if (db::Tx* tx = e.tx()) return fn(*tx);
  if (!e.db()) throw core::Error("operational seed: no transaction and no database handle");
  // The commit comes only after fn has returned; if fn throws, it is skipped.
  db::Tx tx = e.db()->begin(ctx);
  fn(tx);
  tx.commit();
}

}  // namespace

// The lambdas that need plugs capture a copy, so they do not refer to this call's parameter after
// it returns.
OperationalSeed operationalSeed(SeedPlugs plugs) {
  OperationalSeed s;
  s.ensureOperationalSeedSchemas = ensureOperationalSeedSchemas;
  s.seedInstallOperationalDefaults = [plugs](const core::Context& ctx, const DB& db, db::Tx& tx,
                                             const operationalSeedParams& params) {
    seedInstallOperationalDefaults(ctx, db, tx, params, plugs);
  };
  s.finalizeOperationalSeedPaymentMethods = finalizeOperationalSeedPaymentMethods;
  s.linkSeededPaymentMethodsToBranch = linkSeededPaymentMethodsToBranch;
  s.syncSeedAdminEmployeeLinksExec = [](const core::Context& ctx, const sqlExecer& e,
                                        const operationalSeedParams& params) {
    syncSeedAdminEmployeeLinksExec(ctx, e, params);
  };
  s.enrichOperationalSeedParams = enrichOperationalSeedParams;
  s.repairOperationalSeedConsistency = [](const core::Context& ctx, const sqlExecer& e, std::string_view activity) {
    repairOperationalSeedConsistency(ctx, e, activity);
  };
  s.lookupSeedOutputTax15 = lookupSeedOutputTax15;
  s.seedActivitySampleItems = [](const core::Context& ctx, const sqlExecer& e, std::string_view activity,
                                 int64_t taxID) {
    inTxOf(ctx, e, [&](db::Tx& tx) {
      operationalSeedParams p{.SystemActivity = std::string(activity), .SeedSampleItems = true};
      // The live branch with the lowest id supplies branch and currency; without one both fields
      // keep their initial values.
      if (auto b = tx.query_row(ctx,
                                "SELECT FIRST 1 \"branchId\", COALESCE(\"branchDefaultCurrencyId\", 0) FROM \"branch\" "
                                "WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"branchId\"")) {
        p.BranchID = b->get_int64(0);
        p.CurrencyID = b->get_int64(1);
      }
      enrichOperationalSeedParams(ctx, tx, p);
      seedActivitySampleItems(ctx, tx, p, taxID);
    });
  };
  s.seedActivityOperationalExtras = [plugs](const core::Context& ctx, const sqlExecer& e,
                                            const operationalSeedParams& params) {
    inTxOf(ctx, e, [&](db::Tx& tx) { seedActivityOperationalExtras(ctx, tx, params, plugs); });
  };
  return s;
}

}  // namespace qorvan::setup
