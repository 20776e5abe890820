// The frame every workshop report shares, through the real router: the date
// bounds, the handover and score filters, the status checks, the in-memory
// pager of the status summary and the executive summary's eight rows.
#include <fmt/format.h>

#include "core/dbtime.hpp"
#include "report_fixture.hpp"

namespace qorvan::testsupport {
namespace {

// Zero padding gives the text the form that CAST AS TIMESTAMP reads, such as 2030-06-01 03:00:00.
std::string stamp(const core::CivilTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Rows are placed on both sides of each bound, one second apart where the dash form is tested, so
// that a bound off by one second would change the list of ids.
TEST_F(WorkshopReports, DateBoundsAndStatusFilters) {
  requestAt("Received", "2024-02-29 23:59:59");
  const int64_t dayStart = requestAt("Received", "2024-03-01 00:00:00");
  const int64_t morning = requestAt("InRepair", "2024-03-01 08:00:00");
  const int64_t dayEnd = requestAt("Received", "2024-03-01 23:59:59");
  const int64_t next = requestAt("Received", "2024-03-02 00:00:00");
  // The slash form bounds at midnight UTC, whatever the server's zone.
  const core::CivilTime utcMidnight = core::LocalCivil(core::Time::from_civil({2030, 6, 1}, 0));
  // A full day earlier in local time is before midnight UTC in any server zone, so this row is
  // inside the bound wherever the test runs.
  const int64_t beforeMidnight = requestAt("Received", "2030-05-31 00:00:00");
  const int64_t atMidnight = requestAt("Received", stamp(utcMidnight));
  // The time given here is only a placeholder; the update below moves the row to one hour past
  // midnight UTC as the server's zone shows it.
  const int64_t after = requestAt("Received", "2030-06-01 00:00:00");
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestReceivedAt\" = DATEADD(1 HOUR TO CAST(? AS TIMESTAMP)) "
      "WHERE \"maintenanceRequestId\" = ?",
      {stamp(utcMidnight), after});
  // With no received time, this row is missing from each date-bounded case below but still counts
  // in the unfiltered list.
  const int64_t undated = requestAt("Received");

  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // The dash form of dateTo takes in the whole day, and a time after it is ignored: T08:00:00
  // still returns the 23:59:59 row. The slash form ends at the instant itself, so the row at
  // midnight is in and the one an hour later is out. A dateFrom after dateTo gives an empty list,
  // not an error. Spaces around requestStatus are trimmed.
  const std::vector<Case> cases = {
      {"?dateFrom=2024-03-01&dateTo=2024-03-01", {dayStart, morning, dayEnd}},
      {"?dateFrom=2024-03-01&dateTo=2024-03-01T08:00:00", {dayStart, morning, dayEnd}},
      {"?dateFrom=2030-05-01&dateTo=2030/06/01", {beforeMidnight, atMidnight}},
      {"?dateFrom=2024-03-02&dateTo=2029-01-01", {next}},
      {"?dateFrom=2024-03-02&dateTo=2024-03-01", {}},
      {"?dateFrom=2024-03-01&dateTo=2024-03-01&requestStatus=InRepair", {morning}},
      {"?dateFrom=2024-03-01&dateTo=2024-03-01&requestStatus=%20Received%20", {dayStart, dayEnd}},
  };
  for (const Case& c : cases) EXPECT_EQ(column(report(reader, "request-register", c.query), "id"), c.want) << c.query;
  // Five rows around March 2024, three around June 2030 and the undated one make nine.
  EXPECT_EQ(report(reader, "request-register").size(), 9u);
  // The undated request was created last, so it has the highest id and comes first in descending
  // order.
  EXPECT_EQ(column(report(reader, "request-register", "?sortBy=id&sortDir=desc&pageSize=1"), "id"),
            std::vector<int64_t>{undated});

  // Months and days need two digits and must exist, and status names are matched with their case.
  const std::pair<const char*, const char*> refusals[] = {
      {"?dateFrom=2024-3-1", "invalidDate"},           {"?dateTo=2024-13-01", "invalidDate"},
      {"?dateFrom=yesterday", "invalidDate"},          {"?requestStatus=received", "invalidRequestStatus"},
      {"?requestStatus=Both", "invalidRequestStatus"},
  };
  for (const auto& [query, message] : refusals) {
    const Answer a = get(reader, "request-register", query);
    EXPECT_EQ(a.status, 400) << query;
    EXPECT_EQ(a.body, (nlohmann::json{{"status", "error"}, {"message", message}})) << query;
  }
}

// Two requests share the status Evaluated and differ in the delivered time, which separates the
// handover filter from a plain status filter.
TEST_F(WorkshopReports, HandoverAndScoreFilters) {
  const int64_t approved = requestAt("Approved", "2024-05-01 10:00:00");
  const int64_t delivered = requestAt("Evaluated", "2024-05-02 10:00:00");
  const int64_t evaluated = requestAt("Evaluated", "2024-05-03 10:00:00");
  const int64_t received = requestAt("Received", "2024-05-04 10:00:00");
  set("maintenanceRequest", "\"maintenanceRequestDeliveredAt\" = CURRENT_TIMESTAMP", delivered);
  set("maintenanceRequest", "\"maintenanceRequestEvaluationScore\" = 3", approved);
  set("maintenanceRequest", "\"maintenanceRequestEvaluationScore\" = 5", delivered);

  struct Case {
    const char* slug;
    const char* query;
    std::vector<int64_t> want;
    // The evaluations report names the request id requestId, so each case says which key to read.
    const char* key;
  };
  // Pending handover keeps the Approved and Evaluated requests without a delivered time. TRUE and
  // 1 switch it on, while yes is taken as off and returns all four rows. The backlog lists only
  // the Received request, and asking it for Approved ones gives nothing. Evaluations lists scored
  // requests, includes the maximum itself (3 keeps the score of 3) and ignores pendingHandover.
  const Case cases[] = {
      {"request-register", "?pendingHandover=TRUE", {approved, evaluated}, "id"},
      {"request-register", "?pendingHandover=1", {approved, evaluated}, "id"},
      {"request-register", "?pendingHandover=yes", {approved, delivered, evaluated, received}, "id"},
      {"dispatch-backlog", "", {received}, "id"},
      {"dispatch-backlog", "?pendingHandover=1&requestStatus=Approved", {}, "id"},
      {"evaluations", "", {approved, delivered}, "requestId"},
      {"evaluations", "?maxEvaluationScore=5", {approved, delivered}, "requestId"},
      {"evaluations", "?maxEvaluationScore=%203%20", {approved}, "requestId"},
      {"evaluations", "?pendingHandover=1", {approved, delivered}, "requestId"},
  };
  for (const Case& c : cases) EXPECT_EQ(column(report(reader, c.slug, c.query), c.key), c.want) << c.slug << c.query;
  // 0 and 6 lie just outside the accepted scores, and 2.5 shows that only whole numbers pass.
  for (const char* bad : {"0", "6", "abc", "2.5"}) {
    const Answer a = get(reader, "evaluations", std::string("?maxEvaluationScore=") + bad);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.body["message"], "invalidEvaluationScore") << bad;
  }
}

TEST_F(WorkshopReports, StatusSummaryPagesItsGroups) {
  const char* statuses[] = {"Received", "Dispatched", "InRepair", "Submitted", "Approved", "Evaluated", "Delivered"};
  // The counts fall from 9 for Received to 3 for Delivered, so the order by count has no ties
  // among the seven named statuses.
  int copies = 9;
  for (const char* s : statuses) {
    for (int i = 0; i < copies; ++i) requestAt(s, "2024-06-01 09:00:00");
    --copies;
  }
  // Both rows start as Received and then have their status replaced, one by NULL and one by two
  // spaces, so they add two groups and leave the Received count at 9.
  const int64_t unknown = requestAt("Received", "2024-06-01 09:00:00");
  const int64_t spaces = requestAt("Received", "2024-06-01 09:00:00");
  set("maintenanceRequest", "\"maintenanceRequestStatus\" = NULL", unknown);
  set("maintenanceRequest", "\"maintenanceRequestStatus\" = '  '", spaces);
  set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", requestAt("Received"));
  requestAt("Received", "2024-06-01 09:00:00", other);  // another branch

  const Answer first = get(reader, "status-summary");
  ASSERT_EQ(first.status, 200);
  // Seven named statuses plus the NULL and the blank one make nine groups. The deleted request and
  // the one in the other branch would otherwise raise Received to 11.
  EXPECT_EQ(first.body["totalCount"], 9);
  EXPECT_EQ(first.body["items"][0], (nlohmann::json{{"status", "Received"}, {"count", 9}}));
  EXPECT_EQ(first.body["items"][6], (nlohmann::json{{"status", "Delivered"}, {"count", 3}}));
  // These two groups have one request each, so their order is not fixed and the names are sorted
  // before the comparison. NULL is reported as Unknown, while the spaces stay as stored.
  nlohmann::json tail = {first.body["items"][7]["status"], first.body["items"][8]["status"]};
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (nlohmann::json{"  ", "Unknown"}));

  // Page 2 of 5 holds groups six to nine. The search is echoed but filters nothing, as the total
  // is still 9.
  const Answer page2 = get(reader, "status-summary", "?page=2&pageSize=5&search=x&sortBy=status");
  EXPECT_EQ(page2.body["items"].size(), 4u);
  EXPECT_EQ(page2.body["totalCount"], 9);
  EXPECT_EQ(page2.body["search"], "x");
  EXPECT_EQ(page2.body["sortBy"], "status");
  // Page 5 would start after group 20, past the end, and gives an empty list with no error.
  EXPECT_EQ(get(reader, "status-summary", "?page=5&pageSize=5").body["items"].size(), 0u);
  // Without a branch every branch counts.
  EXPECT_EQ(get(roaming, "status-summary").body["items"][0]["count"], 10);

  // With all=1 and no groups the reply still reports page 1 and a page size of 1, not 0.
  const Answer none = get(reader, "status-summary", "?dateFrom=2099-01-01&all=1");
  EXPECT_EQ(none.body["items"], nlohmann::json::array());
  EXPECT_EQ(none.body["page"], 1);
  EXPECT_EQ(none.body["pageSize"], 1);
  EXPECT_EQ(none.body["totalCount"], 0);
  EXPECT_EQ(get(reader, "status-summary", "?dateTo=2024/13/40").status, 400);
}

TEST_F(WorkshopReports, ExecutiveSummaryIsAlwaysEightRows) {
  for (int i = 0; i < 3; ++i) requestAt("Submitted");
  // Thirty hours since receipt is past the 24 hour dispatch target, so this request is the one
  // overdue dispatch. The age is set from the database clock, so it holds whenever the test runs.
  const int64_t late = requestAt("Received");
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestReceivedAt\" = DATEADD(-30 HOUR TO CURRENT_TIMESTAMP) "
      "WHERE \"maintenanceRequestId\" = ?",
      {late});
  exec(
      "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
      "\"maintenanceMaterialRequestStatus\") VALUES (?, 'Pending')",
      {late});
  // This damage belongs to the second branch, so the reader's count stays 0 and only the user
  // without a branch sees it.
  exec("INSERT INTO \"maintenanceDamage\" (\"maintenanceDamageBranchId\") VALUES (?)", {other});

  // Paging parameters do not cut this report: page 3 of 2 still returns the eight rows in the same
  // order.
  for (const char* query : {"", "?page=3&pageSize=2", "?all=1"}) {
    const Answer a = get(reader, "executive-summary", query);
    ASSERT_EQ(a.status, 200) << query;
    EXPECT_EQ(a.body["totalCount"], 8) << query;
    ASSERT_EQ(a.body["items"].size(), 8u) << query;
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& row : a.body["items"]) keys.push_back(row["metricKey"]);
    EXPECT_EQ(keys, (nlohmann::json{"pendingInvoiceApprovals", "pendingMaterialRequests", "technicianStockLines",
                                    "damageEntries", "slaOverdueDispatch", "slaOverdueRepair", "slaDispatchTargetHours",
                                    "slaRepairTargetHours"}))
        << query;
    std::vector<int64_t> values = column(a.body["items"], "value");
    // In key order: three Submitted requests await approval, one material request is pending,
    // there is no technician stock and no damage in this branch, one dispatch and no repair is
    // overdue, and the targets are 24 and 72 hours.
    EXPECT_EQ(values, (std::vector<int64_t>{3, 1, 0, 0, 1, 0, 24, 72})) << query;
  }
  // The page size asked for is echoed although eight rows come back.
  EXPECT_EQ(get(reader, "executive-summary", "?page=3&pageSize=2").body["pageSize"], 2);
  // The damage of the other branch counts without a session branch.
  EXPECT_EQ(get(roaming, "executive-summary").body["items"][3]["value"], 1);
}

}  // namespace
}  // namespace qorvan::testsupport
