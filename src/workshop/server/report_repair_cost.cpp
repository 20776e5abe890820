// The repair cost summary: requests with the value of their tickets'
// material and charge lines, those whose chosen total is above zero, paged
// in the database.
#include <fmt/format.h>

#include <string>

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "workshop/server/devices.hpp"
#include "workshop/server/report_frame.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {
namespace {

// The net value of a ticket line kind over every live ticket of the request.
// One side goes to DOUBLE PRECISION first: two DECIMAL(18,6) factors make a
// scale of 12 that overflows 64 bits near 9.2 million.
std::string linesTotal(std::string_view table) {
  return fmt::format(
      "(SELECT COALESCE(SUM(CAST(COALESCE(l.\"{0}Qty\", 0) AS DOUBLE PRECISION) * COALESCE(l.\"{0}UnitPrice\", 0) - "
      "COALESCE(l.\"{0}DiscountAmount\", 0)), 0) FROM \"{0}\" l JOIN \"maintenanceTicket\" lt2 ON "
      "lt2.\"maintenanceTicketId\" = l.\"{0}MaintenanceTicketId\" WHERE lt2.\"maintenanceTicketMaintenanceRequestId\" "
      "= r.\"maintenanceRequestId\" AND lt2.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE AND "
      "l.\"{0}IsDeleted\" IS DISTINCT FROM TRUE)",
      table);
}

const std::string kMaterialTotal = linesTotal("maintenanceTicketMaterialLine");
const std::string kChargeTotal = linesTotal("maintenanceTicketChargeLine");

// The device, its company, the latest live ticket, its technician user and
// his employee party.
const std::string kRepairCostJoins =
    " FROM \"maintenanceRequest\" r LEFT JOIN \"maintenanceTicket\" lt ON lt.\"maintenanceTicketId\" = (SELECT "
    "MAX(t3.\"maintenanceTicketId\") FROM \"maintenanceTicket\" t3 WHERE t3.\"maintenanceTicketMaintenanceRequestId\" = "
    "r.\"maintenanceRequestId\" AND t3.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE)" +
    maintenanceReportDeviceTechnicianJoins("lt");
const std::string kTechnicianTxt = maintenanceTechnicianTxtSelectFor("tech");

// Over the derived table x: each request's two totals are computed once
// there and read by name by the filter, the order and the row.
constexpr std::string_view kColumns =
    "x.rc_id, x.rc_receipt, x.rc_tech_txt, x.rc_tech_id, x.rc_serial, x.rc_company, x.rc_model, x.rc_status, "
    "x.rc_received, x.rc_mt, x.rc_ct";

std::string displayExpr(std::string_view component) {
  if (component == "materials") return "x.rc_mt";
  if (component == "charges") return "x.rc_ct";
  return "(x.rc_mt + x.rc_ct)";
}

core::Decimal roundedTotal(const db::Row& r, int i) { return core::Decimal::from_double(r.opt_double(i).value_or(0)); }

}  // namespace

core::Decimal repairCostDisplayTotal(std::string_view component, core::Decimal materials, core::Decimal charges) {
  if (component == "charges") return charges;
  if (component == "materials") return materials;
  return materials + charges;
}

std::string maintenanceRepairCostSummaryOrder(const http::ListQuery& q, std::string_view component) {
  const std::string key = core::text::ascii_lower(q.SortBy);
  std::string expr = displayExpr(component);
  if (key == "id" || key == "requestid")
    expr = "x.rc_id";
  else if (key == "status")
    expr = "COALESCE(x.rc_status, '')";
  else if (key == "receipt" || key == "receiptno")
    expr = "COALESCE(x.rc_receipt, '')";
  else if (key == "received" || key == "receivedat")
    expr = "x.rc_received";
  else if (key == "technician" || key == "techniciantxt")
    expr = "x.rc_tech_txt";
  else if (key == "materialtotal")
    expr = "x.rc_mt";
  else if (key == "chargetotal")
    expr = "x.rc_ct";
  return expr + (q.SortDir == "desc" ? " DESC" : " ASC");
}

void maintenanceReportRepairCostSummary(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  const std::string component = maintenanceReportParseCostComponentQuery(c);
  const std::string status = maintenanceReportParseRequestStatusQuery(c);
  const int64_t technician = maintenanceReportParseTechnicianUserIdQuery(c);
  http::ListQuery q = http::parseListQuery(c);
  const bool costs = maintenanceCostViewAllowed(c);
  if (!costs) {
    const std::string key = core::text::ascii_lower(q.SortBy);
    if (key == "chargetotal" || key == "displaytotal" || key == "materialtotal") q.SortBy = "receivedAt";
  }
  ReportFilter f;
  f.add(" WHERE r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE");
  maintenanceReportBranchFilter(f, "r.\"maintenanceRequestBranchId\"", w.branch());
  if (!status.empty()) f.add(" AND r.\"maintenanceRequestStatus\" = ?", status);
  // An id no INTEGER column holds matches no row (no technician is 0).
  if (technician > 0)
    f.add(" AND lt.\"maintenanceTicketTechnicianUserId\" = ?",
          handler::fitsIntegerColumn(technician) ? technician : int64_t{0});
  maintenanceReportApplyReceivedDateFilters(c, "r.\"maintenanceRequestReceivedAt\"", f);
  const std::string_view exprs[] = {
      "COALESCE(r.\"maintenanceRequestReceiptNo\", '')", kTechnicianTxt, "COALESCE(d.\"customerDeviceSerial\", '')",
      "COALESCE(comp.\"iCompanyTxt\", d.\"customerDeviceBrand\", '')", "COALESCE(d.\"customerDeviceModel\", '')"};
  maintenanceReportSearchFilter(f, q.Search, exprs);
  const std::string from = " FROM (SELECT r.\"maintenanceRequestId\" AS rc_id, r.\"maintenanceRequestReceiptNo\" AS "
                           "rc_receipt, " +
                           kTechnicianTxt +
                           " AS rc_tech_txt, lt.\"maintenanceTicketTechnicianUserId\" AS rc_tech_id, "
                           "d.\"customerDeviceSerial\" AS rc_serial, COALESCE(comp.\"iCompanyTxt\", "
                           "d.\"customerDeviceBrand\") AS rc_company, d.\"customerDeviceModel\" AS rc_model, "
                           "r.\"maintenanceRequestStatus\" AS rc_status, r.\"maintenanceRequestReceivedAt\" AS "
                           "rc_received, " +
                           kMaterialTotal + " AS rc_mt, " + kChargeTotal + " AS rc_ct" + kRepairCostJoins + f.where +
                           ") x";
  // Above zero once rounded to 6 places: lines whose discounts cancel them
  // leave a total of nothing, not a rounding crumb of the double sum. The
  // request's own conditions and their values stay inside x.
  ReportFilter listed;
  listed.where = " WHERE " + displayExpr(component) + " >= 0.0000005";
  listed.args = std::move(f.args);
  const PagedReport page{std::string(kColumns), from, maintenanceRepairCostSummaryOrder(q, component), {}, true};
  maintenanceReportPagedReply(
      c, w, page, listed, q,
      [&component](const db::Row& r) {
        const core::Decimal materials = roundedTotal(r, 9), charges = roundedTotal(r, 10);
        const auto txt = [&](int i) { return r.opt_string(i).value_or(""); };
        ReportRow row{
            {"id", r.get_int64(0)}, {"requestId", r.get_int64(0)}, {"receiptNo", txt(1)}, {"technicianTxt", txt(2)}};
        if (const auto tech = r.opt_int64(3)) row["technicianUserId"] = *tech;
        row["customerDeviceLabel"] = formatCustomerDeviceLabel(txt(4), txt(5), txt(6));
        row["status"] = txt(7);
        row["receivedAt"] = reportTime(r, 8);
        row["materialTotal"] = materials.to_double();
        row["chargeTotal"] = charges.to_double();
        row["displayTotal"] = repairCostDisplayTotal(component, materials, charges).to_double();
        return row;
      },
      {"materialTotal", "chargeTotal", "displayTotal"});
}

}  // namespace qorvan::workshop
