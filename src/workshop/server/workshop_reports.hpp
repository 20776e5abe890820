#pragma once
// The workshop's report routes: the dashboard's summary counters.
#include "http/request.hpp"

namespace qorvan::workshop {

// Requests by status and the service levels for every caller; tickets,
// approvals, materials, custody, damages and the overdue counts only with
// "maintenance.reports.read" (else all 0 and "reportsPartial").
void GetMaintenanceReportsSummary(http::Ctx& c);

}  // namespace qorvan::workshop
