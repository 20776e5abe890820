/*
 * Connects the e-invoice code to the application: it hands the sales code its callbacks and
 * declares the HTTP routes with their access rights. For invoices, returns and debit notes alike
 * there is a stage callback, which works in the poster's transaction, and a submit callback, which
 * gets the database and an id. The flush and retry routes cover the same three kinds of document.
 */
#include "einvoice/server/module.hpp"

#include "einvoice/einvoice_settings.hpp"
#include "einvoice/server/credit_einvoice.hpp"
#include "einvoice/server/einvoice_stage.hpp"
#include "einvoice/server/pending_routes.hpp"
#include "einvoice/server/remote_submit.hpp"
#include "sales/invoice_post.hpp"
#include "sales/return_post.hpp"

namespace qorvan::einvoice {

// Answers from the engine settings alone, reading no document, so it says how phase 2 is
// configured and not how any submission went.
void GetEInvoiceEngineStatus(http::Ctx& c) {
  c.json(200, {{"status", "ok"},
               {"item",
                {{"zatcaPhase2Status", ZatcaPhase2Status()},
                 {"zatcaPhase2DryRun", zatcaPhase2DryRun()},
                 {"zatcaPhase2SubmitEnabled", zatcaPhase2SubmitEnabled()},
                 {"zatcaRequirePhase2", ZatcaRequirePhase2()}}}});
}

// The stage lambdas catch nothing, so an exception from a stage, such as a rejected ZATCA branch,
// travels back into the code that posts the document.
void plugSalesEInvoiceHooks(handler::App& app) {
  sales::setSalesInvoiceEInvoiceStage(app, [](const core::Context& ctx, db::Tx& tx, const sales::SalesInvoiceRow& inv) {
    einvoice::applySalesInvoiceEInvoiceOnPost(ctx, tx, inv);
  });
  // Submission takes an id in place of the row and the shared database in place of a transaction,
  // so it does not depend on the poster's open transaction.
  sales::setSalesInvoiceEInvoiceSubmit(app, [](const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                               int64_t id) { einvoice::remoteSubmitSalesInvoiceEInvoice(ctx, db, id); });
  sales::setSalesReturnEInvoiceStage(app, [](const core::Context& ctx, db::Tx& tx, const sales::SalesReturnRow& d) {
    einvoice::applySalesReturnEInvoiceOnPost(ctx, tx, d);
  });
  sales::setSalesReturnEInvoiceSubmit(app, [](const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                              int64_t id) { einvoice::remoteSubmitSalesReturnEInvoice(ctx, db, id); });
  sales::setSalesDebitNoteEInvoiceStage(app,
                                        [](const core::Context& ctx, db::Tx& tx, const sales::SalesDebitNoteRow& d) {
                                          einvoice::applySalesDebitNoteEInvoiceOnPost(ctx, tx, d);
                                        });
  sales::setSalesDebitNoteEInvoiceSubmit(app,
                                         [](const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                            int64_t id) { einvoice::remoteSubmitSalesDebitNoteEInvoice(ctx, db, id); });
}

handler::Module module() {
  handler::Module m{.name = "einvoice", .subsystem = 12};
  // Only stores the function; the hooks are set once it is called with the application.
  m.plug = plugSalesEInvoiceHooks;
  m.routes = {
      {handler::Layer::Protected, "GET", "/sales-invoices/e-invoice/pending", ListPendingSalesEInvoices},
      {handler::Layer::Protected, "POST", "/sales-invoices/e-invoice/flush", FlushPendingSalesEInvoices},
      {handler::Layer::Protected, "GET", "/e-invoice/engine-status", GetEInvoiceEngineStatus},
      {handler::Layer::Protected, "POST", "/sales-invoices/:id/e-invoice/retry", RetrySalesInvoiceEInvoice},
      {handler::Layer::Protected, "POST", "/sales-returns/e-invoice/flush", FlushPendingSalesReturnEInvoices},
      {handler::Layer::Protected, "POST", "/sales-returns/:id/e-invoice/retry", RetrySalesReturnEInvoice},
      {handler::Layer::Protected, "POST", "/sales-debit-notes/e-invoice/flush", FlushPendingSalesDebitNoteEInvoices},
      {handler::Layer::Protected, "POST", "/sales-debit-notes/:id/e-invoice/retry", RetrySalesDebitNoteEInvoice},
  };
  // Each document's submissions belong to its screen.
  using handler::InBranch;
  using handler::Menus;
  // The keys are the first path segments of the routes above, so a route under a new segment has
  // no matching entry here until one is added. The document entries also name their table for the
  // branch check; the engine status concerns no single document and is limited by menus alone.
  m.rights = {
      {"/sales-invoices", InBranch(Menus({"sales-invoice-list", "sales-pos"}), "salesInvoice")},
      {"/e-invoice", Menus({"sales-invoice-list", "sales-returns", "sales-debit-notes"})},
      {"/sales-returns", InBranch(Menus({"sales-returns"}), "salesReturn")},
      {"/sales-debit-notes", InBranch(Menus({"sales-debit-notes"}), "salesDebitNote")},
  };
  return m;
}

}  // namespace qorvan::einvoice
