#pragma once
// The electronic invoicing module (subsystem 12): so far the engine status.
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::einvoice {

handler::Module module();

// GET /e-invoice/engine-status: the ZATCA phase-2 readiness and switches;
// opens no database and cannot fail.
void GetEInvoiceEngineStatus(http::Ctx& c);

}  // namespace qorvan::einvoice
