#include "printing/server/module.hpp"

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
  // The report engine's rows come here, after the queue's.
  return m;
}

}  // namespace qorvan::printing
