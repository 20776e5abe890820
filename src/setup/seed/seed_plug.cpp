#include "setup/seed/seed_writers.hpp"

namespace qorvan::setup {

OperationalSeed operationalSeed(SeedPlugs plugs) {
  OperationalSeed s;
  s.ensureOperationalSeedSchemas = ensureOperationalSeedSchemas;
  s.seedInstallOperationalDefaults = [plugs](const core::Context& ctx, const DB& db, db::Tx& tx,
                                             const operationalSeedParams& params) {
    seedInstallOperationalDefaults(ctx, db, tx, params, plugs);
  };
  s.finalizeOperationalSeedPaymentMethods = finalizeOperationalSeedPaymentMethods;
  s.linkSeededPaymentMethodsToBranch = linkSeededPaymentMethodsToBranch;
  return s;
}

}  // namespace qorvan::setup
