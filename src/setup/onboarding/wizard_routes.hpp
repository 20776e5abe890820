#pragma once
// The set-up wizard's onboarding and first-run handlers, for the
// installation's module (they live above the users and the organisation
// they write).
#include "http/request.hpp"
#include "setup/onboarding/operational_seed.hpp"

namespace qorvan::setup {

struct WizardRoutes {
  http::Handler postOnboarding;
  http::Handler getFirstRun;
  http::Handler putFirstRun;
};
// The three handlers over the given seed (none yet: every step empty).
WizardRoutes wizardRoutes(OperationalSeed seed = {});

}  // namespace qorvan::setup
