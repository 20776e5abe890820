#pragma once
// GET /api/v1/health and GET /api/v1/setup/status: public, in both modes.
#include <functional>

#include "handler/module.hpp"
#include "installation/manifest.hpp"

namespace qorvan::http {
class Ctx;
}

namespace qorvan::setup {

void GetHealth(http::Ctx& c);

// Resolve for a set-up route: its failure is refused with 500 and the
// error's own text.
Resolved resolveOrRefuse();

// The pending flags of the status reply.
struct SetupStatusFlags {
  bool onboardingPending = false;
  bool firstRunPending = false;
  bool firstRunBootstrapIncomplete = false;
};

// The status route's look into the installation's database, run only when
// the pair exists: it refines the flags taken from the manifest (onboarding
// and first-run state, the first-run bootstrap check) and releases what it
// opens. The server's is installStatusDatabaseStep; tests give their own.
using SetupStatusDatabaseStep = std::function<void(http::Ctx&, const Resolved&, SetupStatusFlags&)>;

void GetSetupStatus(http::Ctx& c, const SetupStatusDatabaseStep& step);

// The status route's look into an existing pair: onboarding and first-run
// state from the database, and the first-run bootstrap check; while either
// is pending, the country catalog (when given; its failure is only logged).
void installStatusDatabaseStep(http::Ctx& c, const Resolved& r, SetupStatusFlags& flags,
                               const handler::EnsureFn& countryCatalog);

}  // namespace qorvan::setup
