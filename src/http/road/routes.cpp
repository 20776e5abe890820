#include "http/road/routes.hpp"

#include "http/app.hpp"
#include "http/road/guards.hpp"
#include "http/road/wrappers.hpp"
#include "session/session.hpp"
#include "setup/status_routes.hpp"

namespace qorvan::http {
namespace {

// The public rows, in registration order. Rows whose handlers are not part
// of this server yet are absent; the order of the others holds.
void registerPublicRows(Group& base) {
  addRow(base, "GET", "/health", setup::GetHealth);
  addRow(base, "GET", "/setup/status", setup::GetSetupStatus, {RateLimitWrapper(60)});
}

}  // namespace

void registerSetupRoutes(Router& app) {
  Group api = app.group("/api");
  Group v1 = api.group("/v1");
  addRow(v1, "GET", "/health", setup::GetHealth);
  addRow(v1, "GET", "/setup/status", setup::GetSetupStatus, {RateLimitWrapper(60)});
}

void registerRoutes(Router& app, const std::function<void(Group&)>& extraProtected) {
  Group api = app.group("/api");
  Group base = api.group("/v1");
  registerPublicRows(base);

  Group authGroup = base.group("/auth");
  (void)authGroup;

  auto& sessions = session::Sessions();
  Group protectedGroup = base.group("", {AuthRequired(sessions)});
  protectedGroup.use(SessionPermissionsSync(sessions));
  protectedGroup.use(RoutePolicy());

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
