// The ticket reports: the ticket register, the diagnosis register and the
// cycle times, one row per live ticket of a live request, paged in the
// database.
#include <functional>
#include <string>

#include "auth/user_identity.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "workshop/server/devices.hpp"
#include "workshop/server/material_http.hpp"
#include "workshop/server/report_frame.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {
namespace {

// The ticket first, so that the newest page reads down the ticket's
// descending index; a ticket without its live request is left out by the
// filter.
constexpr std::string_view kTicketFrom =
    " FROM \"maintenanceTicket\" t LEFT JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
    "t.\"maintenanceTicketMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"account\" c ON c.\"accountId\" = r.\"maintenanceRequestCustomerId\" AND c.\"accountIsDeleted\" IS "
    "DISTINCT FROM TRUE";
// The register's too: the device, its maker, the technician user and his
// employee party.
const std::string kRegisterFrom = std::string(kTicketFrom) + maintenanceReportDeviceTechnicianJoins("t");
const std::string kTechnicianTxt = maintenanceTechnicianTxtSelectFor("tech");
// The register's count needs the joins only for a search.
const std::string kRegisterLeanFrom =
    " FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
    "t.\"maintenanceTicketMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE";

// The diagnosis register and the cycle times: the newest ticket first,
// whatever the sort asked.
constexpr char kNewestFirst[] = "t.\"maintenanceTicketId\" DESC";
// The diagnosed tickets as an index of their own (the ticket's id when it is
// live with a fault, a fault of spaces counting as none): the register's
// count and newest page read those tickets alone.
constexpr char kDiagnosed[] =
    "(CASE WHEN t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE AND "
    "TRIM(COALESCE(t.\"maintenanceTicketDiagnosedFault\", '')) <> '' THEN t.\"maintenanceTicketId\" END)";
void ensureDiagnosedIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  maintenanceReportEnsure(ctx, db);
  std::string expr = kDiagnosed;
  for (size_t at = expr.find("t.\""); at != std::string::npos; at = expr.find("t.\"", at)) expr.erase(at, 2);
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_maintenanceTicket_diagnosed", "maintenanceTicket",
      "CREATE DESCENDING INDEX \"IX_maintenanceTicket_diagnosed\" ON \"maintenanceTicket\" COMPUTED BY " + expr);
}

std::string text(const db::Row& r, int i) { return r.opt_string(i).value_or(""); }

std::string maintenanceTicketListOrder(const http::ListQuery& q) {
  const std::string key = core::text::ascii_lower(q.SortBy);
  std::string expr = "t.\"maintenanceTicketId\"";
  if (key == "status") expr = "COALESCE(t.\"maintenanceTicketStatus\", '')";
  else if (key == "receipt" || key == "receiptno") expr = "COALESCE(r.\"maintenanceRequestReceiptNo\", '')";
  else if (key == "request" || key == "requeststatus") expr = "COALESCE(r.\"maintenanceRequestStatus\", '')";
  else if (key == "customer" || key == "customertxt") expr = "COALESCE(c.\"accountTxt\", '')";
  else if (key == "technician") expr = kTechnicianTxt;
  return expr + (q.SortDir == "desc" ? " DESC" : " ASC");
}

// The frame's opening over the assigned time; extra is the report's own
// base condition.
ReportFilter ticketFilter(http::Ctx& c, const handler::Work& w, std::string_view extra) {
  ReportFilter f;
  f.add(" WHERE t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE AND r.\"maintenanceRequestId\" IS NOT NULL");
  f.add(extra);
  maintenanceReportBranchFilter(f, "r.\"maintenanceRequestBranchId\"", w.branch());
  maintenanceReportApplyReceivedDateFilters(c, "t.\"maintenanceTicketAssignedAt\"", f);
  return f;
}

// Every live ticket of a live request in the branch, whatever its status:
// the kept tally's count, where no date narrows the report.
bool undated(const http::Ctx& c) {
  const auto param = [&](const char* name) { return core::text::trimmed(c.req().query_param(name).value_or("")); };
  return param("dateFrom").empty() && param("dateTo").empty();
}
std::function<int64_t(db::Tx&)> keptTicketCount(const handler::Work& w) {
  return [&w, branch = w.branch()](db::Tx& tx) {
    int64_t n = 0;
    for (const auto& t : readStatusTallyTx(w.ctx(), tx, kTallyTickets, branch).keys) n += t.count;
    return n;
  };
}

}  // namespace

void maintenanceReportTicketRegister(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  http::ListQuery q = http::parseListQuery(c);
  ReportFilter f = ticketFilter(c, w, "");
  // After the dates: a bad date answers before a bad status.
  const std::string status = maintenanceReportParseTicketStatusQuery(c);
  if (!status.empty()) f.add(" AND COALESCE(t.\"maintenanceTicketStatus\", '') = ?", status);
  // The technician by the employee's code and name, and by a stored name
  // kept as written (never the ciphertext).
  const std::string_view exprs[] = {"COALESCE(r.\"maintenanceRequestReceiptNo\", '')", "COALESCE(c.\"accountTxt\", '')",
                                    kTechnicianStoredNameSearchSQL, "COALESCE(empTech.\"accountCode\", '')",
                                    "COALESCE(empTech.\"accountTxt\", '')"};
  maintenanceReportSearchFilter(f, q.Search, exprs);
  PagedReport page{
      "t.\"maintenanceTicketId\", t.\"maintenanceTicketMaintenanceRequestId\", r.\"maintenanceRequestReceiptNo\", "
      "c.\"accountTxt\", d.\"customerDeviceSerial\", COALESCE(comp.\"iCompanyTxt\", d.\"customerDeviceBrand\"), "
      "d.\"customerDeviceModel\", t.\"maintenanceTicketTechnicianUserId\", " +
          kTechnicianTxt +
          ", t.\"maintenanceTicketStatus\", r.\"maintenanceRequestStatus\", t.\"maintenanceTicketAssignedAt\", "
          "t.\"maintenanceTicketSubmittedAt\"",
      kRegisterFrom, maintenanceTicketListOrder(q), q.Search.empty() ? std::string_view(kRegisterLeanFrom) : ""};
  // The register of every live ticket counts in the kept tally.
  if (status.empty() && q.Search.empty() && undated(c)) page.count = keptTicketCount(w);
  maintenanceReportPagedReply(c, w, page, f, q, [](const db::Row& r) {
    ReportRow row{{"id", r.get_int64(0)},
                  {"ticketId", r.get_int64(0)},
                  {"requestId", r.opt_int64(1).value_or(0)},
                  {"receiptNo", text(r, 2)},
                  {"customerTxt", text(r, 3)},
                  {"deviceLabel", formatCustomerDeviceLabel(text(r, 4), text(r, 5), text(r, 6))},
                  {"technicianUserId", r.opt_int64(7).value_or(0)},
                  {"technicianTxt", auth::ReadableUsername(text(r, 8))},
                  {"ticketStatus", text(r, 9)},
                  {"requestStatus", text(r, 10)}};
    putReportTime(row, "assignedAt", r, 11);
    putReportTime(row, "submittedAt", r, 12);
    return row;
  });
}

void maintenanceReportDiagnosisRegister(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureDiagnosedIndex);
  http::ListQuery q = http::parseListQuery(c);
  ReportFilter f = ticketFilter(c, w, fmt::format(" AND {} > 0", kDiagnosed));
  static constexpr std::string_view exprs[] = {"COALESCE(r.\"maintenanceRequestReceiptNo\", '')",
                                               "t.\"maintenanceTicketDiagnosedFault\""};
  maintenanceReportSearchFilter(f, q.Search, exprs);
  const PagedReport page{
      "t.\"maintenanceTicketId\", t.\"maintenanceTicketMaintenanceRequestId\", r.\"maintenanceRequestReceiptNo\", "
      "c.\"accountTxt\", t.\"maintenanceTicketDiagnosedFault\", t.\"maintenanceTicketTestResult\"",
      kTicketFrom, fmt::format("{} DESC", kDiagnosed)};
  maintenanceReportPagedReply(c, w, page, f, q, [](const db::Row& r) {
    return ReportRow{{"ticketId", r.get_int64(0)},   {"requestId", r.opt_int64(1).value_or(0)},
                     {"receiptNo", text(r, 2)},      {"customerTxt", text(r, 3)},
                     {"diagnosedFault", text(r, 4)}, {"testResult", text(r, 5)}};
  });
}

void maintenanceReportCycleTimes(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  http::ListQuery q = http::parseListQuery(c);
  // No search: the text is only echoed.
  const ReportFilter f = ticketFilter(c, w, "");
  PagedReport page{
      "t.\"maintenanceTicketId\", t.\"maintenanceTicketMaintenanceRequestId\", r.\"maintenanceRequestReceiptNo\", "
      "t.\"maintenanceTicketAssignedAt\", t.\"maintenanceTicketStartedAt\", t.\"maintenanceTicketSubmittedAt\"",
      kTicketFrom, kNewestFirst, kRegisterLeanFrom};
  // Every live ticket is a row: without dates the count is the tally's.
  if (undated(c)) page.count = keptTicketCount(w);
  maintenanceReportPagedReply(c, w, page, f, q, [](const db::Row& r) {
    ReportRow row{{"ticketId", r.get_int64(0)}, {"requestId", r.opt_int64(1).value_or(0)}, {"receiptNo", text(r, 2)}};
    putReportTime(row, "assignedAt", r, 3);
    putReportTime(row, "startedAt", r, 4);
    putReportTime(row, "submittedAt", r, 5);
    return row;
  });
}

}  // namespace qorvan::workshop
