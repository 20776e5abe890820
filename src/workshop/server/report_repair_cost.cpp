// The repair cost summary: requests with the value of their tickets'
// material and charge lines (as the workshop keeps them), those whose chosen
// total is above zero, paged in the database.
#include <fmt/format.h>

#include <map>
#include <string>

#include "auth/user_identity.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_skip.hpp"
#include "workshop/server/devices.hpp"
#include "workshop/server/report_frame.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {
namespace {

// The kept values of each request's lines, the request and its look-ups:
// driven by the kept values, so that a page by a total reads down their
// index and stops at the page.
constexpr std::string_view kCostAndRequest =
    " FROM \"maintenanceRequestCost\" k LEFT JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
    "k.\"maintenanceRequestCostRequestId\"";
// The latest live ticket of the request, found among the request's tickets
// (by their index): joined on the subquery alone, every ticket was tested
// for each row; and the maximum of the bare id walked the tickets' newest-
// first index down to the request's ticket.
constexpr std::string_view kLatestTicket =
    " LEFT JOIN \"maintenanceTicket\" lt ON lt.\"maintenanceTicketMaintenanceRequestId\" = r.\"maintenanceRequestId\" "
    "AND lt.\"maintenanceTicketId\" = (SELECT MAX(t3.\"maintenanceTicketId\" + 0) "
    "FROM \"maintenanceTicket\" t3 WHERE t3.\"maintenanceTicketMaintenanceRequestId\" = r.\"maintenanceRequestId\" "
    "AND t3.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE)";
// The device, its company, the latest live ticket, its technician user and
// his employee party.
const std::string kRepairCostFrom =
    std::string(kCostAndRequest) + std::string(kLatestTicket) + maintenanceReportDeviceTechnicianJoins("lt");
const std::string kTechnicianTxt = maintenanceTechnicianTxtSelectFor("tech");

constexpr std::string_view kColumns =
    "r.\"maintenanceRequestId\", r.\"maintenanceRequestReceiptNo\", {}, lt.\"maintenanceTicketTechnicianUserId\", "
    "d.\"customerDeviceSerial\", COALESCE(comp.\"iCompanyTxt\", d.\"customerDeviceBrand\"), "
    "d.\"customerDeviceModel\", r.\"maintenanceRequestStatus\", r.\"maintenanceRequestReceivedAt\", "
    "k.\"maintenanceRequestCostMaterials\", k.\"maintenanceRequestCostCharges\"";

std::string displayExpr(std::string_view component) {
  if (component == "materials") return "k.\"maintenanceRequestCostMaterials\"";
  if (component == "charges") return "k.\"maintenanceRequestCostCharges\"";
  return "k.\"maintenanceRequestCostTotal\"";
}

core::Decimal kept(const db::Row& r, int i) { return r.opt_decimal(i).value_or(core::Decimal()); }

// The kept values' ascending indexes beside the descending ones, for the
// pages in ascending order; made once per database.
void ensureRepairCostIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  maintenanceReportEnsure(ctx, db);
  for (const char* v : {"Total", "Materials", "Charges"}) {
    const std::string name = fmt::format("IX_maintenanceRequestCost_{}Asc", v);
    db::ensureIndexOncePerDatabase(
        ctx, db, name, "maintenanceRequestCost",
        fmt::format("CREATE INDEX \"{}\" ON \"maintenanceRequestCost\" (\"maintenanceRequestCost{}\")", name, v));
  }
}

}  // namespace

core::Decimal repairCostDisplayTotal(std::string_view component, core::Decimal materials, core::Decimal charges) {
  if (component == "charges") return charges;
  if (component == "materials") return materials;
  return materials + charges;
}

std::string maintenanceRepairCostSummaryOrder(const http::ListQuery& q, std::string_view component) {
  const std::string key = core::text::ascii_lower(q.SortBy);
  std::string expr = displayExpr(component);
  if (key == "id" || key == "requestid") expr = "r.\"maintenanceRequestId\"";
  else if (key == "status") expr = "COALESCE(r.\"maintenanceRequestStatus\", '')";
  else if (key == "receipt" || key == "receiptno") expr = "COALESCE(r.\"maintenanceRequestReceiptNo\", '')";
  else if (key == "received" || key == "receivedat") expr = "r.\"maintenanceRequestReceivedAt\"";
  else if (key == "technician" || key == "techniciantxt") expr = kTechnicianTxt;
  else if (key == "materialtotal") expr = displayExpr("materials");
  else if (key == "chargetotal") expr = displayExpr("charges");
  return expr + (q.SortDir == "desc" ? " DESC" : " ASC");
}

void maintenanceReportRepairCostSummary(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureRepairCostIndexes);
  const std::string component = maintenanceReportParseCostComponentQuery(c);
  const std::string status = maintenanceReportParseRequestStatusQuery(c);
  const int64_t technician = maintenanceReportParseTechnicianUserIdQuery(c);
  http::ListQuery q = http::parseListQuery(c);
  const bool costs = maintenanceCostViewAllowed(c);
  if (!costs) {
    const std::string key = core::text::ascii_lower(q.SortBy);
    if (key == "chargetotal" || key == "displaytotal" || key == "materialtotal") q.SortBy = "receivedAt";
  }
  // Above zero once rounded to 6 places, as the kept values are.
  ReportFilter f;
  f.add(" WHERE " + displayExpr(component) +
        " >= 0.0000005 AND r.\"maintenanceRequestId\" IS NOT NULL AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT "
        "FROM TRUE");
  maintenanceReportBranchFilter(f, "r.\"maintenanceRequestBranchId\"", w.branch());
  if (!status.empty()) f.add(" AND r.\"maintenanceRequestStatus\" = ?", status);
  // An id no INTEGER column holds matches no row (no technician is 0).
  if (technician > 0)
    f.add(" AND lt.\"maintenanceTicketTechnicianUserId\" = ?",
          handler::fitsIntegerColumn(technician) ? technician : int64_t{0});
  maintenanceReportApplyReceivedDateFilters(c, "r.\"maintenanceRequestReceivedAt\"", f);
  const std::string_view exprs[] = {"COALESCE(r.\"maintenanceRequestReceiptNo\", '')", kTechnicianTxt,
                                    "COALESCE(d.\"customerDeviceSerial\", '')",
                                    "COALESCE(comp.\"iCompanyTxt\", d.\"customerDeviceBrand\", '')",
                                    "COALESCE(d.\"customerDeviceModel\", '')"};
  maintenanceReportSearchFilter(f, q.Search, exprs);
  // The count reads the look-ups only when a condition needs them.
  const std::string countFrom =
      q.Search.empty() ? std::string(kCostAndRequest) + (technician > 0 ? std::string(kLatestTicket) : "") : "";
  PagedReport page{fmt::format(kColumns, kTechnicianTxt), kRepairCostFrom,
                   maintenanceRepairCostSummaryOrder(q, component), countFrom};
  // Unfiltered, the count of requests above zero is the kept tally's.
  const auto param = [&](const char* name) { return core::text::trimmed(c.req().query_param(name).value_or("")); };
  int64_t tallyRows = 0;
  if (status.empty() && technician == 0 && q.Search.empty() && param("dateFrom").empty() && param("dateTo").empty()) {
    page.count = [&w, &tallyRows, &component](db::Tx& tx) {
      return positiveCostCountTx(w.ctx(), tx, component, w.branch(), &tallyRows);
    };
  }
  const auto rowOf = [&component](const db::Row& r) {
    const core::Decimal materials = kept(r, 9), charges = kept(r, 10);
    const auto txt = [&](int i) { return r.opt_string(i).value_or(""); };
    ReportRow row{{"id", r.get_int64(0)},
                  {"requestId", r.get_int64(0)},
                  {"receiptNo", txt(1)},
                  {"technicianTxt", auth::ReadableUsername(txt(2))}};
    if (const auto tech = r.opt_int64(3)) row["technicianUserId"] = *tech;
    row["customerDeviceLabel"] = formatCustomerDeviceLabel(txt(4), txt(5), txt(6));
    row["status"] = txt(7);
    row["receivedAt"] = reportTime(r, 8);
    row["materialTotal"] = materials.to_double();
    row["chargeTotal"] = charges.to_double();
    row["displayTotal"] = repairCostDisplayTotal(component, materials, charges).to_double();
    return row;
  };
  const std::initializer_list<const char*> costKeys = {"materialTotal", "chargeTotal", "displayTotal"};
  if (page.count && page.order.starts_with("k.") && !q.All) {
    // By a kept value with the count kept: the page's ids come from the kept
    // values and their requests alone (down the value's index), and only
    // the page's rows join the look-ups.
    int64_t total = 0;
    ReportRows rows = w.read([&](db::Tx& tx) {
      ReportRows out;
      total = page.count(tx);
      const int64_t offset = http::listSkip(q);
      if (total == 0 || offset >= total || q.PageSize < 1) return out;
      const std::string dir = page.order.ends_with(" DESC") ? " DESC" : " ASC";
      const std::string orderExpr = page.order.substr(0, page.order.size() - dir.size());
      {
        // Firebird plans the join of the kept values and the requests by the
        // request's filters and sorts every kept row; a block reads the
        // value's index in the page's order, checks each request by its key
        // and stops at the page. The page keeps the block's order.
        const std::string column = orderExpr.substr(2);
        const bool desc = dir == " DESC";
        const std::string index =
            desc ? fmt::format("IX_maintenanceRequestCost_{}", column.ends_with("Materials\"") ? "mat"
                                                               : column.ends_with("Charges\"") ? "chg"
                                                                                               : "total")
                 : fmt::format("IX_maintenanceRequestCost_{}Asc", column.substr(23, column.size() - 24));
        db::Rows ids = tx.query(
            w.ctx(),
            fmt::format(
                "EXECUTE BLOCK (skipRows BIGINT = ?, takeRows BIGINT = ?, branchId INTEGER = ?) RETURNS (id INTEGER) "
                "AS DECLARE v DECIMAL(18,6); BEGIN "
                "FOR SELECT k.\"maintenanceRequestCostRequestId\", k.{0} FROM \"maintenanceRequestCost\" k WHERE k.{0} > 0 "
                "PLAN (k ORDER \"{1}\") ORDER BY k.{0}{2} INTO :id, :v DO BEGIN "
                "IF (EXISTS (SELECT 1 FROM \"maintenanceRequest\" r WHERE r.\"maintenanceRequestId\" = :id AND "
                "r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND (:branchId = 0 OR "
                "r.\"maintenanceRequestBranchId\" = :branchId))) THEN BEGIN "
                "IF (skipRows > 0) THEN skipRows = skipRows - 1; ELSE BEGIN SUSPEND; takeRows = takeRows - 1; "
                "IF (takeRows <= 0) THEN LEAVE; END END END END",
                column, index, dir),
            {offset, q.PageSize, w.branch()});
        std::vector<int64_t> order;
        while (ids.next()) order.push_back(ids.get_int64(0));
        if (order.empty()) return out;
        std::string in;
        std::vector<db::Value> inArgs;
        for (const int64_t id : order) {
          in += in.empty() ? "?" : ", ?";
          inArgs.emplace_back(id);
        }
        db::Rows rs = tx.query(w.ctx(),
                               fmt::format("SELECT {}{} WHERE k.\"maintenanceRequestCostRequestId\" IN ({})",
                                           page.select, kRepairCostFrom, in),
                               inArgs);
        std::map<int64_t, ReportRow> byId;
        while (rs.next()) byId.emplace(rs.get_int64(0), rowOf(rs));
        for (const int64_t id : order)
          if (auto it = byId.find(id); it != byId.end()) out.push_back(std::move(it->second));
        return out;
      }
    });
    maintenanceReportScrubCostMaps(c, rows, costKeys);
    maintenanceReportListReply(c, rows, total, q);
  } else {
    maintenanceReportPagedReply(c, w, page, f, q, rowOf, costKeys);
  }
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
}

}  // namespace qorvan::workshop
