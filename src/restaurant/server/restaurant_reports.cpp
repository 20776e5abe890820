// The managers' reports over a range of days of the session's branch: the
// kitchen's preparation by center, item or fulfilment, and the dining
// tables' occupancy. Each is one grouped query; ratios are derived per row.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "restaurant/server/kitchen.hpp"
#include "restaurant/server/module.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/production_schema.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::restaurant {
namespace {

namespace text = core::text;
using ordered_json = nlohmann::ordered_json;

// Trimmed, so a parameter of blanks alone counts as not given and falls back to the defaults of
// the reports.
std::string query(const http::Ctx& c, const char* key) {
  return std::string(text::trim_space(c.req().query_param(key).value_or("")));
}

// The day in the server's local time zone, which decides what "today" means near midnight. tm_year
// counts from 1900 and tm_mon from 0, hence the two additions. localtime_r fills the caller's own
// tm, so requests running side by side do not share a buffer.
std::string todayLocal() {
  const std::time_t now = std::chrono::system_clock::to_time_t(core::systemClock().wallNow());
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Both days are included in the report; dayRange turns them into bounds.
struct DateRange {
  std::string from, to;
};

// The trimmed days as given (the database reads them), today by default;
// a lone `from` is also the `to`.
DateRange reportDateRange(const http::Ctx& c) {
  DateRange r{query(c, "from"), query(c, "to")};
  if (r.from.empty()) r.from = todayLocal();
  // Has to follow the line above, which may just have filled from. A lone to leaves from at today,
  // so an earlier to gives an empty range.
  if (r.to.empty()) r.to = r.from;
  return r;
}

// A timestamp column within the days, as a half-open range an index serves.
std::string dayRange(std::string_view column) {
  // Takes two placeholders, from and then to. With the 5th given for both, the bounds run from the
  // 5th at 00:00 up to but not including the 6th at 00:00, so the whole day counts down to its
  // last fraction of a second. The casts are on the parameters and not on the column, which leaves
  // the column expression bare for an index.
  return fmt::format("{0} >= CAST(CAST(? AS DATE) AS TIMESTAMP) AND {0} < CAST(CAST(? AS DATE) + 1 AS TIMESTAMP)",
                     column);
}

// A query id that reads as an integer above 0 filters; one no column holds
// matches nothing; anything else is no filter.
void idFilter(const http::Ctx& c, const char* key, std::string_view column, std::string& where,
              std::vector<db::Value>& args) {
  auto id = text::parse_int64(query(c, key));
  if (!id || *id <= 0) return;
  if (!handler::fitsIntegerColumn(*id)) {
    where += " AND 1 = 0";
    // The condition just added has no placeholder, so args must stay untouched.
    return;
  }
  where += fmt::format(" AND {} = ?", column);
  // Pushed right after its placeholder; callers may go on adding filters as long as text and
  // values grow in the same order.
  args.emplace_back(*id);
}

// A denominator of 0 gives 0, so a report without rows shows zeros. A division by zero would give
// NaN or infinity, which the JSON library writes as null.
double ratio(double num, double den) { return den > 0 ? num / den : 0; }

ordered_json optID(const std::optional<int64_t>& v) { return v ? ordered_json(*v) : ordered_json(); }

// The reports' date filters: the visits' opening time (else last write) and
// the active orders of a visit.
void ensureReportIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The computed expression has to stay the same as the one GetOccupancyReport hands to dayRange,
  // as Firebird uses an expression index only for a matching expression.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_diningTableVisitOpenedDay", "diningTableVisit",
                                 "CREATE INDEX \"IX_diningTableVisitOpenedDay\" ON \"diningTableVisit\" "
                                 "COMPUTED BY (COALESCE(\"diningTableVisitOpenedAt\", \"diningTableVisitDateTime\"))");
  // Serves the two subqueries of the occupancy report that look up a visit's orders once for each
  // visit.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_posActiveOrder_visitId", "posActiveOrder",
                                 "CREATE INDEX \"IX_posActiveOrder_visitId\" ON \"posActiveOrder\" "
                                 "(\"posActiveOrderVisitId\")");
}

// Holds one group of the preparation report, and also its totals, whose ids stay null and whose
// texts stay empty. The id and text columns outside the chosen grouping arrive as NULL and look
// the same.
struct PrepRow {
  std::optional<int64_t> centerId, itemId;
  std::string centerTxt, itemTxt, fulfillment;
  int64_t tasks = 0, ready = 0, overdue = 0, rejected = 0, worst = 0;
  double avgPrep = 0, avgQty = 0;

  // The on-time share counts the tasks that are not overdue: with 8 tasks and 2 overdue it is (8 -
  // 2) / 8 * 100 = 75. Without tasks it is 0, not 100.
  ordered_json toJSON() const {
    return {{"centerId", optID(centerId)},
            {"centerTxt", centerTxt},
            {"itemId", optID(itemId)},
            {"itemTxt", itemTxt},
            {"fulfillment", fulfillment},
            {"tasks", tasks},
            {"ready", ready},
            {"overdue", overdue},
            {"rejected", rejected},
            {"avgPrepMinutes", avgPrep},
            {"worstPrepMinutes", worst},
            {"onTimePercent", ratio(static_cast<double>(tasks - overdue), static_cast<double>(tasks)) * 100},
            {"avgQty", avgQty}};
  }
};

// One table's visits added up, or the totals over the tables. The money stays a Decimal while it
// is summed and becomes a double in toJSON, so no rounding builds up from row to row.
struct OccupancyRow {
  std::optional<int64_t> diningTableId;
  std::string tableLabel, floorTxt;
  int64_t visits = 0, guests = 0, checks = 0, minutes = 0;
  core::Decimal netTotal;

  // With 2 visits, 6 guests, 90 minutes and a net total of 300, the averages are 45 minutes a
  // visit and 50 a guest, and the revenue per hour is 300 / 1.5 = 200. A table with no minutes or
  // no guests gets 0 there.
  ordered_json toJSON() const {
    const double net = netTotal.to_double();
    return {{"diningTableId", optID(diningTableId)},
            {"tableLabel", tableLabel},
            {"floorTxt", floorTxt},
            {"visits", visits},
            {"guests", guests},
            {"checks", checks},
            {"netTotal", net},
            {"occupancyMinutes", minutes},
            {"avgOccupancyMinutes", ratio(static_cast<double>(minutes), static_cast<double>(visits))},
            {"revenuePerHour", ratio(net, static_cast<double>(minutes) / 60)},
            {"avgPerGuest", ratio(net, static_cast<double>(guests))}};
  }
};

// The batch's fulfilment wins over the order's, and a blank text counts as missing in both; the
// result is NULL if neither has one. A query that uses this must name the two tables b and o.
constexpr const char* kTaskFulfillment =
    "COALESCE(NULLIF(TRIM(b.\"productionBatchFulfillment\"), ''), NULLIF(TRIM(o.\"posActiveOrderFulfillment\"), ''))";

}  // namespace

// Puts the SQL together from three parts that depend on the grouping: the selected columns, the
// grouping keys and the order. The result has the same twelve columns in each case, so one loop
// can read them; the totals are then worked out from the rows without a second query.
void GetProductionPrepReport(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureProductionOpsSchema);
  w.ensure(ensureKitchenFeedIndexes);
  const DateRange range = reportDateRange(c);
  const std::string raw = text::to_lower(query(c, "groupBy"));
  // Anything but the two known words, a missing parameter included, falls back to center. The word
  // picks a branch below and does not itself enter the SQL.
  const std::string groupBy = raw == "item" || raw == "fulfillment" ? raw : "center";
  std::string where = " AND t.\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE";
  // The two days come first because dayRange stands ahead of the other conditions in the WHERE
  // clause; the filters below add their values behind them.
  std::vector<db::Value> args{range.from, range.to};
  idFilter(c, "branchId", "t.\"productionTaskBranchId\"", where, args);
  idFilter(c, "centerId", "t.\"productionTaskCenterId\"", where, args);
  appendFulfillmentFilter(where, args, c.req().query_param("fulfillment").value_or(""), kTaskFulfillment);
  // Center, item and fulfilment columns always, NULL outside their
  // grouping; the groups in the order of their grouping columns.
  const std::string center = "t.\"productionTaskCenterId\", pc.\"productionCenterTxt\"";
  const std::string item = "t.\"productionTaskItemId\", COALESCE(t.\"productionTaskItemTxt\", '')";
  const std::string mode = fmt::format("COALESCE({}, '')", kTaskFulfillment);
  // The same strings feed both the selected columns and GROUP BY, as the database requires a
  // selected expression to match its grouping key. Changing a COALESCE in one place alone would
  // break the query.
  std::string keys = center, select, order;
  if (groupBy == "item") {
    keys += ", " + item;
    select = keys + ", CAST(NULL AS VARCHAR(222))";
    // Positions in the selected columns: 1 and 2 are the center's id and text, 3 and 4 the item's,
    // and 5 the fulfilment.
    order = "1, 3, 4";
  } else if (groupBy == "fulfillment") {
    // The mode leads the grouping keys but is still selected fifth, where the reading loop expects
    // it; the order therefore names 5 and then 1.
    keys = mode + ", " + center;
    select = center + ", CAST(NULL AS INTEGER), CAST(NULL AS VARCHAR(222)), " + mode;
    order = "5, 1";
  } else {
    select = keys + ", CAST(NULL AS INTEGER), CAST(NULL AS VARCHAR(222)), CAST(NULL AS VARCHAR(222))";
    order = "1";
  }
  // AVG skips NULL, so tasks without a preparation time do not pull the average down. The casts to
  // double are needed because Firebird averages integers to an integer: 3 and 4 would give 3. The
  // left joins keep tasks that have no center, batch or order.
  const std::string sql = fmt::format(
      "SELECT {}, COUNT(*), "
      "SUM(CASE WHEN t.\"productionTaskReadyAt\" IS NOT NULL THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN t.\"productionTaskIsOverMax\" IS TRUE THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN t.\"productionTaskStatus\" = 'Rejected' THEN 1 ELSE 0 END), "
      "AVG(CAST(t.\"productionTaskActualPrepMinutes\" AS DOUBLE PRECISION)), "
      "MAX(COALESCE(t.\"productionTaskActualPrepMinutes\", 0)), "
      "AVG(CAST(COALESCE(t.\"productionTaskQty\", 0) AS DOUBLE PRECISION)) "
      "FROM \"productionTask\" t "
      "LEFT JOIN \"productionCenter\" pc ON pc.\"productionCenterId\" = t.\"productionTaskCenterId\" "
      "LEFT JOIN \"productionBatch\" b ON b.\"productionBatchId\" = t.\"productionTaskBatchId\" "
      "LEFT JOIN \"posActiveOrder\" o ON o.\"posActiveOrderId\" = t.\"productionTaskActiveOrderId\" "
      "WHERE {}{} GROUP BY {} ORDER BY {}",
      select, dayRange("t.\"productionTaskDateTime\""), where, keys, order);
  const std::vector<PrepRow> rows = w.read([&](db::Tx& tx) {
    std::vector<PrepRow> out;
    db::Rows r = tx.query(w.ctx(), sql, args);
    // The number of grouping columns ahead of the counts, which start at index 5. A sixth grouping
    // column would have to raise it.
    constexpr int k = 5;
    while (r.next()) {
      PrepRow p;
      p.centerId = r.opt_int64(0);
      p.centerTxt = r.opt_string(1).value_or("");
      p.itemId = r.opt_int64(2);
      p.itemTxt = r.opt_string(3).value_or("");
      p.fulfillment = r.opt_string(4).value_or("");
      p.tasks = r.opt_int64(k).value_or(0);
      p.ready = r.opt_int64(k + 1).value_or(0);
      p.overdue = r.opt_int64(k + 2).value_or(0);
      p.rejected = r.opt_int64(k + 3).value_or(0);
      p.avgPrep = r.opt_double(k + 4).value_or(0);
      p.worst = r.opt_int64(k + 5).value_or(0);
      p.avgQty = r.opt_double(k + 6).value_or(0);
      out.push_back(std::move(p));
    }
    return out;
  });
  // Starts from zeros and empty ids, and goes through the same toJSON as the rows, so its on-time
  // share comes from the summed counts.
  PrepRow totals;
  double weighted = 0;
  ordered_json items = ordered_json::array();
  for (const PrepRow& p : rows) {
    items.push_back(p.toJSON());
    totals.tasks += p.tasks;
    totals.ready += p.ready;
    totals.overdue += p.overdue;
    totals.rejected += p.rejected;
    // The longest time of the groups is also the longest overall, so this one is a maximum and not
    // a sum.
    totals.worst = std::max(totals.worst, p.worst);
    // Each group's average counts by its number of tasks. Groups of 3 tasks at 10 minutes and 1
    // task at 20 give 50 / 4 = 12.5, where a plain mean of the two would say 15.
    weighted += static_cast<double>(p.tasks) * p.avgPrep;
  }
  totals.avgPrep = ratio(weighted, static_cast<double>(totals.tasks));
  c.json_text(200, ordered_json{{"status", "ok"},
                                {"items", std::move(items)},
                                {"totals", totals.toJSON()},
                                {"from", range.from},
                                {"to", range.to},
                                {"groupBy", groupBy}}
                       .dump());
}

// The inner query yields one row for each visit and the outer one groups them by table. Checks and
// net come from subqueries, because joining the orders directly would repeat a visit for each of
// its orders and count its guests and minutes several times.
void GetOccupancyReport(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(sales::ensureSalesInvoiceSchema);
  // Comes after the schema steps, since an index can be created only on a table that exists.
  w.ensure(ensureReportIndexes);
  const DateRange range = reportDateRange(c);
  std::string where = " AND v.\"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE";
  // As in the preparation report, the days take the first two placeholders and the filters follow
  // in the order they are added.
  std::vector<db::Value> args{range.from, range.to};
  idFilter(c, "branchId", "v.\"diningTableVisitBranchId\"", where, args);
  idFilter(c, "diningTableId", "v.\"diningTableVisitDiningTableId\"", where, args);
  // A dine-in check of the visit: a live order whose mode is blank or
  // "DineIn" in any case.
  const std::string checks =
      "FROM \"posActiveOrder\" o WHERE o.\"posActiveOrderVisitId\" = v.\"diningTableVisitId\" "
      "AND o.\"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE "
      "AND (COALESCE(TRIM(o.\"posActiveOrderFulfillment\"), '') = '' "
      "OR UPPER(TRIM(o.\"posActiveOrderFulfillment\")) = 'DINEIN')";
  // A visit with a stored occupancy uses it; otherwise the minutes run from its opening to now, so
  // one opened 40 minutes ago counts 40. A table id that is NULL or not above 0 becomes NULL, and
  // such visits are grouped by label and floor. The label is the table's current name if it has
  // one, else the label kept on the visit. Net adds up posted invoices alone, while checks counts
  // orders whether invoiced or not.
  const std::string sql = fmt::format(
      "SELECT x.tid, x.label, x.floor, COUNT(*), SUM(x.guests), SUM(x.checks), SUM(x.net), SUM(x.minutes) FROM ("
      "SELECT CASE WHEN v.\"diningTableVisitDiningTableId\" > 0 THEN v.\"diningTableVisitDiningTableId\" END AS tid, "
      "CAST(COALESCE(NULLIF(TRIM(dt.\"diningTableTxt\"), ''), v.\"diningTableVisitTableLabel\", '') "
      "AS VARCHAR(222)) AS label, "
      "CAST(COALESCE(f.\"diningFloorTxt\", '') AS VARCHAR(222)) AS floor, "
      "COALESCE(v.\"diningTableVisitGuests\", 0) AS guests, "
      "(SELECT COUNT(*) {0}) AS checks, "
      "(SELECT SUM(i.\"salesInvoiceNetTotal\") {1} AND i.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
      "AND i.\"salesInvoiceStatus\" = 'Posted') AS net, "
      "COALESCE(v.\"diningTableVisitOccupancyMinutes\", DATEDIFF(MINUTE FROM "
      "COALESCE(v.\"diningTableVisitOpenedAt\", v.\"diningTableVisitDateTime\") TO CURRENT_TIMESTAMP)) AS minutes "
      "FROM \"diningTableVisit\" v "
      "LEFT JOIN \"diningTable\" dt ON dt.\"diningTableId\" = v.\"diningTableVisitDiningTableId\" "
      "LEFT JOIN \"diningFloor\" f ON f.\"diningFloorId\" = dt.\"diningTableFloorRefId\" "
      "WHERE {2}{3}) x GROUP BY x.tid, x.label, x.floor ORDER BY x.label",
      checks,
      "FROM \"posActiveOrder\" o JOIN \"salesInvoice\" i ON i.\"salesInvoiceId\" = o.\"posActiveOrderSalesInvoiceId\" "
      "WHERE o.\"posActiveOrderVisitId\" = v.\"diningTableVisitId\" "
      "AND o.\"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE "
      "AND (COALESCE(TRIM(o.\"posActiveOrderFulfillment\"), '') = '' "
      "OR UPPER(TRIM(o.\"posActiveOrderFulfillment\")) = 'DINEIN')",
      dayRange("COALESCE(v.\"diningTableVisitOpenedAt\", v.\"diningTableVisitDateTime\")"), where);
  const std::vector<OccupancyRow> rows = w.read([&](db::Tx& tx) {
    std::vector<OccupancyRow> out;
    db::Rows r = tx.query(w.ctx(), sql, args);
    while (r.next()) {
      OccupancyRow o;
      // Empty for visits without a table, and passed on as a JSON null.
      o.diningTableId = r.opt_int64(0);
      o.tableLabel = r.opt_string(1).value_or("");
      o.floorTxt = r.opt_string(2).value_or("");
      o.visits = r.opt_int64(3).value_or(0);
      o.guests = r.opt_int64(4).value_or(0);
      o.checks = r.opt_int64(5).value_or(0);
      // The sum is NULL when none of the group's visits has a posted invoice, which shows as a net
      // total of 0.
      o.netTotal = r.opt_decimal(6).value_or(core::Decimal{});
      o.minutes = r.opt_int64(7).value_or(0);
      out.push_back(std::move(o));
    }
    return out;
  });
  // The averages of the totals come from the sums, not from the rows' averages. One table with 1
  // visit of 60 minutes and another with 3 visits of 60 minutes together give 120 / 4 = 30, not
  // the mean of 60 and 20.
  OccupancyRow totals;
  ordered_json items = ordered_json::array();
  for (const OccupancyRow& o : rows) {
    items.push_back(o.toJSON());
    totals.visits += o.visits;
    totals.guests += o.guests;
    totals.checks += o.checks;
    totals.minutes += o.minutes;
    totals.netTotal += o.netTotal;
  }
  // The days go back as they were used, so a client that sent none can see which day the defaults
  // chose.
  c.json_text(200, ordered_json{{"status", "ok"},
                                {"items", std::move(items)},
                                {"totals", totals.toJSON()},
                                {"from", range.from},
                                {"to", range.to}}
                       .dump());
}

void addReportRoutes(handler::Module& m) {
  using handler::Layer;
  // The same permission covers both reports, while each has its own menu in the rights below.
  const std::vector<handler::Guard> reports = {handler::RequireSessionBranch(),
                                               handler::RequireRestaurantPermission("restaurant.reports")};
  m.routes.insert(m.routes.end(),
                  {
                      {Layer::Protected, "GET", "/pos/production/reports/prep", GetProductionPrepReport, reports},
                      {Layer::Protected, "GET", "/pos/reports/occupancy", GetOccupancyReport, reports},
                  });
  // Names the path above the prep route, whereas the occupancy entry names its route in full.
  m.rights.push_back({"/pos/production/reports", handler::Menus({"report-production-prep"})});
  m.rights.push_back({"/pos/reports/occupancy", handler::Menus({"report-table-occupancy"})});
}

}  // namespace qorvan::restaurant
