#include "printing/server/module.hpp"

#include "printing/server/report_engine_routes.hpp"

namespace qorvan::printing {

handler::Module module() {
  handler::Module m{.name = "printing", .subsystem = 15};
  addReportEngineRoutes(m);
  return m;
}

}  // namespace qorvan::printing
