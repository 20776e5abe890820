#pragma once
// The installation's module (subsystem 24).
#include <memory>

#include "handler/module.hpp"
#include "setup/firebird_tools.hpp"
#include "setup/status_routes.hpp"

namespace qorvan::setup {

// statusStep: the status route's look into the database; empty takes
// installStatusDatabaseStep. firebird: what the database creation reaches on
// the machine; empty takes systemFirebirdMachine.
handler::Module module(SetupStatusDatabaseStep statusStep = {}, std::shared_ptr<FirebirdMachine> firebird = {});

}  // namespace qorvan::setup
