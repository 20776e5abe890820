// Staff assigned to checks, the users' operations notifications, and the
// notifications a kitchen task's event writes.
#include <gtest/gtest.h>

#include "dining_fixture.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Users and orders come in pairs so that a refusal can be traced to one cause: captain and runner
// share a branch and the ops.service permission, "far" holds it in another branch, and "resting"
// belongs to the branch but is inactive. The orders follow the same split, one for the captain's
// branch and one for the other.
class ServiceHttp : public testsupport::DiningHttp {
 public:
  void SetUp() override {
    // The base set-up has to come first, since inst, branch and the helpers used below are
    // inherited from it.
    DiningHttp::SetUp();
    restaurant::ensureRestaurantOpsSchema(inst.ctx(), inst.db());
    captain = user("captain", branch, {"ops.service"}, &captainID);
    runner = user("runner", branch, {"ops.service"}, &runnerID);
    user("far", otherBranch, {"ops.service"}, &farID);
    user("resting", branch, {}, &restingID);
    // The account is created like the others and then switched off, so its branch matches and the
    // inactive flag alone can cause a refusal.
    exec("UPDATE \"user\" SET \"userIsActive\" = FALSE WHERE \"userId\" = ?", {restingID});
    order = orderRow(branch, captainID);
    theirOrder = orderRow(otherBranch, farID);
  }
  int64_t orderRow(int64_t branchID, int64_t userID) {
    return id(
        "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderUserId\") VALUES (?, ?) "
        "RETURNING \"posActiveOrderId\"",
        {branchID, userID});
  }
  // Posts as the captain for the fixture's own order. A status other than 201 is recorded as a
  // failure but does not stop the caller, and an item without an id gives 0. The default role is
  // sent as an empty text, not left out of the body.
  int64_t assign(int64_t userID, const std::string& role = "") {
    auto r =
        as(captain, "POST", "/pos/service-assignments", {{"activeOrderId", order}, {"userId", userID}, {"role", role}});
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  // Keeps the ids in the order of the answer, so a comparison with a vector checks the sorting as
  // well as the selection.
  std::vector<int64_t> listed(const std::string& target, const std::string& tok) {
    auto r = as(tok, "GET", target);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<int64_t> out;
    // The parsed body needs a name of its own because the loop below walks a reference into it.
    const json j = r.json();
    for (const auto& it : j["items"]) out.push_back(it.value("id", int64_t{0}));
    return out;
  }
  // The row starts unread and not deleted. A userID of 0 stands for a notification without an
  // addressee.
  int64_t notification(int64_t userID, const std::string& kind) {
    return id(
        "INSERT INTO \"opsNotification\" (\"opsNotificationUserId\", \"opsNotificationKind\", "
        "\"opsNotificationTitle\", \"opsNotificationIsRead\", \"opsNotificationIsDeleted\") "
        "VALUES (?, ?, 't', FALSE, FALSE) RETURNING \"opsNotificationId\"",
        {userID, kind});
  }
  static std::string release(int64_t id) { return "/pos/service-assignments/" + std::to_string(id) + "/release"; }
  static std::string read(int64_t id) { return "/pos/ops-notifications/" + std::to_string(id) + "/read"; }

  std::string captain, runner;
  int64_t captainID = 0, runnerID = 0, farID = 0, restingID = 0, order = 0, theirOrder = 0;
};

TEST_F(ServiceHttp, RefusalsOfAnAssignment) {
  // The parameters are json values so that a case can pass a number or a text. Here "order" is the
  // parameter, not the fixture's member, which the lambda does not capture.
  const auto body = [](json order, json user, json role) {
    return json({{"activeOrderId", order}, {"userId", user}, {"role", role}}).dump();
  };
  // Some cases fix the order of the checks. Order -1 with role "Boss" breaks two rules and must
  // report the ids, not the role. The id 1 << 40 is 1099511627776, above the INTEGER limit of
  // 2147483647, and must be refused as a bad body instead of being looked up and answered with
  // 404.
  const std::vector<testsupport::RequestCase> cases = {
      {"broken body", "POST", "/api/v1/pos/service-assignments", "[1]", "400 invalidBody"},
      {"lower-case role", "POST", "/api/v1/pos/service-assignments", body(order, runnerID, "waiter"), "400 invalidRole"},
      {"no user", "POST", "/api/v1/pos/service-assignments", body(order, 0, "Waiter"), "400 invalidAssignment"},
      {"no order before the role", "POST", "/api/v1/pos/service-assignments", body(-1, runnerID, "Boss"),
       "400 invalidAssignment"},
      {"another branch's order", "POST", "/api/v1/pos/service-assignments", body(theirOrder, runnerID, ""),
       "404 activeOrderNotFound"},
      {"an order id beyond INTEGER", "POST", "/api/v1/pos/service-assignments", body(int64_t{1} << 40, runnerID, ""),
       "400 invalidBody"},
      {"a user of another branch", "POST", "/api/v1/pos/service-assignments", body(order, farID, ""),
       "400 invalidAssignmentUser"},
      {"an inactive user", "POST", "/api/v1/pos/service-assignments", body(order, restingID, "Runner"),
       "400 invalidAssignmentUser"},
      {"release bad id", "POST", "/api/v1/pos/service-assignments/x/release", "", "400 invalid id"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(testsupport::serve(*router, c.method, c.target, captain, c.body)), c.want) << c.name;
  }
  // Counted once after the whole table: a refusal that came after its insert would leave a row
  // here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"serviceAssignment\""), 0);
  // Without the service token the rows are closed.
  EXPECT_EQ(as(waiter, "GET", "/pos/service-assignments").status, 403);
}

TEST_F(ServiceHttp, AssignmentsRunUntilReleasedOnce) {
  // The role is left out to get the default, "Waiter". The creation's answer carries an empty
  // assignedAt, while the list read further down must show a time.
  auto first = as(captain, "POST", "/pos/service-assignments", {{"activeOrderId", order}, {"userId", runnerID}});
  ASSERT_EQ(first.status, 201) << first.res.body;
  const json item = first.json()["item"];
  EXPECT_EQ(item["role"], "Waiter");
  EXPECT_EQ(item["status"], "Active");
  EXPECT_EQ(item["assignedAt"], "");
  const int64_t a = item["id"];
  // The spaces around the role must not cause a refusal, although the role is matched by case.
  const int64_t b = assign(captainID, " Waiter ");
  // The runner now has two assignments on the same order, which is accepted and gives the user
  // filter below two rows to find.
  const int64_t c = assign(runnerID, "Runner");

  const json all = as(captain, "GET", "/pos/service-assignments").json();
  ASSERT_EQ(all["items"].size(), 3u);
  for (const auto& it : all["items"]) {
    EXPECT_EQ(it["status"], "Active");
    EXPECT_FALSE(it.value("assignedAt", "").empty());
  }
  EXPECT_EQ(as(captain, "POST", release(c)).status, 200);
  // A released assignment can't be released again; the second call is answered like an unknown id.
  EXPECT_EQ(refusal(as(captain, "POST", release(c))), "404 notFound");

  using V = std::vector<int64_t>;
  EXPECT_EQ(listed("/pos/service-assignments", captain), (V{c, b, a}));
  // The flag is recognised as "true" here and as "1" further down. Another text such as "yes" does
  // not filter, so the released c stays in the list.
  EXPECT_EQ(listed("/pos/service-assignments?activeOnly=true", captain), (V{b, a}));
  EXPECT_EQ(listed("/pos/service-assignments?activeOnly=yes", captain), (V{c, b, a}));
  EXPECT_EQ(listed("/pos/service-assignments?userId=" + std::to_string(runnerID), captain), (V{c, a}));
  EXPECT_EQ(listed("/pos/service-assignments?activeOrderId=" + std::to_string(order), captain), (V{c, b, a}));
  EXPECT_EQ(listed("/pos/service-assignments?activeOrderId=" + std::to_string(theirOrder), captain), V{});
  // A filter that is no usable id, such as 1.5 or a number beyond 2147483647, selects nothing.
  // Ignoring it instead would return the whole list.
  EXPECT_EQ(listed("/pos/service-assignments?userId=1.5", captain), V{});
  EXPECT_EQ(listed("/pos/service-assignments?activeOrderId=99999999999", captain), V{});
  EXPECT_EQ(listed("/pos/service-assignments", user("north-captain", otherBranch, {"ops.service"})), V{});
  EXPECT_EQ(as(captain, "GET", "/pos/service-assignments?activeOnly=1").json()["items"][0]["releasedAt"], "");
  auto released = as(captain, "GET", "/pos/service-assignments?userId=" + std::to_string(runnerID));
  // With the newest first, the runner's list is c, a, so the first item is the released one.
  EXPECT_FALSE(released.json()["items"][0].value("releasedAt", "").empty());
  EXPECT_EQ(released.json()["items"][0]["status"], "Released");
}

TEST_F(ServiceHttp, NotificationsAreEachUsersAndSharedOnesReadForAll) {
  // Addressee 0 together with this kind makes the row visible to both users. Newer rows come
  // first, so it is listed after each user's own.
  const int64_t shared = notification(0, "installment.due");
  const int64_t hidden = notification(0, "production.fired");  // no addressee, not a shared kind
  const int64_t mine = notification(captainID, "Ready");
  const int64_t his = notification(runnerID, "Ready");
  using V = std::vector<int64_t>;
  EXPECT_EQ(listed("/pos/ops-notifications", captain), (V{mine, shared}));
  EXPECT_EQ(listed("/pos/ops-notifications", runner), (V{his, shared}));
  // Somebody else's notification gets the same answer as one that does not exist.
  EXPECT_EQ(refusal(as(runner, "POST", read(mine))), "404 notFound");
  EXPECT_EQ(refusal(as(runner, "POST", read(hidden))), "404 notFound");
  EXPECT_EQ(refusal(as(runner, "POST", "/pos/ops-notifications/0/read")), "400 invalid id");
  // Without a user, the addressee 0 of other kinds is nobody's either.
  {
    db::Tx tx = inst.db()->begin(inst.ctx());
    EXPECT_TRUE(restaurant::listOpsNotifications(inst.ctx(), tx, 0, false).empty());
    EXPECT_THROW(restaurant::markOpsNotificationRead(inst.ctx(), tx, 0, hidden), core::Error);
    restaurant::markAllOpsNotificationsRead(inst.ctx(), tx, 0);
    // Committing makes any row marked by these calls visible to the count that follows, which must
    // still be 0.
    tx.commit();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationIsRead\" = TRUE"), 0);

  // The read flag sits on the shared row itself, so the runner's reading also removes it from the
  // captain's unread list.
  ASSERT_EQ(as(runner, "POST", read(shared)).status, 200);
  EXPECT_EQ(as(runner, "POST", read(shared)).status, 200);  // read again still counts
  EXPECT_EQ(listed("/pos/ops-notifications?unreadOnly=1", captain), (V{mine}));
  EXPECT_EQ(listed("/pos/ops-notifications?unreadOnly=true", runner), (V{his}));
  EXPECT_EQ(listed("/pos/ops-notifications?unreadOnly=no", runner), (V{his, shared}));
  // The captain's list is mine, shared, so index 1 is the shared row.
  auto item = as(captain, "GET", "/pos/ops-notifications").json()["items"][1];
  EXPECT_EQ(item["userId"], 0);
  EXPECT_EQ(item["isRead"], true);
  EXPECT_TRUE(item["taskId"].is_null());

  ASSERT_EQ(as(captain, "POST", "/pos/ops-notifications/read-all").status, 200);
  EXPECT_EQ(listed("/pos/ops-notifications?unreadOnly=1", captain), V{});
  // The captain's read-all must leave the runner's own notification unread.
  EXPECT_EQ(listed("/pos/ops-notifications?unreadOnly=1", runner), (V{his}));
  EXPECT_EQ(as(captain, "POST", "/pos/ops-notifications/read-all").status, 200);
}

TEST_F(ServiceHttp, ATaskEventTellsTheOrdersStaffButNotTheActingUser) {
  int64_t helperID = 0;
  user("helper", branch, {}, &helperID);
  assign(runnerID, "Runner");
  assign(captainID, "Captain");  // the order's user is assigned too: told once
  // The helper is assigned and released at once, so a row for the helper would mean that ended
  // assignments are still told.
  ASSERT_EQ(as(captain, "POST", release(assign(helperID))).status, 200);
  // Matches the full content of a row, not just its addressee. With an empty text passed to the
  // event, the body falls back to the task's id, "task:41".
  auto rows = [&](int64_t userID) {
    return count(
        "SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationUserId\" = ? AND "
        "\"opsNotificationKind\" = 'Ready' AND \"opsNotificationTitle\" = 'production.ready' AND "
        "\"opsNotificationBody\" = 'task:41' AND \"opsNotificationTaskId\" = 41 AND "
        "\"opsNotificationActiveOrderId\" = ? AND \"opsNotificationIsRead\" = FALSE",
        {userID, order});
  };
  // The runner acts: only the order's user (the captain) hears of it, once.
  restaurant::notifyTaskEvent(inst.ctx(), inst.db(), order, 41, "Ready", runnerID, "");
  EXPECT_EQ(rows(captainID), 1);
  EXPECT_EQ(rows(runnerID), 0);
  // Somebody else acts: both.
  restaurant::notifyTaskEvent(inst.ctx(), inst.db(), order, 41, "Ready", 0, "");
  // The captain's second row adds to the one from the first event, 1 + 1 = 2, while the runner
  // gets a first.
  EXPECT_EQ(rows(captainID), 2);
  EXPECT_EQ(rows(runnerID), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationUserId\" = ?", {helperID}), 0);
  restaurant::notifyTaskEvent(inst.ctx(), inst.db(), order, 42, "Rejected", 0, "burnt");
  // A given text replaces the "task:" body. Nobody acts here, so captain and runner each get a
  // row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationTitle\" = 'production.rejected' "
                  "AND \"opsNotificationBody\" = 'burnt'"),
            2);
  // An event without an order, whether nullopt or 0, has no staff to tell and must write nothing.
  const int64_t before = count("SELECT COUNT(*) FROM \"opsNotification\"");
  restaurant::notifyTaskEvent(inst.ctx(), inst.db(), std::nullopt, 43, "Ready", 0, "");
  restaurant::notifyTaskEvent(inst.ctx(), inst.db(), 0, 43, "Ready", 0, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\""), before);
}

}  // namespace
