#include "einvoice/server/module.hpp"

#include "einvoice/einvoice_settings.hpp"

namespace qorvan::einvoice {

void GetEInvoiceEngineStatus(http::Ctx& c) {
  c.json(200, {{"status", "ok"},
               {"item",
                {{"zatcaPhase2Status", ZatcaPhase2Status()},
                 {"zatcaPhase2DryRun", zatcaPhase2DryRun()},
                 {"zatcaPhase2SubmitEnabled", zatcaPhase2SubmitEnabled()},
                 {"zatcaRequirePhase2", ZatcaRequirePhase2()}}}});
}

handler::Module module() {
  handler::Module m{.name = "einvoice", .subsystem = 12};
  m.routes = {
      {handler::Layer::Protected, "GET", "/e-invoice/engine-status", GetEInvoiceEngineStatus},
  };
  return m;
}

}  // namespace qorvan::einvoice
