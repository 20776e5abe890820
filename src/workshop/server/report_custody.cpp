// The custody, damage, warranty and performance reports: what technicians
// hold, the damages written off against them, the devices under warranty
// and per technician the tickets and the value of their charge lines.
#include <algorithm>
#include <map>
#include <span>
#include <string>

#include "auth/user_identity.hpp"
#include "handler/app.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "workshop/server/device_sql.hpp"
#include "workshop/server/devices.hpp"
#include "workshop/server/report_frame.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {
namespace {

// Answers four report requests, each by building SQL text with its arguments in a ReportFilter and
// running it in one read. The stock, damage and warranty reports pass a PagedReport and a row
// lambda to maintenanceReportPagedReply, which counts, pages and writes the reply. The performance
// report groups in SQL, merges the groups by label in memory, sorts them and pages the finished
// rows. Handlers ensure the schema before they read. The lambdas take columns by position, so a
// select list and its indexes must change together.
const std::string kStockFrom =
    " FROM \"maintenanceTechnicianStock\" s JOIN \"item\" i ON i.\"itemId\" = s.\"maintenanceTechnicianStockItemId\" "
    "LEFT JOIN \"user\" u ON u.\"userId\" = s.\"maintenanceTechnicianStockTechnicianUserId\"" +
    maintenanceTechnicianEmployeeJoinFor("u");
// The inner join drops a damage whose item row is gone, while the left joins keep one without a
// technician.
const std::string kDamageFrom =
    " FROM \"maintenanceDamage\" d JOIN \"item\" i ON i.\"itemId\" = d.\"maintenanceDamageItemId\" "
    "LEFT JOIN \"user\" u ON u.\"userId\" = d.\"maintenanceDamageTechnicianUserId\"" +
    maintenanceTechnicianEmployeeJoinFor("u");
// The device list's joins (d, a, t, m, c) and the live agent party.
const std::string kWarrantyFrom =
    std::string(kDeviceFrom) +
    " LEFT JOIN \"account\" agent ON agent.\"accountId\" = d.\"customerDeviceAgentPartyAccountId\" AND "
    "agent.\"accountIsDeleted\" IS DISTINCT FROM TRUE";
// Reads the empTech alias that maintenanceTechnicianEmployeeJoinFor adds, so it works only in a
// statement whose FROM carries that join for the same user alias.
const std::string kTechnicianTxtU = maintenanceTechnicianTxtSelectFor("u");

std::string text(const db::Row& r, int i) { return r.opt_string(i).value_or(""); }
// A null quantity or cost reads as 0; the decimal becomes a double only here, for the JSON value.
double number(const db::Row& r, int i) { return r.is_null(i) ? 0.0 : r.get_decimal(i).to_double(); }

// Writes the WHERE and a first condition, because the filter helpers append texts that begin with
// AND. The base must therefore not be empty.
ReportFilter baseFilter(std::string_view base) {
  ReportFilter f;
  f.add(" WHERE ");
  f.add(base);
  return f;
}

// COALESCE makes a missing code or text compare as empty text instead of null.
constexpr std::string_view kItemSearch[] = {"COALESCE(i.\"itemCode\", '')", "COALESCE(i.\"itemTxt\", '')"};

}  // namespace

void maintenanceReportTechnicianStock(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  // A null quantity counts as 0 and is left out with zero and negative ones; 0.5 stays. The
  // custody count of the executive summary uses the same condition, so both must change together.
  ReportFilter f = baseFilter(
      "s.\"maintenanceTechnicianStockIsDeleted\" IS DISTINCT FROM TRUE AND "
      "CAST(COALESCE(s.\"maintenanceTechnicianStockQty\", 0) AS DOUBLE PRECISION) > 1e-9");
  maintenanceReportBranchFilter(f, "s.\"maintenanceTechnicianStockBranchId\"", w.branch());
  // Not const, because the paging code takes the query by reference and may change it once the
  // total is known.
  http::ListQuery q = http::parseListQuery(c);
  maintenanceReportSearchFilter(f, q.Search, kItemSearch);
  // Column order is the contract with the lambda below: 0 id, 1 technician label, 2 item code, 3
  // item text, 4 quantity.
  const PagedReport page{"s.\"maintenanceTechnicianStockId\", " + kTechnicianTxtU +
                             ", i.\"itemCode\", i.\"itemTxt\", s.\"maintenanceTechnicianStockQty\"",
                         kStockFrom, "s.\"maintenanceTechnicianStockId\" DESC"};
  maintenanceReportPagedReply(c, w, page, f, q, [](const db::Row& r) {
    return ReportRow{{"id", r.get_int64(0)},
                     {"technicianTxt", auth::ReadableUsername(text(r, 1))},
                     {"itemCode", text(r, 2)},
                     {"itemTxt", text(r, 3)},
                     {"qty", number(r, 4)}};
  });
}

void maintenanceReportDamagesReport(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  ReportFilter f = baseFilter("d.\"maintenanceDamageIsDeleted\" IS DISTINCT FROM TRUE");
  maintenanceReportBranchFilter(f, "d.\"maintenanceDamageBranchId\"", w.branch());
  http::ListQuery q = http::parseListQuery(c);
  // Appended before the search, so the date arguments also come before the search arguments; the
  // placeholders are matched by position.
  maintenanceReportApplyReceivedDateFilters(c, "d.\"maintenanceDamageDateTime\"", f);
  maintenanceReportSearchFilter(f, q.Search, kItemSearch);
  // Settled before the SQL is built, since both the select list and the row lambda depend on it.
  const bool costs = maintenanceCostViewAllowed(c);
  // Without the cost permission a literal 0 takes the place of the cost column. The amount is then
  // never read from the database, and the damage time keeps index 6 in both cases.
  const PagedReport page{"d.\"maintenanceDamageId\", " + kTechnicianTxtU +
                             ", i.\"itemCode\", i.\"itemTxt\", d.\"maintenanceDamageQty\", " +
                             (costs ? "COALESCE(d.\"maintenanceDamageCostAmount\", 0)" : "0") +
                             ", d.\"maintenanceDamageDateTime\"",
                         kDamageFrom, "d.\"maintenanceDamageId\" DESC"};
  maintenanceReportPagedReply(c, w, page, f, q, [costs](const db::Row& r) {
    ReportRow row{{"id", r.get_int64(0)},
                  {"technicianTxt", auth::ReadableUsername(text(r, 1))},
                  {"itemCode", text(r, 2)},
                  {"itemTxt", text(r, 3)},
                  {"qty", number(r, 4)}};
    // Without the permission the key is absent, so a reader can tell a hidden cost from a cost of
    // 0.
    if (costs) row["costAmount"] = number(r, 5);
    putReportTime(row, "damageAt", r, 6);
    return row;
  });
}

void maintenanceReportWarrantyDevices(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  // Every branch's devices: a device has no branch of its own.
  ReportFilter f = baseFilter(kLiveDevice);
  f.add(" AND d.\"customerDeviceWarrantyKind\" IN ('AgentWarranty', 'ShopWarranty')");
  http::ListQuery q = http::parseListQuery(c);
  // The device's own model and brand texts are searched beside the master tables' names, so a
  // device not linked to a model or company is still found.
  static constexpr std::string_view exprs[] = {"COALESCE(d.\"customerDeviceSerial\", '')",
                                               "COALESCE(a.\"accountTxt\", '')", "COALESCE(m.\"deviceModelTxt\", '')",
                                               "COALESCE(d.\"customerDeviceModel\", '')",
                                               "COALESCE(c.\"iCompanyTxt\", d.\"customerDeviceBrand\", '')"};
  maintenanceReportSearchFilter(f, q.Search, exprs);
  // Twelve columns, 0 to 11, with the four warranty dates at 8 to 11. The company name falls back
  // to the device's brand only when it is null, not when it is empty.
  const PagedReport page{
      "d.\"customerDeviceId\", a.\"accountTxt\", d.\"customerDeviceSerial\", COALESCE(c.\"iCompanyTxt\", "
      "d.\"customerDeviceBrand\"), m.\"deviceModelTxt\", d.\"customerDeviceModel\", d.\"customerDeviceWarrantyKind\", "
      "agent.\"accountTxt\", d.\"customerDeviceAgentWarrantyStartsAt\", d.\"customerDeviceAgentWarrantyEndsAt\", "
      "d.\"customerDeviceShopWarrantyStartsAt\", d.\"customerDeviceShopWarrantyEndsAt\"",
      kWarrantyFrom, customerDeviceListOrder(q.SortBy, q.SortDir)};
  maintenanceReportPagedReply(c, w, page, f, q, [](const db::Row& r) {
    ReportRow row{{"id", r.get_int64(0)},       {"customerTxt", text(r, 1)},         {"serial", text(r, 2)},
                  {"companyTxt", text(r, 3)},   {"deviceModelTxt", text(r, 4)},      {"model", text(r, 5)},
                  {"warrantyKind", text(r, 6)}, {"agentPartyAccountTxt", text(r, 7)}};
    putReportTime(row, "agentWarrantyStartsAt", r, 8);
    putReportTime(row, "agentWarrantyEndsAt", r, 9);
    putReportTime(row, "shopWarrantyStartsAt", r, 10);
    putReportTime(row, "shopWarrantyEndsAt", r, 11);
    // Gives one start and end pair for the device's warranty kind, next to the four separate dates
    // above. A null date goes in as empty text, and an empty result leaves its key out.
    const auto [start, end] = customerDeviceReportWarrantyDates(text(r, 6), reportTime(r, 8), reportTime(r, 9),
                                                                reportTime(r, 10), reportTime(r, 11));
    if (!start.empty()) row["warrantyStartsAt"] = start;
    if (!end.empty()) row["warrantyEndsAt"] = end;
    return row;
  });
}

void maintenanceReportTechnicianPerformance(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  http::ListQuery q = http::parseListQuery(c);
  // Used only by the dated query. The undated one takes its own text and arguments, so a condition
  // added here does not reach it.
  ReportFilter f = baseFilter("t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE");
  maintenanceReportBranchFilter(f, "r.\"maintenanceRequestBranchId\"", w.branch());
  maintenanceReportApplyReceivedDateFilters(c, "t.\"maintenanceTicketAssignedAt\"", f);
  // Chooses whether the dated query sums charges at all. A line of quantity 2 at price 50 with
  // discount 10 adds 2 * 50 - 10 = 90; nulls count as 0, and a ticket without lines gives 0.
  const bool costs = maintenanceCostViewAllowed(c);
  // A ticket's net charge value; one factor as DOUBLE PRECISION against the
  // 64-bit overflow of two DECIMAL(18,6).
  const std::string charge =
      costs ? "(SELECT COALESCE(SUM(CAST(COALESCE(cl.\"maintenanceTicketChargeLineQty\", 0) AS DOUBLE PRECISION) * "
              "COALESCE(cl.\"maintenanceTicketChargeLineUnitPrice\", 0) - "
              "COALESCE(cl.\"maintenanceTicketChargeLineDiscountAmount\", 0)), 0) FROM \"maintenanceTicketChargeLine\" "
              "cl WHERE cl.\"maintenanceTicketChargeLineMaintenanceTicketId\" = t.\"maintenanceTicketId\" AND "
              "cl.\"maintenanceTicketChargeLineIsDeleted\" IS DISTINCT FROM TRUE)"
            : "0";
  // Belongs to the outer query, where the user row is joined as tech after the grouping.
  const std::string label = maintenanceTechnicianTxtSelectFor("tech");
  const auto param = [&](const char* name) { return core::text::trimmed(c.req().query_param(name).value_or("")); };
  // Undated, the kept figures per technician say it.
  const bool kept = param("dateFrom").empty() && param("dateTo").empty();
  int64_t tallyRows = 0;
  const ReportRows rows = w.read([&](db::Tx& tx) {
    // Grouped by the technician's id, an integer, and labelled per group:
    // grouping by the label sorted every ticket's long texts. Technicians
    // that share a label are one row, as the label is what the report shows.
    const std::string groups =
        kept ? technicianChargeTallySelect(w.branch() > 0)
             : "SELECT t.\"maintenanceTicketTechnicianUserId\" AS uid, COUNT(*) AS n, CAST(SUM(" + charge +
                   ") AS DECIMAL(18,6)) AS v, 0 AS k FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON "
                   "r.\"maintenanceRequestId\" = t.\"maintenanceTicketMaintenanceRequestId\"" +
                   f.where + " GROUP BY 1";
    // Must match the text chosen above: the dated text holds the placeholders of f, while the kept
    // one is built with a branch only when the branch is above 0, the same test as here.
    std::vector<db::Value> args;
    if (!kept) args = f.args;
    else if (w.branch() > 0) args.emplace_back(w.branch());
    // The left join keeps a group whose technician id is null or has no user row; its label is
    // then empty.
    db::Rows rs = tx.query(w.ctx(),
                           "SELECT " + label + ", g.n, g.v, g.k FROM (" + groups +
                               ") g LEFT JOIN \"user\" tech ON tech.\"userId\" = g.uid" +
                               maintenanceTechnicianEmployeeJoinFor("tech"),
                           args);
    // The map orders the rows by label and starts a new label at zero. Two technicians with the
    // same label and 3 and 4 tickets become one row of 7.
    std::map<std::string, std::pair<int64_t, core::Decimal>> byLabel;
    while (rs.next()) {
      // Added before the skip below, so that groups without tickets still count towards the
      // folding limit. The dated query selects 0 here.
      tallyRows += rs.opt_int64(3).value_or(0);
      const int64_t n = rs.opt_int64(1).value_or(0);
      if (n == 0) continue;  // a kept technician whose tickets are all gone
      auto& [count, value] = byLabel[auth::ReadableUsername(text(rs, 0))];
      count += n;
      value = value + rs.opt_decimal(2).value_or(core::Decimal());
    }
    ReportRows out;
    for (const auto& [txt, totals] : byLabel) {
      ReportRow row{{"technicianTxt", txt}, {"ticketCount", totals.first}};
      // Summed as Decimal and turned into a double once, at the end, so rounding does not build up
      // from group to group.
      if (costs) row["chargeTotal"] = totals.second.to_double();
      out.push_back(std::move(row));
    }
    // Most tickets first; the stable sort leaves equal counts in the label order of the map.
    std::stable_sort(out.begin(), out.end(), [](const ReportRow& a, const ReportRow& b) {
      return a["ticketCount"].get<int64_t>() > b["ticketCount"].get<int64_t>();
    });
    return out;
  });
  // Asked for after the read has ended, with the folding left to the background worker.
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
  maintenanceReportPaginateMaps(c, rows, q);
}

}  // namespace qorvan::workshop
