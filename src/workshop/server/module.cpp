#include "workshop/server/module.hpp"

#include "auth/menu_presets.hpp"
#include "handler/core_module.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/sla.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {

handler::Module module() {
  using handler::Layer, handler::Menus, handler::RequirePermission;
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
      {Layer::Protected, "POST", "/maintenance-requests/:id/cancel", CancelMaintenanceRequest,
       {RequirePermission("maintenance.request.cancel")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/quote/confirm", ConfirmMaintenanceQuote,
       {RequirePermission("maintenance.quote.confirm")}},
      {Layer::Protected, "POST", "/maintenance-requests/:id/deposit/refund", RefundMaintenanceDeposit,
       {RequirePermission("maintenance.deposit.refund")}},
      {Layer::Protected, "GET", "/maintenance-requests/:id", GetMaintenanceRequest},
      {Layer::Protected, "GET", "/maintenance-requests", ListMaintenanceRequests},
      {Layer::Protected, "POST", "/maintenance-requests", CreateMaintenanceRequest,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "PUT", "/maintenance-requests/:id", UpdateMaintenanceRequest,
       {RequirePermission("maintenance.request.create")}},
      {Layer::Protected, "GET", "/maintenance/reports/summary", GetMaintenanceReportsSummary,
       {handler::RequireAnyPermission({"maintenance.reports.read", "maintenance.request.create"})}},
      {Layer::Protected, "GET", "/maintenance/reports/sla-overdue", ListMaintenanceSlaOverdue,
       {RequirePermission("maintenance.reports.read")}},
  };
  // The device screen keeps devices; the intake picks them and asks for the
  // guarantee hint.
  m.rights = {
      {"/maintenance/reports/sla-overdue", Menus({"maintenance-reports", "maintenance-report-sla-overdue"})},
      // The intake desk reads the request counts and the targets too.
      {"/maintenance/reports/summary", Menus({"maintenance-reports", "maintenance-request-list"})},
      {"/customer-devices", Menus({"customer-device-list", "maintenance-request-list"})},
      {"/maintenance-requests", Menus({"maintenance-request-list"}),
       Menus({"maintenance-request-list", "maintenance-dispatch-list", "maintenance-approval-list",
              "maintenance-evaluation-list", "customer-device-list"})},
  };
  m.warmup = {{handler::kMaintenanceRoleMenuPresetsPlace, "ensureMaintenanceWorkshopRoleMenuPresetsWarmup",
               auth::ensureMaintenanceWorkshopRoleMenuPresetsWarmup}};
  return m;
}

}  // namespace qorvan::workshop
