#pragma once
// The electronic invoicing module (subsystem 12): the pending list, flush
// and retry of posted sales documents, and the engine status. Building it
// plugs the e-invoice stage and the remote submission into the sales posts.
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::einvoice {

handler::Module module();

// Puts the real stage and submission behind the application's sales post
// hooks.
void plugSalesEInvoiceHooks(handler::App& app);

// GET /e-invoice/engine-status: the ZATCA phase-2 readiness and switches;
// opens no database and cannot fail.
void GetEInvoiceEngineStatus(http::Ctx& c);

}  // namespace qorvan::einvoice
