// The report route: the slug names one of the workshop's 24 reports, each of
// which writes its whole reply.
#include <functional>
#include <string>
#include <unordered_map>

#include "auth/menu_presets.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "workshop/server/report_frame.hpp"
#include "workshop/server/workshop_reports.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

using Report = std::function<void(http::Ctx&)>;

// Maps the route's slug to the function that answers it. ListMaintenanceReport trims the slug,
// checks it against the auth module's list and then this table, and calls the entry found, which
// writes the reply itself. Entries are plain handlers, or lambdas that fix the extra arguments of
// a shared one.
constexpr std::string_view kReceivedAt = "r.\"maintenanceRequestReceivedAt\"";

// The table is built on the first call and then shared by reference; C++ makes that first build
// safe between threads, and nothing changes the table later.
const std::unordered_map<std::string, Report>& reports() {
  static const std::unordered_map<std::string, Report> table = {
      {"executive-summary", maintenanceReportExecutiveSummary},
      {"status-summary", maintenanceReportStatusSummary},
      {"repair-cost-summary", maintenanceReportRepairCostSummary},
      {"request-register", maintenanceReportRequestRegister},
      {"dispatch-backlog", [](http::Ctx& c) { maintenanceReportRequestList(c, "Received", kReceivedAt); }},
      {"return-unrepaired", [](http::Ctx& c) { maintenanceReportRequestList(c, "ReturnedUnrepaired", kReceivedAt); }},
      {"invoice-approval-queue", [](http::Ctx& c) { maintenanceReportRequestList(c, "Submitted", kReceivedAt); }},
      {"quote-pipeline", maintenanceReportQuotePipeline},
      {"repair-invoices", maintenanceReportRepairInvoices},
      {"deposits-refunds", maintenanceReportDepositsRefunds},
      {"evaluations", maintenanceReportEvaluations},
      {"ticket-register", maintenanceReportTicketRegister},
      {"diagnosis-register", maintenanceReportDiagnosisRegister},
      {"cycle-times", maintenanceReportCycleTimes},
      {"material-lines", [](http::Ctx& c) { maintenanceReportMaterialLineQuery(c, false); }},
      {"material-usage", [](http::Ctx& c) { maintenanceReportMaterialLineQuery(c, true); }},
      {"charge-lines", maintenanceReportChargeLines},
      {"material-request-register", maintenanceReportMaterialRequests},
      {"ticket-stock-transfers", maintenanceReportTicketStockTransfers},
      {"technician-stock", maintenanceReportTechnicianStock},
      {"damages", maintenanceReportDamagesReport},
      {"warranty-devices", maintenanceReportWarrantyDevices},
      {"technician-performance", maintenanceReportTechnicianPerformance},
      {"sla-overdue", maintenanceReportSlaOverdue},
  };
  return table;
}

}  // namespace

void ListMaintenanceReport(http::Ctx& c) {
  const std::string slug(core::text::trim_space(c.param("slug")));
  // A new report has to be in the auth list as well as in the table, or it is refused here.
  if (!auth::isMaintenanceReportSlug(slug)) throw core::Error::refusal(codes::kInvalidReportSlug);
  const auto it = reports().find(slug);
  // Catches a slug that the auth list knows but the table lacks, with the same refusal. The lookup
  // is exact, so letter case matters.
  if (it == reports().end()) throw core::Error::refusal(codes::kInvalidReportSlug);
  // An error thrown by the report passes through to the caller, as nothing is caught here.
  it->second(c);
}

}  // namespace qorvan::workshop
