#include "printing/server/module.hpp"

#include "auth/login_http.hpp"
#include "printing/report_engine_client.hpp"
#include "printing/server/report_engine_routes.hpp"

namespace qorvan::printing {

handler::Module module() {
  handler::Module m{.name = "printing", .subsystem = 15};
  addPrintTypeRoutes(m);
  addPrinterRoutes(m);
  addReprintRoute(m);
  addAgentRoutes(m);
  addJobRoutes(m);
  addCompletionRoute(m);
  // The print queue screen (the browser agent) claims, reports and counts.
  m.rights.push_back({"/pos/print-queue", handler::Menus({"print-queue"})});
  addReportEngineRoutes(m);
  // The first embedded sign-in of the process warms the engine up.
  m.plug = [](handler::App& app) { auth::plugEmbeddedSignIn(app, reportengine::PrewarmDaemonOnce); };
  return m;
}

}  // namespace qorvan::printing
