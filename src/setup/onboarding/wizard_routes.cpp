/*
 * Builds the wizard's handlers around one const copy of the seed, which the two writing handlers
 * own jointly, so it outlives this call.
 */
#include "setup/onboarding/wizard_routes.hpp"

#include <memory>

#include "setup/onboarding/first_run.hpp"
#include "setup/onboarding/onboarding.hpp"

namespace qorvan::setup {

WizardRoutes wizardRoutes(OperationalSeed seed) {
  auto s = std::make_shared<const OperationalSeed>(std::move(seed));
  return {
      .postOnboarding = [s](http::Ctx& c) { PostSetupOnboarding(c, *s); },
      .getFirstRun = GetSetupFirstRun,
      .putFirstRun = [s](http::Ctx& c) { PutSetupFirstRun(c, *s); },
  };
}

}  // namespace qorvan::setup
