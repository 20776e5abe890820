// The managers' reports: the preparation report's range, grouping, filters
// and averages, and the occupancy report's checks, sales and minutes.
#include <gtest/gtest.h>

#include "kitchen_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

// Adds a manager who holds restaurant.reports and a direct way to insert production tasks, so
// ages, minutes and states that take a kitchen hours to reach can be set at once.
class RestaurantReports : public testsupport::KitchenHttp {
 public:
  void SetUp() override {
    KitchenHttp::SetUp();
    manager = user("manager", branch, {"restaurant.reports"});
    // Taken from the database instead of the test's own clock, so it names the same day as the
    // timestamps that the inserts take from CURRENT_TIMESTAMP.
    today = text("SELECT CAST(CURRENT_DATE AS VARCHAR(10)) FROM RDB$DATABASE");
  }
  // The defaults describe a served task of today, so a test names only what differs. An empty
  // actual or batch is stored as NULL.
  struct Task {
    int64_t center = 0;
    std::optional<int64_t> actual;
    bool overdue = false;
    std::string status = "Served";
    int daysAgo = 0;
    std::string item = "Soup";
    std::optional<int64_t> batch;
  };
  // Every task has quantity 2 and was sent yesterday, while its date follows daysAgo. Today's
  // tasks are still found by the default range, so the report goes by the date column and not by
  // the sending time. The status is bound twice, once for its column and once to leave the ready
  // time NULL for a rejected task.
  void task(const Task& t) {
    id("INSERT INTO \"productionTask\" (\"productionTaskCenterId\", \"productionTaskBranchId\", "
       "\"productionTaskItemTxt\", \"productionTaskQty\", \"productionTaskActualPrepMinutes\", "
       "\"productionTaskIsOverMax\", \"productionTaskStatus\", \"productionTaskReadyAt\", \"productionTaskBatchId\", "
       "\"productionTaskSentAt\", \"productionTaskDateTime\", \"productionTaskIsDeleted\") "
       "VALUES (?, ?, ?, 2, ?, ?, ?, CASE WHEN ? = 'Rejected' THEN NULL ELSE CURRENT_TIMESTAMP END, ?, "
       "DATEADD(DAY, -1, CURRENT_TIMESTAMP), DATEADD(DAY, ?, CURRENT_TIMESTAMP), FALSE) "
       "RETURNING \"productionTaskId\"",
       {t.center, branch, t.item, t.actual, t.overdue, t.status, t.status, t.batch, -t.daysAgo});
  }
  // Returns the body for refusals too, so a caller expecting 400 can go on to check the message.
  json report(const std::string& target, int want = 200) {
    auto r = as(manager, "GET", target);
    EXPECT_EQ(r.status, want) << target << ": " << r.res.body;
    return r.json();
  }
  // The argument begins with the center id and may carry further filters after it, as in
  // "7&groupBy=item".
  std::string prep(const std::string& q) { return "/pos/production/reports/prep?centerId=" + q; }

  std::string manager, today;
};

TEST_F(RestaurantReports, ThePrepReportGroupsAndAveragesTheDaysTasks) {
  const int64_t a = center("Grill", branch, {});
  // The minutes are 10, 11, 10 and 11, an average of 10.5 with 11 the worst. One of four is
  // overdue, so 75 percent are on time.
  for (int i = 0; i < 4; ++i) task({.center = a, .actual = 10 + i % 2, .overdue = i == 0});
  // Counts only in the range that reaches back to 2000: (42 + 30) / 5 = 14.4 minutes, and 4 of 5
  // on time make 80 percent.
  task({.center = a, .actual = 30, .daysAgo = 1});  // last written yesterday
  const int64_t none = center("Cold", branch, {});
  // Neither task of this center has a measured time, so its average and worst must be 0 and not
  // null or a division by zero.
  task({.center = none, .status = "Rejected"});
  task({.center = none});
  const int64_t mix = center("Wok", branch, {});
  for (int i = 0; i < 2; ++i) task({.center = mix, .actual = 10, .item = "Noodles"});
  // Two at 10 and six at 20 minutes total 140 over 8 tasks, or 17.5. Averaging the two groups'
  // averages would give 15, so the uneven counts show that the totals weigh each task.
  for (int i = 0; i < 6; ++i) task({.center = mix, .actual = 20, .item = "Rice"});
  const std::string c = std::to_string(a), n = std::to_string(none), m = std::to_string(mix);
  // Odd queries are answered, not refused: an unknown groupBy falls back to center, " ITEM " is
  // trimmed and matched in any case, and a range that ends before it starts or a center id too
  // large to exist gives an empty report.
  const struct {
    std::string query;
    std::size_t rows;
    int64_t tasks;
    double onTime, avgPrep;
    int64_t worst;
    std::string groupBy;
  } cases[] = {
      {c, 1, 4, 75, 10.5, 11, "center"},
      {c + "&groupBy=x", 1, 4, 75, 10.5, 11, "center"},
      {c + "&from=" + today, 1, 4, 75, 10.5, 11, "center"},
      {c + "&from=2000-01-01&to=" + today, 1, 5, 80, 14.4, 30, "center"},
      {n, 1, 2, 100, 0, 0, "center"},
      {m + "&groupBy=%20ITEM%20", 2, 8, 100, 17.5, 20, "item"},
      {m + "&groupBy=fulfillment", 1, 8, 100, 17.5, 20, "fulfillment"},
      {c + "&from=2030-01-02&to=2030-01-01", 0, 0, 0, 0, 0, "center"},
      {"99999999999", 0, 0, 0, 0, 0, "center"},
  };
  for (const auto& k : cases) {
    const json j = report(prep(k.query));
    EXPECT_EQ(j["items"].size(), k.rows) << k.query;
    EXPECT_EQ(j["groupBy"], k.groupBy) << k.query;
    const json& t = j["totals"];
    EXPECT_EQ(t["tasks"], k.tasks) << k.query;
    EXPECT_DOUBLE_EQ(t["onTimePercent"].get<double>(), k.onTime) << k.query;
    EXPECT_DOUBLE_EQ(t["avgPrepMinutes"].get<double>(), k.avgPrep) << k.query;
    EXPECT_EQ(t["worstPrepMinutes"], k.worst) << k.query;
    // The totals leave avgQty at 0, although the single rows do carry an average quantity, as
    // checked further down.
    EXPECT_EQ(t["avgQty"], 0) << k.query;
    EXPECT_TRUE(t["centerId"].is_null());
  }
  const json defaults = report(prep(c));
  EXPECT_EQ(defaults["from"], today);
  EXPECT_EQ(defaults["to"], today);
  const json row = defaults["items"][0];
  EXPECT_EQ(row["centerId"], a);
  EXPECT_EQ(row["centerTxt"], "Grill");
  EXPECT_EQ(row["ready"], 4);
  EXPECT_EQ(row["overdue"], 1);
  EXPECT_DOUBLE_EQ(row["avgQty"].get<double>(), 2);
  // With only from given, the range is that single day and does not run on to today.
  EXPECT_EQ(report(prep(c + "&from=2024-03-01"))["to"], "2024-03-01");
  EXPECT_EQ(report(prep(n))["items"][0]["rejected"], 1);
  const json items = report(prep(m + "&groupBy=item"))["items"];
  EXPECT_EQ(items[0]["itemTxt"], "Noodles");
  EXPECT_DOUBLE_EQ(items[0]["avgPrepMinutes"].get<double>(), 10);
  EXPECT_EQ(items[1]["itemTxt"], "Rice");
  // Unlike an unknown groupBy, an unknown fulfillment and a date that does not exist are refused
  // with 400.
  EXPECT_EQ(report(prep(c + "&fulfillment=TakeAway"), 400)["message"], "invalidFulfillment");
  EXPECT_EQ(report(prep(c + "&from=2024-02-30"), 400)["message"], "dataError");
  // Only the managers' right reads it.
  EXPECT_EQ(as(cook, "GET", prep(c)).status, 403);
}

TEST_F(RestaurantReports, ThePrepReportFiltersByTheBatchsFulfilment) {
  const int64_t k = center("Fryer", branch, {});
  const auto batch = [&](const char* mode) {
    return id(
        "INSERT INTO \"productionBatch\" (\"productionBatchBranchId\", \"productionBatchFulfillment\") "
        "VALUES (?, ?) RETURNING \"productionBatchId\"",
        {branch, mode});
  };
  // Three tasks, one of them with padded mode text and one without a batch. The filters ignore
  // case and outer blanks.
  task({.center = k, .batch = batch("Pickup")});
  task({.center = k, .batch = batch(" DineIn ")});
  task({.center = k});
  const std::string c = std::to_string(k);
  EXPECT_EQ(report(prep(c + "&fulfillment=pickup"))["totals"]["tasks"], 1);
  EXPECT_EQ(report(prep(c + "&fulfillment=DineIn"))["totals"]["tasks"], 1);
  const json byMode = report(prep(c + "&groupBy=fulfillment"))["items"];
  ASSERT_EQ(byMode.size(), 3u);
  // The task without a batch falls into a group with an empty mode, which sorts first; neither
  // filter above counted it.
  EXPECT_EQ(byMode[0]["fulfillment"], "");
  EXPECT_EQ(byMode[1]["fulfillment"], "DineIn");
  EXPECT_EQ(byMode[2]["fulfillment"], "Pickup");
}

TEST_F(RestaurantReports, TheOccupancyReportCountsDineInChecksSalesAndMinutes) {
  const int64_t floor = floorRow("Terrace", branch);
  const int64_t t2 = table({{"txt", "T2"}, {"seats", 4}});
  const int64_t blank = table({{"txt", "T9"}, {"seats", 4}});
  exec("UPDATE \"diningTable\" SET \"diningTableFloorRefId\" = ? WHERE \"diningTableId\" = ?", {floor, t2});
  // The name is emptied by SQL after the table was made, so the report has to fall back on the
  // label saved with the visit.
  exec("UPDATE \"diningTable\" SET \"diningTableTxt\" = '' WHERE \"diningTableId\" = ?", {blank});
  // Inserts a closed visit. With minutes left empty the column is NULL, and the report has to work
  // out the time itself.
  const auto visit = [&](int64_t tableID, std::optional<int64_t> minutes, int64_t guests, int openedMinutesAgo,
                         const std::string& label) {
    return id(
        "INSERT INTO \"diningTableVisit\" (\"diningTableVisitDiningTableId\", \"diningTableVisitBranchId\", "
        "\"diningTableVisitStatus\", \"diningTableVisitOccupancyMinutes\", \"diningTableVisitGuests\", "
        "\"diningTableVisitOpenedAt\", \"diningTableVisitTableLabel\", \"diningTableVisitIsDeleted\") "
        "VALUES (?, ?, 'Closed', ?, ?, DATEADD(MINUTE, ?, CURRENT_TIMESTAMP), ?, FALSE) "
        "RETURNING \"diningTableVisitId\"",
        {tableID, branch, minutes, guests, -openedMinutesAgo, label});
  };
  // Adds one check to a visit: a posted invoice with the given net total, and an order that links
  // the two.
  const auto checkOf = [&](int64_t visitID, const char* mode, const char* net) {
    const int64_t inv =
        id("INSERT INTO \"salesInvoice\" (\"salesInvoiceNetTotal\", \"salesInvoiceStatus\", "
           "\"salesInvoiceIsDeleted\") VALUES (CAST(? AS DECIMAL(18,6)), 'Posted', FALSE) "
           "RETURNING \"salesInvoiceId\"",
           {std::string(net)});
    id("INSERT INTO \"posActiveOrder\" (\"posActiveOrderVisitId\", \"posActiveOrderFulfillment\", "
       "\"posActiveOrderSalesInvoiceId\", \"posActiveOrderIsDeleted\") VALUES (?, ?, ?, FALSE) "
       "RETURNING \"posActiveOrderId\"",
       {visitID, mode, inv});
  };
  const int64_t v1 = visit(diningTable, 90, 0, 1, "Window");
  checkOf(v1, "DineIn", "300.25");
  // A pickup order on the same visit must add neither a check nor its 50 to the table's figures.
  checkOf(v1, "Pickup", "50");
  const int64_t v2 = visit(blank, {}, 3, 2, "By the door");
  // Reopened by SQL, with no stored minutes, so its time runs from the opening two minutes ago.
  exec("UPDATE \"diningTableVisit\" SET \"diningTableVisitStatus\" = 'Open' WHERE \"diningTableVisitId\" = ?", {v2});
  checkOf(v2, " dinein ", "60");
  // An order without a stated mode counts as dine-in, as does the padded lower-case one, so this
  // visit has 2 checks and 60 + 40 = 100.
  checkOf(v2, "", "40");
  // A visit without a check must still give a row and add its 2 guests.
  const int64_t v3 = visit(t2, 60, 2, 1, "Terrace corner");
  (void)v3;
  visit(diningTable, 10, 1, 60 * 24 * 3, "Window");  // three days ago
  const json j = report("/pos/reports/occupancy");
  EXPECT_EQ(j["from"], today);
  const json& items = j["items"];
  // One row for each table visited today; the visit three days back is outside the default range.
  ASSERT_EQ(items.size(), 3u) << j;
  // Ordered by label: the visit's own label where the table has no name.
  EXPECT_EQ(items[0]["tableLabel"], "By the door");
  EXPECT_EQ(items[0]["checks"], 2);
  EXPECT_DOUBLE_EQ(items[0]["netTotal"].get<double>(), 100);
  EXPECT_NEAR(items[0]["occupancyMinutes"].get<int64_t>(), 2, 1);  // an open visit counts up to now
  EXPECT_EQ(items[1]["tableLabel"], "T1");
  EXPECT_EQ(items[1]["checks"], 1);
  EXPECT_DOUBLE_EQ(items[1]["netTotal"].get<double>(), 300.25);
  // 90 minutes are 1.5 hours, so 300.25 comes to about 200.17 an hour.
  EXPECT_DOUBLE_EQ(items[1]["revenuePerHour"].get<double>(), 300.25 / 1.5);
  // The visit has 0 guests, and the average must then be 0 instead of a division by zero.
  EXPECT_EQ(items[1]["avgPerGuest"], 0);
  EXPECT_EQ(items[2]["tableLabel"], "T2");
  EXPECT_EQ(items[2]["floorTxt"], "Terrace");
  EXPECT_EQ(items[2]["diningTableId"], t2);
  const json& t = j["totals"];
  EXPECT_EQ(t["visits"], 3);
  // 0 + 3 + 2 guests, and below 2 + 1 + 0 checks with 100 + 300.25 in sales.
  EXPECT_EQ(t["guests"], 5);
  EXPECT_EQ(t["checks"], 3);
  EXPECT_DOUBLE_EQ(t["netTotal"].get<double>(), 400.25);
  EXPECT_TRUE(t["diningTableId"].is_null());
  // The wide range brings in the visit of three days ago, so this table has 2 visits with 90 + 10
  // = 100 minutes, 50 on average.
  const json one = report("/pos/reports/occupancy?diningTableId=" + std::to_string(diningTable) +
                          "&from=2000-01-01&to=" + today)["items"];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["visits"], 2);
  EXPECT_EQ(one[0]["occupancyMinutes"], 100);
  EXPECT_DOUBLE_EQ(one[0]["avgOccupancyMinutes"].get<double>(), 50);
  EXPECT_EQ(report("/pos/reports/occupancy?diningTableId=99999999999")["items"].size(), 0u);
  EXPECT_EQ(report("/pos/reports/occupancy?from=2030-01-02&to=2030-01-01")["totals"]["visits"], 0);
}

TEST_F(RestaurantReports, RevenuePerHourOf90MinutesAnd300Is200) {
  const int64_t v =
      id("INSERT INTO \"diningTableVisit\" (\"diningTableVisitDiningTableId\", "
         "\"diningTableVisitBranchId\", \"diningTableVisitOccupancyMinutes\", \"diningTableVisitGuests\", "
         "\"diningTableVisitOpenedAt\", \"diningTableVisitIsDeleted\") "
         "VALUES (?, ?, 90, 0, CURRENT_TIMESTAMP, FALSE) RETURNING \"diningTableVisitId\"",
         {diningTable, branch});
  const int64_t inv =
      id("INSERT INTO \"salesInvoice\" (\"salesInvoiceNetTotal\", \"salesInvoiceStatus\") "
         "VALUES (300, 'Posted') RETURNING \"salesInvoiceId\"");
  // The fulfillment is left NULL, which counts as dine-in, so the 300 over 1.5 hours give 200 an
  // hour.
  id("INSERT INTO \"posActiveOrder\" (\"posActiveOrderVisitId\", \"posActiveOrderSalesInvoiceId\") VALUES (?, ?) "
     "RETURNING \"posActiveOrderId\"",
     {v, inv});
  const json t = report("/pos/reports/occupancy")["totals"];
  EXPECT_DOUBLE_EQ(t["revenuePerHour"].get<double>(), 200);
  EXPECT_EQ(t["avgPerGuest"], 0);
}

// A check split off and not paid yet is a check of the visit, but its
// draft invoice is no sale; once posted it counts.
TEST_F(RestaurantReports, AnUnpostedSplitCheckIsNoSale) {
  const int64_t v =
      id("INSERT INTO \"diningTableVisit\" (\"diningTableVisitDiningTableId\", "
         "\"diningTableVisitBranchId\", \"diningTableVisitOccupancyMinutes\", \"diningTableVisitGuests\", "
         "\"diningTableVisitOpenedAt\", \"diningTableVisitIsDeleted\") "
         "VALUES (?, ?, 60, 2, CURRENT_TIMESTAMP, FALSE) RETURNING \"diningTableVisitId\"",
         {diningTable, branch});
  std::vector<int64_t> invoices;
  // Three checks of 50 that differ only in the state of their invoice: all three count as checks,
  // but only the posted one counts as a sale.
  for (const char* status : {"Posted", "Draft", "Cancelled"}) {
    const int64_t inv =
        id("INSERT INTO \"salesInvoice\" (\"salesInvoiceNetTotal\", \"salesInvoiceStatus\") "
           "VALUES (50, ?) RETURNING \"salesInvoiceId\"",
           {std::string(status)});
    invoices.push_back(inv);
    id("INSERT INTO \"posActiveOrder\" (\"posActiveOrderVisitId\", \"posActiveOrderSalesInvoiceId\", "
       "\"posActiveOrderFulfillment\") VALUES (?, ?, 'DineIn') RETURNING \"posActiveOrderId\"",
       {v, inv});
  }
  json t = report("/pos/reports/occupancy")["totals"];
  EXPECT_EQ(t["checks"], 3);
  EXPECT_DOUBLE_EQ(t["netTotal"].get<double>(), 50);
  // The invoices were stored in the order of the loop, so index 1 is the draft. Posting it raises
  // the sales to 100, while the cancelled one stays out.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {invoices[1]});
  t = report("/pos/reports/occupancy")["totals"];
  EXPECT_DOUBLE_EQ(t["netTotal"].get<double>(), 100);
  // The visit lasted 60 minutes, so the hourly figure equals the sales.
  EXPECT_DOUBLE_EQ(t["revenuePerHour"].get<double>(), 100);
}

}  // namespace
