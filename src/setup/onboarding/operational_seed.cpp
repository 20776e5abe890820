/*
 * Answers whether a seed holds at least one step to run, and warns when a caller asked for a seed
 * that holds none.
 */
#include "setup/onboarding/operational_seed.hpp"

#include <atomic>

#include "core/log.hpp"

namespace qorvan::setup {

bool OperationalSeed::plugged() const {
  return ensureOperationalSeedSchemas || seedInstallOperationalDefaults || finalizeOperationalSeedPaymentMethods ||
         linkSeededPaymentMethodsToBranch || syncSeedAdminEmployeeLinksExec || enrichOperationalSeedParams ||
         repairOperationalSeedConsistency || lookupSeedOutputTax15 || seedActivitySampleItems ||
         seedActivityOperationalExtras;
}

bool OperationalSeed::available(bool requested) const {
  if (plugged()) return true;
  static std::atomic<bool> logged{false};
  // requested is tested first, so a call that did not ask does not use up the process's one
  // warning.
  if (requested && !logged.exchange(true)) {
    core::log_warn("setup: the operational seed is not part of this server yet; set-up goes on without it");
  }
  return false;
}

}  // namespace qorvan::setup
