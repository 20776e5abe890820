/*
 * Gives the router one function per report; each takes just the request context and returns
 * nothing, so the filters are read from that context and the reply is written to it.
 */
#pragma once
// The route handlers of the reports.
#include "http/request.hpp"

namespace qorvan::reports {

void ListSalesByPeriod(http::Ctx& c);
void ListPurchasesByPeriod(http::Ctx& c);
void ListSalesByCustomer(http::Ctx& c);
void ListSalesByItem(http::Ctx& c);
void ListPurchasesByVendor(http::Ctx& c);
void ListWarehouseBalances(http::Ctx& c);
void ListPaymentMethodsUsage(http::Ctx& c);
void ListTreasuryMovement(http::Ctx& c);
void ListIncomeStatement(http::Ctx& c);
void ListBalanceSheet(http::Ctx& c);
void ListItemMovement(http::Ctx& c);

void GetDashboardSummary(http::Ctx& c);
void GetProjectStatusReport(http::Ctx& c);
void GetRecentUserActivity(http::Ctx& c);

}  // namespace qorvan::reports
