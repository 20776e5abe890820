/*
 * Builds the router for one of two modes and fills it with rows. Setup mode registers only the
 * health and setup status rows; the normal mode registers the public rows, then login, then the
 * session guards and the rows behind them. Registration order is run order, so the order of these
 * calls decides which rows the guards stand in front of.
 */
#include "http/road/routes.hpp"

#include "auth/host_resolution.hpp"
#include "auth/login_http.hpp"
#include "http/app.hpp"
#include "http/handlers/code_suggestion.hpp"
#include "http/road/guards.hpp"
#include "http/road/wrappers.hpp"
#include "session/session.hpp"
#include "setup/status_routes.hpp"

namespace qorvan::http {
namespace {

// The public rows, in registration order. Rows whose handlers are not part
// of this server yet are absent; the order of the others holds.
void registerPublicRows(Group& base) {
  base.add_quick("GET", "/health", {setup::GetHealth});
  addRow(base, "GET", "/host/local-ip", auth::LocalIP, {RateLimitWrapper(60)});
  addRow(base, "GET", "/setup/status", setup::GetSetupStatus, {RateLimitWrapper(60)});
}

}  // namespace

void registerSetupRoutes(Router& app) {
  Group api = app.group("/api");
  Group v1 = api.group("/v1");
  v1.add_quick("GET", "/health", {setup::GetHealth});
  addRow(v1, "GET", "/setup/status", setup::GetSetupStatus, {RateLimitWrapper(60)});
}

void registerRoutes(Router& app, const std::function<void(Group&)>& extraProtected) {
  auth::InstallProfileReloader();
  Group api = app.group("/api");
  Group base = api.group("/v1");
  registerPublicRows(base);

  Group authGroup = base.group("/auth");
  addRow(authGroup, "POST", "/login", auth::Login, {RateLimitWrapper(60)});

  auto& sessions = session::Sessions();
  // The empty prefix makes these guards cover all of /api/v1, public paths included. The rows
  // above stay open because they are registered earlier and so run first; a public row added below
  // this point would meet the guards.
  Group protectedGroup = base.group("", {AuthRequired(sessions)});
  protectedGroup.use(SessionPermissionsSync(sessions));
  protectedGroup.use(RoutePolicy());

  registerCodeSuggestionRoutes(protectedGroup);
  addRow(protectedGroup, "POST", "/auth/logout", auth::Logout);
  addRow(protectedGroup, "GET", "/auth/me", auth::SessionMe);

  // Called after the guards are in place, so the caller's rows run behind them.
  if (extraProtected) extraProtected(protectedGroup);
}

std::unique_ptr<Router> NewRouter(const core::config::Config& cfg, bool setupMode,
                                  const std::function<void(Group&)>& extraProtected) {
  auto app = NewApplication(cfg.CORS.AllowOrigins);
  if (setupMode) registerSetupRoutes(*app);
  else registerRoutes(*app, extraProtected);
  return app;
}

}  // namespace qorvan::http
