#pragma once
// The two route tables and the application that carries one of them.
#include <functional>
#include <memory>

#include "core/config.hpp"
#include "http/router.hpp"

namespace qorvan::http {

// The normal-mode table: public rows, the login row, then the protected
// group behind AuthRequired, SessionPermissionsSync and RoutePolicy.
// extraProtected, when given, adds rows at the end of the protected group
// (tests register their own rows there).
void registerRoutes(Router& app, const std::function<void(Group&)>& extraProtected = {});
// The setup-mode table: health, setup and connection rows, no session.
void registerSetupRoutes(Router& app);

// The application with its middleware and the table of the mode.
std::unique_ptr<Router> NewRouter(const core::config::Config& cfg, bool setupMode,
                                  const std::function<void(Group&)>& extraProtected = {});

}  // namespace qorvan::http
