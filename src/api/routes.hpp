#pragma once
// The two route tables, built from the modules of the list in subsystem
// order, and the application that carries one of them.
#include <memory>
#include <vector>

#include "api/app.hpp"
#include "handler/module.hpp"
#include "http/router.hpp"

namespace qorvan::api {

using Modules = std::vector<handler::Module>;

// The normal-mode table under /api/v1: the public rows of every module (by
// their public place), the "/auth" group's rows, then the protected group
// behind AuthRequired, SessionPermissionsSync and RoutePolicy with every
// module's protected rows, module by module. The rows' gates go to the
// application's gate table, its session table serves the protected group.
// Plugs the modules' reference ensures into the shared reference checks
// (replacing any plugged before). Throws core::Error for a code ensure that
// names no coded table, or a reference ensure that names no table a check
// reads.
void registerRoutes(App& app, http::Router& router, const Modules& modules);
// The setup-mode table: the modules' setup rows, no session.
void registerSetupRoutes(App& app, http::Router& router, const Modules& modules);

// The router of the application, with its middleware (CORS from the
// application's settings) and the table of the mode; its requests reach the
// application (handler::app). The application outlives the router.
std::unique_ptr<http::Router> NewRouter(App& app, bool setupMode, const Modules& modules);

// The protected rows in registration order, each with its resolved rights
// (paths relative to /api/v1).
std::vector<handler::Route> protectedRouteRows(const Modules& modules);

// Every module's warm-up steps (the warm-up orders them by place).
std::vector<handler::WarmupStep> warmupSteps(const Modules& modules);
// Every module's reads ahead of the first requests.
std::vector<handler::WarmupStep> readAheadSteps(const Modules& modules);

// The owners' ensures of the tables the shared reference checks read.
std::vector<handler::ReferenceEnsure> referenceEnsures(const Modules& modules);
// Every module's installation-tool steps, in module order.
std::vector<handler::InstallStep> installWarmupSteps(const Modules& modules);

}  // namespace qorvan::api
