#pragma once
// The workshop's report routes: the dashboard's summary counters, the
// report dispatcher and the report operations it runs, one per slug.
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"

namespace qorvan::workshop {

// Requests by status and the service levels for every caller; tickets,
// approvals, materials, custody, damages and the overdue counts only with
// "maintenance.reports.read" (else all 0 and "reportsPartial").
void GetMaintenanceReportsSummary(http::Ctx& c);

// GET /maintenance/reports/:slug; 400 "invalidReportSlug" for a slug
// outside the catalogue (exact case, trimmed).
void ListMaintenanceReport(http::Ctx& c);

// Request reports: one row per request.
void maintenanceReportRequestRegister(http::Ctx& c);
// The requests of one status ("" for all) dated on the column.
void maintenanceReportRequestList(http::Ctx& c, std::string_view status, std::string_view dateColumn);
void maintenanceReportQuotePipeline(http::Ctx& c);
void maintenanceReportDepositsRefunds(http::Ctx& c);
void maintenanceReportRepairInvoices(http::Ctx& c);
void maintenanceReportEvaluations(http::Ctx& c);
void maintenanceReportRepairCostSummary(http::Ctx& c);
// "charges" or "materials" alone, else their sum.
core::Decimal repairCostDisplayTotal(std::string_view component, core::Decimal materials, core::Decimal charges);
// The whitelisted ORDER BY term; the display total for any other key.
std::string maintenanceRepairCostSummaryOrder(const http::ListQuery& q, std::string_view component);

// Ticket reports: one row per ticket.
void maintenanceReportTicketRegister(http::Ctx& c);
void maintenanceReportDiagnosisRegister(http::Ctx& c);
void maintenanceReportCycleTimes(http::Ctx& c);

// Line and transfer reports; usage: one row per item with its summed
// quantity.
void maintenanceReportMaterialLineQuery(http::Ctx& c, bool usage);
void maintenanceReportChargeLines(http::Ctx& c);
void maintenanceReportMaterialRequests(http::Ctx& c);
void maintenanceReportTicketStockTransfers(http::Ctx& c);

// Custody, damage, warranty and performance reports.
void maintenanceReportTechnicianStock(http::Ctx& c);
void maintenanceReportDamagesReport(http::Ctx& c);
void maintenanceReportWarrantyDevices(http::Ctx& c);
void maintenanceReportTechnicianPerformance(http::Ctx& c);

// The overdue list under the catalogue's ensure.
void maintenanceReportSlaOverdue(http::Ctx& c);

}  // namespace qorvan::workshop
