#pragma once
// The installation's module (subsystem 24).
#include "handler/module.hpp"
#include "setup/status_routes.hpp"

namespace qorvan::setup {

// statusStep: the status route's look into the database; empty takes
// installStatusDatabaseStep.
handler::Module module(SetupStatusDatabaseStep statusStep = {});

}  // namespace qorvan::setup
