// Service levels: the minutes a fired task gets, the overdue sweep with its
// notifications, and the summary of a branch's kitchen.
#include <gtest/gtest.h>

#include <thread>

#include "kitchen_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

class KitchenSla : public testsupport::KitchenHttp {
 public:
  int64_t sweep() {
    auto r = as(cook, "POST", "/pos/production/sla-sweep");
    EXPECT_EQ(r.status, 200) << r.res.body;
    // A reply without the count gives -1, so a missing field cannot pass for a sweep that found
    // nothing.
    return r.json().value("breached", int64_t{-1});
  }
  json summary(const std::string& query = "") {
    auto r = as(cook, "GET", "/pos/production/sla-summary" + query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.res.body;
    return r.json()["summary"];
  }
  bool flagged(int64_t task) {
    // IS TRUE leaves out NULL as well as FALSE. An id that does not exist also gives false.
    return count(
               "SELECT COUNT(*) FROM \"productionTask\" WHERE \"productionTaskId\" = ? "
               "AND \"productionTaskIsOverMax\" IS TRUE",
               {task}) == 1;
  }
};

TEST_F(KitchenSla, AFireStoresTheItemsMinutesElseTheBranchs) {
  // Roast has no maximum of its own and Pie has one below its expected time. Both end with 30: the
  // branch's 25 and Pie's 20 are raised to the expected minutes.
  const int64_t slow = item("Roast", soupDept, 30, std::nullopt), odd = item("Pie", soupDept, 30, 20);
  // The defaults 15 and 25 apply only while a setting is absent. A stored "40 min" is read by its
  // leading number as 40, while "abc", "-5" and "0" switch the limit off and give null instead of
  // the default.
  struct Case {
    std::vector<std::pair<const char*, const char*>> settings;
    int64_t item;
    json expected, max;
  } cases[] = {
      {{}, slow, 30, 30},
      {{}, odd, 30, 30},
      {{}, soup, 15, 25},
      {{{"restaurant.sla.maxMinutes", "40 min"}}, soup, 15, 40},
      {{{"restaurant.sla.maxMinutes", "abc"}}, soup, 15, nullptr},
      {{{"restaurant.sla.expectedMinutes", "-5"}}, soup, nullptr, 25},
      {{{"restaurant.sla.expectedMinutes", "0"}, {"restaurant.sla.maxMinutes", "0"}}, soup, nullptr, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Settings of the case before would otherwise carry over into this one.
    exec("DELETE FROM \"posBranchSetting\"");
    for (const auto& [k, v] : c.settings) setting(branch, k, v);
    // The counter gives each fire a command key of its own and names the case when a check fails.
    const json task = fired(dineIn("sla-" + std::to_string(++n), {line(c.item, "Dish")}))["tickets"][0]["tasks"][0];
    EXPECT_EQ(task["expectedPrepMinutes"], c.expected) << n;
    EXPECT_EQ(task["maxPrepMinutes"], c.max) << n;
    const int64_t id = task["id"].get<int64_t>();
    // The reply could show minutes that were not stored, so the column is read too. NULL becomes a
    // word so that both sides compare as text.
    EXPECT_EQ(text("SELECT COALESCE(CAST(\"productionTaskMaxPrepMinutes\" AS VARCHAR(9)), 'NULL') "
                   "FROM \"productionTask\" WHERE \"productionTaskId\" = ?",
                   {id}),
              c.max.is_null() ? "NULL" : std::to_string(c.max.get<int64_t>()));
  }
  // A task without a maximum is never swept, however old.
  exec("UPDATE \"productionTask\" SET \"productionTaskSentAt\" = DATEADD(DAY, -3, CURRENT_TIMESTAMP)");
  // The returned count is left unchecked, because the tasks that do have a maximum are now three
  // days old and may be flagged.
  sweep();
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"productionTask\" WHERE \"productionTaskIsOverMax\" IS TRUE "
                  "AND \"productionTaskMaxPrepMinutes\" IS NULL"),
            0);
}

TEST_F(KitchenSla, TheSweepFlagsAndTellsEachOverdueTaskOnce) {
  const int64_t order = orderRow();
  struct Case {
    const char* status;
    int minutesAgo;
    bool flagged;
  } cases[] = {{"Sent", 25, true},     {"Sent", 24, false},  {"Preparing", 40, true},
               {"Pending", 40, false}, {"Ready", 40, false}, {"Served", 40, false}};
  std::vector<int64_t> tasks;
  for (const auto& c : cases) tasks.push_back(taskRow(order, c.status, 25, c.minutesAgo));
  const int64_t orphan = taskRow(std::nullopt, "Sent", 25, 30);
  // The task still points at this branch's kitchen center by default, so the center cannot be what
  // keeps it out of the sweep.
  const int64_t theirs = taskRow(orderRow(otherBranch), "Sent", 25, 30, otherBranch);
  // Three are due: Sent at 25 minutes, Preparing at 40 and the orphan. The limit is inclusive, so
  // 25 of 25 counts and 24 does not. Pending, Ready and Served are passed over even at 40.
  EXPECT_EQ(sweep(), 3);
  // The flag set by the first sweep keeps the same tasks from being counted and told again.
  EXPECT_EQ(sweep(), 0);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(flagged(tasks[i]), cases[i].flagged) << cases[i].status << " " << cases[i].minutesAgo;
  }
  EXPECT_TRUE(flagged(orphan));
  EXPECT_FALSE(flagged(theirs));
  // One to the order's user per task, none for the task without an order.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationKind\" = 'Overdue' "
                  "AND \"opsNotificationTitle\" = 'production.overdue' AND \"opsNotificationUserId\" = ?",
                  {serverID}),
            2);
  // Only the task at exactly 25 minutes has this text; the notice of the one at 40 differs, hence
  // one row and not two.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationBody\" = ?",
                  {std::string("Soup \xE2\x80\x94 25/25")}),
            1);

  // A flagged task made ready still counts as overdue until it is served.
  ASSERT_EQ(status(tasks[0], {{"status", "Ready"}}).status, 200);
  EXPECT_EQ(summary()["overdueTasks"], 3);  // two of the order and the orphan
  exec("UPDATE \"productionTask\" SET \"productionTaskStatus\" = 'Served' WHERE \"productionTaskId\" = ?", {tasks[0]});
  EXPECT_EQ(summary()["overdueTasks"], 2);
}

TEST_F(KitchenSla, TheSummaryCountsTheBranchsKitchen) {
  const json dine = fired(dineIn("sum-1", {line(soup, "Soup"), line(cola, "Cola")}));
  fired({{"commandKey", "sum-2"}, {"fulfillment", "Pickup"}, {"lines", {line(soup, "Soup")}}});
  // The soup's ticket comes first and the cola's second, one ticket for each center.
  const int64_t ready = dine["tickets"][0]["tasks"][0]["id"].get<int64_t>();
  exec(
      "UPDATE \"productionTask\" SET \"productionTaskStatus\" = 'Ready', \"productionTaskReadyAt\" = CURRENT_TIMESTAMP, "
      "\"productionTaskActualPrepMinutes\" = 10 WHERE \"productionTaskId\" = ?",
      {ready});
  // Three tasks were fired and one is ready, which leaves two open: a ready task is not counted as
  // open. The average covers only the task with actual minutes.
  EXPECT_EQ(
      summary(),
      (json{{"openTasks", 2}, {"readyTasks", 1}, {"overdueTasks", 0}, {"readyToday", 1}, {"avgPrepMinutes", 10.0}}));
  const int64_t other = dine["tickets"][1]["tasks"][0]["id"].get<int64_t>();
  exec(
      "UPDATE \"productionTask\" SET \"productionTaskStatus\" = 'Served', \"productionTaskActualPrepMinutes\" = 11 "
      "WHERE \"productionTaskId\" = ?",
      {other});
  // (10 + 11) / 2. The served task counts although the update gives it no ready time.
  EXPECT_EQ(summary()["avgPrepMinutes"], 10.5);
  // A center id that is not a number filters nothing here, so the pickup soup, the one open task
  // left, is still counted. The bar's real id gives 0 because its cola is served.
  EXPECT_EQ(summary("?centerId=x")["openTasks"], 1);
  EXPECT_EQ(summary("?centerId=" + std::to_string(bar))["openTasks"], 0);
  // The fulfillment is matched without regard to case, but an unknown word is refused, not ignored
  // as the center id is.
  EXPECT_EQ(summary("?fulfillment=dinein")["openTasks"], 0);
  EXPECT_EQ(summary("?fulfillment=pickup")["openTasks"], 1);
  auto r = as(cook, "GET", "/pos/production/sla-summary?fulfillment=TakeAway");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json().value("message", ""), "invalidFulfillment");
  // Written yesterday: not today's average.
  exec("UPDATE \"productionTask\" SET \"productionTaskDateTime\" = DATEADD(DAY, -1, CURRENT_TIMESTAMP)");
  EXPECT_EQ(summary()["avgPrepMinutes"], 0.0);
  // The soup's ready time was not moved, so this zero shows that the count goes by the row's date.
  EXPECT_EQ(summary()["readyToday"], 0);
}

TEST_F(KitchenSla, ManyFeedsAtOnceTellEachOverdueTaskOnce) {
  const int64_t order = orderRow();
  // With the cook assigned, two users must hear of each task, which makes the expected count 2
  // below.
  ASSERT_EQ(as(server, "POST", "/pos/service-assignments", {{"activeOrderId", order}, {"userId", cookID}}).status, 201);
  for (int round = 0; round < 20; ++round) {
    exec("DELETE FROM \"opsNotification\"");
    std::vector<int64_t> tasks;
    // Six minutes against a maximum of five: overdue from the start.
    for (int i = 0; i < 10; ++i) tasks.push_back(taskRow(order, "Sent", 5, 6));
    std::vector<std::thread> feeds;
    std::vector<int> statuses(50);
    for (int i = 0; i < 50; ++i) {
      // Reading the list raises the notices by itself; no sweep is called. The index is captured
      // by value because the loop changes it, and each thread writes only its own slot of the
      // presized vector, so no lock is needed.
      feeds.emplace_back([&, i] { statuses[i] = as(cook, "GET", "/pos/production/tasks?openOnly=1").status; });
    }
    // All threads must end before statuses is read and the notices are counted.
    for (auto& t : feeds) t.join();
    for (int s : statuses) EXPECT_EQ(s, 200);
    // The order's user and the assigned cook, once per task.
    for (int64_t task : tasks) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationTaskId\" = ?", {task}), 2)
          << round;
    }
    // Served tasks leave the open list, so the feeds of the next round meet only their own ten.
    exec("UPDATE \"productionTask\" SET \"productionTaskStatus\" = 'Served'");
  }
}

}  // namespace
