#pragma once
// The installation's module (subsystem 24).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "handler/module.hpp"
#include "setup/deployment_role_routes.hpp"
#include "setup/firebird_tools.hpp"
#include "setup/install_settings_routes.hpp"
#include "setup/status_routes.hpp"

namespace qorvan::setup {

// What the installation's routes need from the layers above this one; the
// module list (src/api) hands them in.
struct ModuleHooks {
  // The status route's look into the database; empty takes
  // installStatusDatabaseStep with the country catalog.
  SetupStatusDatabaseStep statusStep;
  // The country table's schema routine (the organisation's). Without it
  // the country catalog is not a warm-up step and finds no table to fill.
  handler::EnsureFn countryTable;
  // The schemas of the operational seed; with it they are warm-up step 1.
  handler::EnsureFn operationalSeedSchemas;
  // The address a "main" machine serves on; empty keeps the stored one.
  OutboundAddress outboundLocalIPv4;
  // The permission check of the pool write; empty refuses everybody.
  OperationCheck operationAllowed;
  // What the database creation reaches on the machine; empty takes
  // systemFirebirdMachine.
  std::shared_ptr<FirebirdMachine> firebird;
  // The wizard's onboarding and first-run handlers (they write users and
  // the organisation, above this layer); their rows are there only when
  // given.
  http::Handler postOnboarding;
  http::Handler getFirstRun;
  http::Handler putFirstRun;
  // The operational seed's apply and demo purge routes (the seed library).
  http::Handler postOperationalSeed;
  http::Handler postPurgeOperationalSeedDemo;
};

handler::Module module(ModuleHooks hooks = {});

}  // namespace qorvan::setup
