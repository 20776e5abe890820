#pragma once
// Onboarding: one request turns an empty database pair into a working
// installation (the first administrator as user 1, the main branch, its
// currency, the country list, the "Administrator" role with the profile
// "admin.full", the activity), then marks onboarding and the first run done.
#include "setup/onboarding/operational_seed.hpp"

namespace qorvan::http {
class Ctx;
}

namespace qorvan::setup {

// POST /api/v1/setup/onboarding, for a client on this machine only.
void PostSetupOnboarding(http::Ctx& c, const OperationalSeed& seed);

}  // namespace qorvan::setup
