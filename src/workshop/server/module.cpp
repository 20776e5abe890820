/*
 * Gathers what the workshop gives the server into one handler::Module value: the routes with their
 * guards, the menu rights by path, a stock transfer plug, a warm-up and the schema install steps.
 * Handlers and steps are stored as function references and not called, so building the module
 * serves no request and changes no table. A path's access is written in two places, its permission
 * tokens beside the route and its menus in the rights table, and a change of access has to look at
 * both. Guards used by several routes are named first, and one of them also feeds its token list
 * to the rights.
 */
#include "workshop/server/module.hpp"

#include "auth/menu_presets.hpp"
#include "handler/core_module.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/sla.hpp"
#include "workshop/server/transfer_posting.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {

// Returns a new module on each call and keeps no state between calls. The order inside matters:
// guards and token names come first because the route table copies them, and the report menus and
// the small rights helpers come before the rights table that uses them.
handler::Module module() {
  using handler::Layer, handler::Menus, handler::RequireAnyPermission, handler::RequirePermission,
      handler::RequireSessionBranch;
  // One of the three tokens is enough. The token list is used twice, as the guard of the ticket
  // reads and, through ticketRead.tokens, in the rights built by ticketReaders, so a token added
  // here widens both together. The job card print has its own pair of tokens and does not follow
  // this list.
  const handler::Guard ticketRead =
      RequireAnyPermission({"maintenance.ticket.view", "maintenance.ticket.work", "maintenance.dispatch.assign"});
  // Narrower than ticketRead: a user with just maintenance.dispatch.assign can open a ticket and
  // its material lines, yet is refused when starting the work, adding material lines or writing
  // documents. Editing the ticket itself takes either token and so does not use this guard.
  const handler::Guard work = RequirePermission("maintenance.ticket.work");
  // A coordinator prices a ticket's work: its charge lines take him too.
  const handler::Guard chargeWork = RequireAnyPermission({"maintenance.ticket.work", "maintenance.dispatch.assign"});
  // The three token names are constants because the guards below and several single routes repeat
  // them; one spelling keeps a route from asking for a token that its neighbours do not know.
  constexpr const char* mrCreate = "maintenance.materialRequest.create";
  constexpr const char* mrApprove = "maintenance.materialRequest.approve";
  // Stands beside mrApprove in each guard that names either, so the route table treats the two
  // alike. A difference between them cannot be enforced by these guards and has to be made after
  // the request is loaded.
  constexpr const char* mrApproveAny = "maintenance.materialRequest.approveAny";
  // Guards the reads, and also the edit and the cancel, where a create token alone passes. The
  // guard sees tokens and not the request's owner, so it cannot tell a technician's own request
  // from another's; that narrower rule is maintenanceMaterialRequestEditAllowed. Tightening this
  // guard to the approvers would stop technicians from correcting their own requests.
  const handler::Guard mrAny = RequireAnyPermission({mrCreate, mrApprove, mrApproveAny});
  // Leaves the create token out, so a technician who can raise a request cannot preview or create
  // its transfer, approve it or reject it without one of the approval tokens.
  const handler::Guard mrApprovers = RequireAnyPermission({mrApprove, mrApproveAny});
  // The lists of the module are filled by whole assignments below, so a later second assignment to
  // one of them would drop the first. In the routes, fixed paths stand before the parameter paths
  // that fit the same text: by-serial before /customer-devices/:id, history before
  // /maintenance-requests/:id, and summary and sla-overdue before /maintenance/reports/:slug. Keep
  // that order, since a lookup taking the first match would otherwise read "history" as an id. A
  // route without a guard list names no token of its own.
  handler::Module m{.name = "workshop", .subsystem = 22};
  m.routes = {
      {Layer::Protected, "GET", "/customer-devices/by-serial", GetCustomerDeviceBySerial},
      {Layer::Protected, "GET", "/customer-devices/:id", GetCustomerDevice},
      {Layer::Protected, "GET", "/customer-devices", ListCustomerDevices},
      {Layer::Protected, "POST", "/customer-devices", CreateCustomerDevice,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "PUT", "/customer-devices/:id", UpdateCustomerDevice,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "DELETE", "/customer-devices/:id", SoftDeleteCustomerDevice,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "GET", "/maintenance-requests/suggest-receipt-no", SuggestMaintenanceRequestReceiptNo},
      {Layer::Protected, "GET", "/maintenance-requests/repair-guarantee-hint", GetMaintenanceRepairGuaranteeHint,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "GET", "/maintenance-requests/history", ListMaintenanceRequestHistory},
      {Layer::Protected, "GET", "/maintenance-requests/:id/receipt-print", GetMaintenanceRequestReceiptPrint,
       {RequirePermission("maintenance.request.print")}},
      {Layer::Protected, "GET", "/maintenance-requests/:id/documents", ListMaintenanceRequestDocuments},
      {Layer::Protected, "POST", "/maintenance-requests/:id/documents", CreateMaintenanceRequestDocument,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "PUT", "/maintenance-requests/:id/documents/:docId", UpdateMaintenanceRequestDocument,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "DELETE", "/maintenance-requests/:id/documents/:docId", DeleteMaintenanceRequestDocument,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/cancel", CancelMaintenanceRequest,
       {RequirePermission("maintenance.request.cancel")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/dispatch", DispatchMaintenanceRequest,
       {RequireSessionBranch(), RequirePermission("maintenance.dispatch.assign")}},
      {Layer::Protected, "GET", "/maintenance/technicians", ListMaintenanceTechnicians,
       {RequireSessionBranch(), RequireAnyPermission({"maintenance.dispatch.assign", "maintenance.ticket.view"})}},
      {Layer::Protected, "GET", "/maintenance-tickets/:id", GetMaintenanceTicket, {ticketRead}},
      {Layer::Protected, "GET", "/maintenance-tickets", ListMaintenanceTickets, {ticketRead}},
      {Layer::Protected, "PUT", "/maintenance-tickets/:id", UpdateMaintenanceTicket,
       {RequireAnyPermission({"maintenance.ticket.work", "maintenance.dispatch.assign"})}},
      {Layer::Protected, "POST", "/maintenance-tickets/:id/assign", AssignMaintenanceTicket,
       {RequireSessionBranch(), RequirePermission("maintenance.dispatch.assign")}},
      {Layer::Protected, "POST", "/maintenance-tickets/:id/start-work", StartMaintenanceTicket, {work}},
      {Layer::Protected, "POST", "/maintenance-tickets/:id/submit", SubmitMaintenanceTicket,
       {RequirePermission("maintenance.ticket.submit")}},
      {Layer::Protected, "POST", "/maintenance-tickets/:id/return-unrepaired", ReturnMaintenanceTicketUnrepaired,
       {RequirePermission("maintenance.ticket.returnUnrepaired")}},
      {Layer::Protected, "GET", "/maintenance-tickets/:id/charge-lines", ListMaintenanceTicketChargeLines, {ticketRead}},
      {Layer::Protected, "POST", "/maintenance-tickets/:id/charge-lines", CreateMaintenanceTicketChargeLine,
       {chargeWork}},
      {Layer::Protected, "DELETE", "/maintenance-tickets/:id/charge-lines/:lineId", DeleteMaintenanceTicketChargeLine,
       {chargeWork}},
      {Layer::Protected, "GET", "/maintenance-tickets/:id/documents", ListMaintenanceTicketDocuments, {ticketRead}},
      {Layer::Protected, "POST", "/maintenance-tickets/:id/documents", CreateMaintenanceTicketDocument, {work}},
      {Layer::Protected, "PUT", "/maintenance-tickets/:id/documents/:docId", UpdateMaintenanceTicketDocument, {work}},
      {Layer::Protected, "DELETE", "/maintenance-tickets/:id/documents/:docId", DeleteMaintenanceTicketDocument,
       {work}},
      {Layer::Protected, "GET", "/maintenance-tickets/:id/job-card-print", GetMaintenanceTicketJobCardPrint,
       {RequireAnyPermission({"maintenance.ticket.view", "maintenance.request.print"})}},
      {Layer::Protected, "GET", "/maintenance-tickets/:id/suggest-repair-amount", GetMaintenanceTicketSuggestRepairAmount,
       {ticketRead}},
      {Layer::Protected, "GET", "/maintenance-requests/:id/invoice-preview", GetMaintenanceInvoicePreview,
       {RequireAnyPermission({"maintenance.invoice.approve", "maintenance.invoice.adjust"})}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/invoice/approve", ApproveMaintenanceInvoice,
       {RequirePermission("maintenance.invoice.approve")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/invoice/reject", RejectMaintenanceInvoice,
       {RequirePermission("maintenance.invoice.reject")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/quote/confirm", ConfirmMaintenanceQuote,
       {RequirePermission("maintenance.quote.confirm")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/invoice/reopen", ReopenMaintenanceInvoice,
       {RequirePermission("maintenance.invoice.reopen")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/invoice/adjust", AdjustMaintenanceInvoice,
       {RequirePermission("maintenance.invoice.adjust")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/deposit/refund", RefundMaintenanceDeposit,
       {RequirePermission("maintenance.deposit.refund")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/evaluate", EvaluateMaintenanceRequest,
       {RequirePermission("maintenance.evaluate")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/deliver", DeliverMaintenanceRequest,
       {RequirePermission("maintenance.request.deliver")}},
      {Layer::Protected, "GET", "/maintenance-requests/:id", GetMaintenanceRequest},
      {Layer::Protected, "GET", "/maintenance-requests", ListMaintenanceRequests},
      {Layer::Protected, "POST", "/maintenance-requests", CreateMaintenanceRequest,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "PUT", "/maintenance-requests/:id", UpdateMaintenanceRequest,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "GET", "/maintenance-tickets/:id/material-lines", ListMaintenanceTicketMaterialLines,
       {ticketRead}},
      {Layer::Protected, "POST", "/maintenance-tickets/:id/material-lines", CreateMaintenanceTicketMaterialLine, {work}},
      {Layer::Protected, "DELETE", "/maintenance-tickets/:id/material-lines/:lineId", DeleteMaintenanceTicketMaterialLine,
       {work}},
      {Layer::Protected, "GET", "/maintenance-tickets/:id/supply-availability", GetMaintenanceTicketSupplyAvailability,
       {ticketRead}},
      {Layer::Protected, "GET", "/maintenance-tickets/:id/stock-transfers", ListMaintenanceTicketStockTransfers,
       {ticketRead}},
      {Layer::Protected, "POST", "/maintenance-tickets/:id/stock-transfers", CreateMaintenanceTicketStockTransfer, {work}},
      {Layer::Protected, "GET", "/maintenance/technician-warehouse", GetMaintenanceTechnicianWarehouse,
       {RequireAnyPermission({mrCreate, mrApprove, mrApproveAny, "maintenance.ticket.work"})}},
      {Layer::Protected, "GET", "/maintenance/material-request-create-defaults",
       GetMaintenanceMaterialRequestCreateDefaults, {RequirePermission(mrCreate)}},
      {Layer::Protected, "GET", "/maintenance-material-requests/:id", GetMaintenanceMaterialRequest, {mrAny}},
      {Layer::Protected, "GET", "/maintenance-material-requests", ListMaintenanceMaterialRequests, {mrAny}},
      {Layer::Protected, "PUT", "/maintenance-material-requests/:id", UpdateMaintenanceMaterialRequest, {mrAny}},
      {Layer::Protected, "POST", "/maintenance-material-requests", CreateMaintenanceMaterialRequest,
       {RequirePermission(mrCreate)}},
      {Layer::Protected, "GET", "/maintenance-material-requests/:id/stock-transfer-preview",
       GetMaintenanceMaterialRequestStockTransferPreview, {mrApprovers}},
      {Layer::Protected, "POST", "/maintenance-material-requests/:id/stock-transfers",
       CreateMaintenanceMaterialRequestStockTransfer, {mrApprovers}},
      {Layer::Protected, "POST", "/maintenance-material-requests/:id/approve", ApproveMaintenanceMaterialRequest,
       {mrApprovers}},
      {Layer::Protected, "POST", "/maintenance-material-requests/:id/reject", RejectMaintenanceMaterialRequest,
       {mrApprovers}},
      {Layer::Protected, "POST", "/maintenance-material-requests/:id/cancel", CancelMaintenanceMaterialRequest, {mrAny}},
      {Layer::Protected, "GET", "/maintenance/reports/summary", GetMaintenanceReportsSummary,
       {handler::RequireAnyPermission({"maintenance.reports.read", "maintenance.request.create"})}},
      {Layer::Protected, "GET", "/maintenance/reports/sla-overdue", ListMaintenanceSlaOverdue,
       {RequirePermission("maintenance.reports.read")}},
      {Layer::Protected, "GET", "/maintenance/reports/:slug", ListMaintenanceReport,
       {RequirePermission("maintenance.reports.read")}},
      {Layer::Protected, "GET", "/maintenance/technician-stock", ListMaintenanceTechnicianStock,
       {RequireAnyPermission({"maintenance.warehouse.techIssues.read", "maintenance.damage.create",
                              "maintenance.damage.read", "maintenance.ticket.work"})}},
      {Layer::Protected, "GET", "/maintenance/damages", ListMaintenanceDamages,
       {RequireAnyPermission(
           {"maintenance.damage.read", "maintenance.damage.create", "maintenance.warehouse.techIssues.read"})}},
      {Layer::Protected, "POST", "/maintenance/damages", CreateMaintenanceDamage,
       {RequirePermission("maintenance.damage.create")}},
      {Layer::Protected, "POST", "/maintenance/damages/:id/reverse", ReverseMaintenanceDamage,
       {RequireAnyPermission({"maintenance.damage.create", "maintenance.warehouse.techIssues.read"})}},
  };
  // Every report screen reads its slug; the dashboard opens them too.
  std::vector<std::string> reportScreens{"maintenance-reports"};
  // A slug such as "sla-overdue" becomes the menu "maintenance-report-sla-overdue", so a slug
  // added to the shared list gets its menu here without another edit. The whole list is given to
  // the one :slug path, so the menu of a single report opens that path for the other slugs too;
  // the route's guard still asks for maintenance.reports.read.
  for (const std::string& slug : auth::maintenanceReportSlugs()) reportScreens.push_back("maintenance-report-" + slug);
  // Takes the rights by value, so the caller's menus are kept in the returned copy and just the
  // token list changes.
  const auto withTokens = [](handler::Rights r, std::vector<std::string> tokens) {
    // The new list replaces the old one and is not added to it. For the job card print,
    // ticketReaders() arrives with the view, work and assign tokens and leaves with view and print
    // alone, the same pair as the guard of that route.
    r.tokens = std::move(tokens);
    return r;
  };
  // A write to a request of another branch is refused before its body is
  // read, as its routes refuse it; reads carry no body and refuse it there.
  const auto request = [](handler::Rights r) {
    // The general /maintenance-requests entry wraps its first rights with this and leaves its
    // second, wider menu list bare. The entries for single actions, such as invoice/approve, wrap
    // theirs again because each entry holds separate rights; an unwrapped one would carry no
    // branch answer. Dispatch calls InBranchAnswering directly because it answers
    // "requestBranchMismatch" instead of this code.
    return handler::InBranchAnswering(std::move(r), "maintenanceRequest", 403, "forbiddenOperation");
  };
  // Builds fresh rights for each entry that asks, as the job card print goes on to change its
  // copy. The capture by reference is sound because the calls are all made before this function
  // returns.
  const auto ticketReaders = [&] {
    // The approval screen is among the menus because an approver reads tickets without working on
    // them; the general /maintenance-tickets entry likewise names it in its second list and not in
    // its first. Taking the tokens from the guard keeps the rights and the routes of the list and
    // the single ticket in step.
    return withTokens(Menus({"maintenance-ticket-list", "maintenance-dispatch-list", "maintenance-approval-list"}),
                      ticketRead.tokens);
  };
  // The device screen keeps devices; the intake picks them and asks for the
  // guarantee hint.
  m.rights = {
      {"GET /maintenance/reports/:slug", Menus(reportScreens)},
      {"/maintenance/reports/sla-overdue", Menus({"maintenance-reports", "maintenance-report-sla-overdue"})},
      // The intake desk reads the request counts and the targets too.
      {"/maintenance/reports/summary", Menus({"maintenance-reports", "maintenance-request-list"})},
      {"/customer-devices", Menus({"customer-device-list", "maintenance-request-list"})},
      {"/maintenance-requests", request(Menus({"maintenance-request-list"})),
       Menus({"maintenance-request-list", "maintenance-dispatch-list", "maintenance-approval-list",
              "maintenance-evaluation-list", "customer-device-list"})},
      {"POST /maintenance-requests/:id/dispatch",
       handler::InBranchAnswering(Menus({"maintenance-dispatch-list"}), "maintenanceRequest", 403,
                                  "requestBranchMismatch")},
      {"POST /maintenance-requests/:id/invoice/approve", request(Menus({"maintenance-approval-list"}))},
      {"POST /maintenance-requests/:id/invoice/reject", request(Menus({"maintenance-approval-list"}))},
      {"POST /maintenance-requests/:id/invoice/reopen", request(Menus({"maintenance-approval-list"}))},
      {"POST /maintenance-requests/:id/invoice/adjust", request(Menus({"maintenance-approval-list"}))},
      {"POST /maintenance-requests/:id/evaluate", request(Menus({"maintenance-evaluation-list"}))},
      {"POST /maintenance-requests/:id/deliver", request(Menus({"maintenance-evaluation-list"}))},
      // A reader of tickets by his token opens them from the work list.
      {"GET /maintenance-tickets", ticketReaders()},
      {"GET /maintenance-tickets/:id", ticketReaders()},
      {"GET /maintenance-tickets/:id/job-card-print",
       withTokens(ticketReaders(), {"maintenance.ticket.view", "maintenance.request.print"})},
      {"/maintenance-tickets", Menus({"maintenance-ticket-list", "maintenance-dispatch-list"}),
       Menus({"maintenance-ticket-list", "maintenance-dispatch-list", "maintenance-approval-list"})},
      {"/maintenance", Menus({"maintenance-dispatch-list", "maintenance-ticket-list"})},
      {"/maintenance-material-requests",
       Menus({"maintenance-material-request-list", "maintenance-material-approval-list", "warehouse-transfer-requests"})},
      {"/maintenance/technician-warehouse",
       Menus({"maintenance-material-request-list", "maintenance-material-approval-list", "maintenance-ticket-list"})},
      {"/maintenance/material-request-create-defaults", Menus({"maintenance-material-request-list"})},
      {"/maintenance/technician-stock", Menus({"maintenance-technician-stock-list", "maintenance-damage-list"})},
      {"/maintenance/damages", Menus({"maintenance-damage-list"})},
  };
  // The function is handed over uncalled, so building the module does not touch stock transfers.
  // Material requests depend on the link between the two sides, because it is the stock side's
  // post that approves them.
  m.plug = plugWorkshopIntoStockTransfers;
  // The name is plain text and not derived from the function, so renaming the function means
  // changing both. The place comes from a shared handler constant instead of a number chosen here.
  m.warmup = {{handler::kMaintenanceRoleMenuPresetsPlace, "ensureMaintenanceWorkshopRoleMenuPresetsWarmup",
               auth::ensureMaintenanceWorkshopRoleMenuPresetsWarmup}};
  // Listed in rising wave order, so that, run from the top, a step finds the tables an earlier
  // wave made. The numbers have gaps, with no 6 or 9, so the position in the list is what counts.
  // Each name is paired with its function by hand; a new step belongs at the end with both parts
  // matching.
  m.installSteps = {
      handler::installStep("ensureMaintenanceWave1Schema", ensureMaintenanceWave1Schema),
      handler::installStep("ensureMaintenanceWave2Schema", ensureMaintenanceWave2Schema),
      handler::installStep("ensureMaintenanceWave3Schema", ensureMaintenanceWave3Schema),
      handler::installStep("ensureMaintenanceWave4Schema", ensureMaintenanceWave4Schema),
      handler::installStep("ensureMaintenanceWave5Schema", ensureMaintenanceWave5Schema),
      handler::installStep("ensureMaintenanceWave7Schema", ensureMaintenanceWave7Schema),
      handler::installStep("ensureMaintenanceWave8SlaSchema", ensureMaintenanceWave8SlaSchema),
      handler::installStep("ensureMaintenanceWave10Schema", ensureMaintenanceWave10Schema),
      handler::installStep("ensureMaintenanceWave11Schema", ensureMaintenanceWave11Schema),
  };
  // The routes hold copies of the guards and the rights hold finished values, not the lambdas, so
  // nothing in the returned module refers to the locals that end here.
  return m;
}

}  // namespace qorvan::workshop
