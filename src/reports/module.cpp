/*
 * Declares the reports' routes with the rights that go with them, and supplies the current time
 * for the dashboard. Routes and rights are two separate tables joined only by the path text, so a
 * report has an entry in both.
 */
#include "reports/module.hpp"

#include "reports/report_http.hpp"

#include "handler/app.hpp"

namespace qorvan::reports {

// Falls back to the system clock both when no hook is plugged and when the plugged one holds a
// null clock. The hook keeps a plain pointer and doesn't own its clock, so the clock must outlive
// the requests that read it.
std::chrono::system_clock::time_point dashboardNow(const http::Ctx& c) {
  auto plugged = handler::app(c).hooks.get<DashboardClock>();
  return (plugged && plugged->clock ? *plugged->clock : core::systemClock()).wallNow();
}

handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "reports", .subsystem = 21};
  // Every route is a GET in the protected layer. A path added here needs its line in the rights
  // below.
  m.routes = {
      {Layer::Protected, "GET", "/reports/dashboard-summary", GetDashboardSummary},
      {Layer::Protected, "GET", "/reports/project-status", GetProjectStatusReport},
      {Layer::Protected, "GET", "/reports/recent-activity", GetRecentUserActivity},
      {Layer::Protected, "GET", "/reports/sales-by-period", ListSalesByPeriod},
      {Layer::Protected, "GET", "/reports/purchases-by-period", ListPurchasesByPeriod},
      {Layer::Protected, "GET", "/reports/sales-by-customer", ListSalesByCustomer},
      {Layer::Protected, "GET", "/reports/sales-by-item", ListSalesByItem},
      {Layer::Protected, "GET", "/reports/purchases-by-vendor", ListPurchasesByVendor},
      {Layer::Protected, "GET", "/reports/warehouse-balances", ListWarehouseBalances},
      {Layer::Protected, "GET", "/reports/payment-methods-usage", ListPaymentMethodsUsage},
      {Layer::Protected, "GET", "/reports/treasury-movement", ListTreasuryMovement},
      {Layer::Protected, "GET", "/reports/income-statement", ListIncomeStatement},
      {Layer::Protected, "GET", "/reports/balance-sheet", ListBalanceSheet},
      {Layer::Protected, "GET", "/reports/item-movement", ListItemMovement},
  };
  // Each report belongs to the screens that show it.
  using handler::Menus;
  // The keys repeat the route paths letter for letter; a path changed in one table must change in
  // the other. The treasury movement names two menus because the cashbox and the bank screens
  // share the one route, and the item movement likewise serves both its report and the stock
  // movement list.
  m.rights = {
      // The home screen's figures, the status board and the activity feed
      // are every signed-in user's.
      {"/reports/dashboard-summary", handler::OpenToSignedIn()},
      {"/reports/project-status", handler::OpenToSignedIn()},
      {"/reports/recent-activity", handler::OpenToSignedIn()},
      {"/reports/sales-by-period", Menus({"report-sales-period"})},
      {"/reports/purchases-by-period", Menus({"report-purchases-period"})},
      {"/reports/sales-by-customer", Menus({"report-sales-customer"})},
      {"/reports/sales-by-item", Menus({"report-sales-item"})},
      {"/reports/purchases-by-vendor", Menus({"report-purchases-vendor"})},
      {"/reports/warehouse-balances", Menus({"report-warehouse-balances"})},
      {"/reports/payment-methods-usage", Menus({"report-payment-methods-usage"})},
      {"/reports/treasury-movement", Menus({"report-cashbox-movement", "report-bank-movement"})},
      {"/reports/income-statement", Menus({"report-income-statement"})},
      {"/reports/balance-sheet", Menus({"report-balance-sheet"})},
      {"/reports/item-movement", Menus({"report-item-movement", "stock-movement-list"})},
  };
  return m;
}

}  // namespace qorvan::reports
