// An order's kitchen and commercial status derived from its tasks, and the
// service-level minutes a fired task gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "core/context.hpp"
#include "restaurant/kitchen_rollup.hpp"
#include "restaurant/prep_sla.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "support/committed_tx.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Drives the order rollup and the service-level lookup against one temporary database that the
// whole suite shares. Input rows are committed first, the function under test then runs in a
// committed transaction of its own, and the results are compared with a table of cases. Nothing is
// cleaned up between cases: they stay apart because each makes its own order or item and addresses
// it by the returned id.
const core::Context ctx = core::Context::background();

class KitchenRollup : public ::testing::Test {
 protected:
  // The item tables are made as well because the service-level test stores items with their own
  // preparation minutes.
  static void SetUpTestSuite() {
    tdb = new testsupport::TempDb("kitchen_rollup.fdb");
    catalog::ensureItemSchema(ctx, tdb->db());
    restaurant::ensureRestaurantOpsSchema(ctx, tdb->db());
  }
  static void TearDownTestSuite() {
    delete tdb;
    tdb = nullptr;
  }
  static const std::shared_ptr<db::Database>& db() { return tdb->db(); }
  // Commits before it returns, so a later transaction sees the row. The result is dereferenced
  // unchecked: the statement must return a row whose first column is an integer.
  static int64_t insert(const std::string& sql, db::Params params = {}) {
    return testsupport::inCommittedTx(ctx, db(),
                                      [&](db::Tx& tx) { return tx.query_row(ctx, sql, params)->get_int64(0); });
  }
  static std::string statusOf(int64_t order) {
    auto r = db()->query_row(ctx,
                             "SELECT \"posActiveOrderCommercialStatus\" || '/' || \"posActiveOrderKitchenStatus\" "
                             "FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
                             {order});
    return r ? r->opt_string(0).value_or("<null>") : "<none>";
  }
  // An order in the commercial status with live tasks of the statuses and
  // a deleted "Sent" task, rolled up.
  static std::string rolledUp(const std::vector<std::string>& statuses, const std::string& commercial = "Fired") {
    // The kitchen status starts as 'Open', so a want ending in "/Open" shows that the rollup left
    // it alone.
    const int64_t order = insert(
        "INSERT INTO \"posActiveOrder\" (\"posActiveOrderKitchenStatus\", \"posActiveOrderCommercialStatus\") "
        "VALUES ('Open', ?) RETURNING \"posActiveOrderId\"",
        {commercial});
    for (const auto& s : statuses) {
      insert(
          "INSERT INTO \"productionTask\" (\"productionTaskActiveOrderId\", \"productionTaskStatus\", "
          "\"productionTaskBranchId\") VALUES (?, ?, 7) RETURNING \"productionTaskId\"",
          {order, s});
    }
    // If this deleted task counted, {"Served", "Served"} would still have a task to cook and could
    // not end as "Completed/Served".
    insert(
        "INSERT INTO \"productionTask\" (\"productionTaskActiveOrderId\", \"productionTaskStatus\", "
        "\"productionTaskIsDeleted\") VALUES (?, 'Sent', TRUE) RETURNING \"productionTaskId\"",
        {order});
    testsupport::inCommittedTx(ctx, db(),
                               [&](db::Tx& tx) { restaurant::rebuildActiveOrderKitchenRollup(ctx, tx, order); });
    return statusOf(order);
  }
  static inline testsupport::TempDb* tdb = nullptr;
};

// Kitchen and commercial status can come from different tasks: with Served and Sent, the served
// one moves the order to Serving while the open one keeps the kitchen at Sent. PickedUp counts as
// Ready and outranks Preparing.
TEST_F(KitchenRollup, TheFirstRuleThatHoldsDecides) {
  struct Case {
    std::vector<std::string> tasks;
    std::string commercial, want;
  } cases[] = {
      {{"Ready", "Sent"}, "Fired", "Serving/Ready"},
      {{"Preparing", "PickedUp"}, "Fired", "Serving/Ready"},
      {{"Served", "Sent"}, "Fired", "Serving/Sent"},
      {{"Rejected", "Sent"}, "Fired", "Fired/Sent"},
      {{"Sent", "Pending"}, "Fired", "Fired/Sent"},
      {{"Preparing", "Sent"}, "Fired", "Serving/Preparing"},
      {{"Rejected", "Cancelled"}, "Serving", "Completed/Served"},
      {{"Served", "Served"}, "Serving", "Completed/Served"},
      {{}, "Fired", "Fired/Open"},                // no live task: unchanged
      {{"Served"}, "Archived", "Archived/Open"},  // archived: unchanged
      {{"Served"}, "Cancelled", "Cancelled/Open"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rolledUp(c.tasks, c.commercial), c.want) << testing::PrintToString(c.tasks) << " " << c.commercial;
  }
}

TEST_F(KitchenRollup, ServiceLevelsComeFromTheItemElseTheBranch) {
  struct Setting {
    // The leading number is used, so "40 min" gives 40; text without one and negative numbers give
    // 0, meaning no default.
    const char* value;
    int64_t want;
  } settings[] = {{"abc", 0}, {"-5", 0}, {"40 min", 40}, {" 25", 25}, {"", 0}};
  for (const auto& s : settings) {
    EXPECT_EQ(restaurant::loadSlaDefaults({{"restaurant.sla.maxMinutes", s.value}}).max, s.want) << s.value;
    EXPECT_EQ(restaurant::loadSlaDefaults({{"restaurant.sla.expectedMinutes", s.value}}).expected, s.want) << s.value;
  }
  int n = 0;
  const auto item = [&](std::optional<int64_t> expected, std::optional<int64_t> max) {
    return insert(
        "INSERT INTO \"item\" (\"itemTxt\", \"itemExpectedPrepMinutes\", \"itemMaxPrepMinutes\") "
        "VALUES (?, ?, ?) RETURNING \"itemId\"",
        {"Dish " + std::to_string(++n), expected, max});
  };
  using Opt = std::optional<int64_t>;
  const restaurant::SlaDefaults branch{15, 25}, none{0, 0};
  // The maximum never ends below the expected minutes: an item with 30 and no maximum takes the
  // branch's 25, which is raised to 30. An item's 0 counts as not set, so (0, 40) gives 15 and 40.
  // With both defaults 0 the result is empty, not zero.
  struct Case {
    Opt item;
    restaurant::SlaDefaults defaults;
    Opt expected, max;
  } cases[] = {
      {item(30, std::nullopt), branch, 30, 30},
      {item(30, 20), branch, 30, 30},
      {item(std::nullopt, std::nullopt), branch, 15, 25},
      {item(0, 40), branch, 15, 40},
      {std::nullopt, branch, 15, 25},      // free text
      {int64_t{999999}, branch, 15, 25},   // no such item
      {int64_t{1} << 40, branch, 15, 25},  // no INTEGER holds it
      {item(std::nullopt, std::nullopt), none, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto sla = testsupport::inCommittedTx(ctx, db(), [&](db::Tx& tx) {
      return restaurant::resolveItemPrepSla(ctx, tx, c.item, c.defaults);
    });
    EXPECT_EQ(sla.expected, c.expected) << c.item.value_or(0);
    EXPECT_EQ(sla.max, c.max) << c.item.value_or(0);
  }
}

}  // namespace
