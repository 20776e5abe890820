// The kitchen display: one task's moves with their checks, the order's
// status that follows them, the service hand-off, the feeds, and changes
// of one order or one task racing each other.
#include <gtest/gtest.h>

#include <thread>

#include "db/schema.hpp"
#include "kitchen_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

class KitchenDisplay : public testsupport::KitchenHttp {
 public:
  // Reads the row itself, so a reply that claims a move the database did not keep is caught.
  std::string taskStatus(int64_t task) {
    return text("SELECT \"productionTaskStatus\" FROM \"productionTask\" WHERE \"productionTaskId\" = ?", {task});
  }
  // Keeps the ids in the order of the reply, so a comparison with an expected vector checks the
  // feed's order as well as its contents.
  std::vector<int64_t> listed(const std::string& target) {
    auto r = as(cook, "GET", target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.res.body;
    std::vector<int64_t> ids;
    // The parsed reply gets a name so that it outlives the loop, which holds a reference into it.
    const json j = r.json();
    for (const auto& it : j["items"]) ids.push_back(it["id"].get<int64_t>());
    return ids;
  }
};

// Each case names a starting status, the request body and the outcome. A refusal must leave the
// row at its starting status, so both the reply and the stored value are checked. Status names are
// case-sensitive: "ready" is refused as invalidStatus when asked for, and counts as stale when
// given as the expected status. A reject reason of blanks counts as none.
TEST_F(KitchenDisplay, ATaskMovesByTheTableAndItsOrderFollows) {
  struct Case {
    const char* from;
    json body;
    int status;
    const char* message;  // the new status on success
  } cases[] = {
      {"Sent", {{"status", "Preparing"}}, 200, "Preparing"},
      {"Sent", {{"status", "Ready"}, {"expectedStatus", "Sent"}}, 200, "Ready"},
      {"Ready", {{"status", "Cancelled"}}, 200, "Cancelled"},
      {"Served", {{"status", "Served"}}, 200, "Served"},  // the same status again, final too
      {"Sent", {{"status", "Served"}}, 409, "invalidTransition"},
      {"Pending", {{"status", "Preparing"}}, 409, "invalidTransition"},
      {"Cancelled", {{"status", "Sent"}}, 409, "invalidTransition"},
      {"Sent", {{"status", "ready"}}, 400, "invalidStatus"},
      {"Ready", {{"status", "PickedUp"}, {"expectedStatus", "ready"}}, 409, "staleTaskStatus"},
      {"Sent", {{"status", "Rejected"}, {"rejectReason", "  "}}, 400, "rejectReasonRequired"},
      {"Sent", {{"status", 5}}, 400, "invalidBody"},
  };
  // Every case gets a fresh order, so no status carries over from the case before. The second task
  // stays Sent, so the order still has open work whatever happens to the first.
  for (const auto& c : cases) {
    const int64_t order = orderRow();
    const int64_t task = taskRow(order, c.from);
    taskRow(order, "Sent");
    auto r = status(task, c.body);
    EXPECT_EQ(r.status, c.status) << c.from << " " << c.body << ": " << r.res.body;
    if (c.status == 200) {
      EXPECT_EQ(r.json()["statusValue"], c.message);
      EXPECT_EQ(taskStatus(task), c.message);
    } else {
      EXPECT_EQ(r.json().value("message", ""), c.message) << c.from << " " << c.body;
      EXPECT_EQ(taskStatus(task), c.from);
    }
  }
  // The order's pair after a change.
  const int64_t order = orderRow();
  // The order's pair follows the tasks that are still open. With a Preparing and b Sent it is
  // Serving/Preparing; rejecting b leaves a to decide, so it stays. Cancelling a leaves nothing
  // open, and the order becomes Completed/Served although neither task was served.
  const int64_t a = taskRow(order, "Sent"), b = taskRow(order, "Sent");
  ASSERT_EQ(status(a, {{"status", "Preparing"}}).status, 200);
  EXPECT_EQ(orderStatus(order), "Serving/Preparing");
  ASSERT_EQ(status(b, {{"status", "Rejected"}, {"rejectReason", "No stock"}}).status, 200);
  EXPECT_EQ(orderStatus(order), "Serving/Preparing");
  ASSERT_EQ(status(a, {{"status", "Cancelled"}}).status, 200);
  EXPECT_EQ(orderStatus(order), "Completed/Served");
  // An archived order is left out of this: its task still moves to Ready, but its own pair stays
  // as it was.
  const int64_t archived = orderRow(std::nullopt, "Archived");
  const int64_t old = taskRow(archived, "Sent");
  EXPECT_EQ(status(old, {{"status", "Ready"}}).status, 200);
  EXPECT_EQ(orderStatus(archived), "Archived/Sent");
}

TEST_F(KitchenDisplay, RepeatsKeepFirstTimesAndTellAgainButNeverTheActor) {
  const int64_t order = orderRow();
  // The 7 given here comes back below as the actual preparation minutes once the task is Ready.
  const int64_t task = taskRow(order, "Sent", std::nullopt, 7);
  // The reason field is sent with a status other than Rejected on purpose: it is stored on the
  // task all the same and becomes the text of the notification.
  ASSERT_EQ(status(task, {{"status", "Ready"}, {"rejectReason", "Table 4 first"}}).status, 200);
  const std::string readyAt = text(
      "SELECT CAST(\"productionTaskReadyAt\" AS VARCHAR(30)) FROM \"productionTask\" "
      "WHERE \"productionTaskId\" = ?",
      {task});
  EXPECT_EQ(count("SELECT \"productionTaskActualPrepMinutes\" FROM \"productionTask\" WHERE \"productionTaskId\" = ?",
                  {task}),
            7);
  EXPECT_EQ(text("SELECT \"productionTaskRejectReason\" FROM \"productionTask\" WHERE \"productionTaskId\" = ?", {task}),
            "Table 4 first");
  // The pause makes a rewritten timestamp differ from the first one. Without it both writes could
  // fall on the same clock reading, and an overwrite would pass unseen.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(status(task, {{"status", "Ready"}}).status, 200);
  EXPECT_EQ(text("SELECT CAST(\"productionTaskReadyAt\" AS VARCHAR(30)) FROM \"productionTask\" "
                 "WHERE \"productionTaskId\" = ?",
                 {task}),
            readyAt);
  // The order's user is told twice, the first time with the reason; the
  // acting cook, though assigned, never.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationUserId\" = ? "
                  "AND \"opsNotificationTitle\" = 'production.ready'",
                  {serverID}),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationBody\" = 'Table 4 first'"), 1);
  // The assignment makes the cook someone the order's news would go to, so the next change tests
  // that the actor is left out. The count below filters by user alone, so a notification of any
  // other kind to the cook would fail it too.
  ASSERT_EQ(as(server, "POST", "/pos/service-assignments", {{"activeOrderId", order}, {"userId", cookID}}).status, 201);
  ASSERT_EQ(status(task, {{"status", "Ready"}}).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationUserId\" = ?", {cookID}), 0);
}

TEST_F(KitchenDisplay, CentersAndBranchesBoundTheChange) {
  // The three flags let the center print, make it active and allow it to reject. With the last one
  // false, a rejection with a proper reason still gets 403.
  const int64_t strict = center("Pastry", branch, printer, true, true, false);
  const int64_t order = orderRow();
  const int64_t pastry = taskRow(order, "Sent", std::nullopt, 0, std::nullopt, strict);
  auto r = status(pastry, {{"status", "Rejected"}, {"rejectReason", "Burnt"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json().value("message", ""), "rejectNotAllowed");
  const int64_t theirs = taskRow(orderRow(otherBranch), "Sent", std::nullopt, 0, otherBranch);
  // All three requests run while the list is built, before the first check. A row of another
  // branch gets the same 404 as an id that does not exist, so the reply does not tell the two
  // apart.
  for (const auto& [reply, what] : {std::pair{status(theirs, {{"status", "Preparing"}}), "their task"},
                                    {status(999999, {{"status", "Preparing"}}), "no task"},
                                    {handoff(orderRow(otherBranch)), "their order"}}) {
    EXPECT_EQ(reply.status, 404) << what << ": " << reply.res.body;
    EXPECT_EQ(reply.json().value("message", ""), "notFound") << what;
  }
  // An id of 0 is a bad request, unlike 999999 above, which is well formed and simply not found.
  EXPECT_EQ(status(0, {{"status", "Preparing"}}).status, 400);
}

TEST_F(KitchenDisplay, TheHandOffMovesOneServiceStepAtATime) {
  const int64_t order = orderRow();
  // Tasks at two different steps plus a rejected one. The first call takes the Ready pair to
  // PickedUp and counts 2, leaving c alone although it is further on. The second finds three
  // PickedUp tasks and serves them all. The rejected task is in neither count.
  const int64_t a = taskRow(order, "Ready"), b = taskRow(order, "Ready"), c = taskRow(order, "PickedUp");
  taskRow(order, "Rejected");
  auto r = handoff(order, server);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json(), (json{{"status", "ok"},
                            {"activeOrderId", order},
                            {"fromStatus", "Ready"},
                            {"toStatus", "PickedUp"},
                            {"updated", 2}}));
  // The order still reads Ready here although its open tasks are all PickedUp.
  EXPECT_EQ(orderStatus(order), "Serving/Ready");
  r = handoff(order, server);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["updated"], 3);
  EXPECT_EQ(r.json()["toStatus"], "Served");
  for (int64_t t : {a, b, c}) EXPECT_EQ(taskStatus(t), "Served");
  EXPECT_EQ(orderStatus(order), "Completed/Served");
  // With only Served and Rejected tasks left there is no step to make, so a repeated hand-off is
  // refused instead of answering with zero updates.
  r = handoff(order, server);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json().value("message", ""), "noServiceTasks");
}

TEST_F(KitchenDisplay, TheFeedsFilterAndRollUpTheirTickets) {
  const json fired1 = fired(dineIn("feed-1", {line(soup, "Soup"), line(soup, "Stew"), line(cola, "Cola")}));
  // The kitchen's ticket first (soup and stew), then the bar's.
  const int64_t soupTask = fired1["tickets"][0]["tasks"][0]["id"].get<int64_t>();
  const int64_t stewTask = fired1["tickets"][0]["tasks"][1]["id"].get<int64_t>();
  const int64_t colaTask = fired1["tickets"][1]["tasks"][0]["id"].get<int64_t>();
  // Statuses are written directly to reach a mix quickly: soup Ready and stew Served share the
  // kitchen's ticket, while cola, Served, is alone on the bar's.
  exec("UPDATE \"productionTask\" SET \"productionTaskStatus\" = 'Ready' WHERE \"productionTaskId\" = ?", {soupTask});
  exec("UPDATE \"productionTask\" SET \"productionTaskStatus\" = 'Served' WHERE \"productionTaskId\" IN (?, ?)",
       {stewTask, colaTask});
  // The overdue flag sits on a task already Served, so a feed that looked at the status as well
  // would lose it.
  exec("UPDATE \"productionTask\" SET \"productionTaskIsOverMax\" = TRUE WHERE \"productionTaskId\" = ?", {stewTask});
  // A ticket without tasks must still be listed, with an empty rollup and an empty task array.
  const int64_t empty =
      id("INSERT INTO \"productionTicket\" (\"productionTicketBranchId\", \"productionTicketCenterId\") "
         "VALUES (?, ?) RETURNING \"productionTicketId\"",
         {branch, kitchen});
  // This ticket belongs to the other branch. It is the fourth in the table, and the size check of
  // 3 proves it is left out.
  id("INSERT INTO \"productionTicket\" (\"productionTicketBranchId\") VALUES (?) RETURNING \"productionTicketId\"",
     {otherBranch});
  auto r = as(cook, "GET", "/pos/production/tickets");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json items = r.json()["items"];
  ASSERT_EQ(items.size(), 3u);
  // The newest ticket comes first: the empty one inserted last, then the bar's, whose single
  // status gives Served, then the kitchen's, where Ready and Served together give Mixed.
  EXPECT_EQ(items[0]["id"], empty);
  EXPECT_EQ(items[0]["rollupStatus"], "");
  EXPECT_EQ(items[0]["tasks"], json::array());
  EXPECT_EQ(items[1]["rollupStatus"], "Served");
  EXPECT_EQ(items[2]["rollupStatus"], "Mixed");

  using V = std::vector<int64_t>;
  // The flags accept "true" and "1", while "yes" and "TRUE" are ignored and the whole list comes
  // back. Fulfillment, in contrast, ignores case. The order id 4294967296 is 2^32, beyond a 32-bit
  // column: it must match nothing, neither failing nor wrapping to a smaller number.
  struct Case {
    std::string query;
    V want;
  } cases[] = {
      {"", V{soupTask, stewTask, colaTask}},
      {"?openOnly=true", V{soupTask}},
      {"?openOnly=yes", V{soupTask, stewTask, colaTask}},
      {"?overdueOnly=1", V{stewTask}},
      {"?overdueOnly=TRUE", V{soupTask, stewTask, colaTask}},
      {"?centerId=" + std::to_string(bar), V{colaTask}},
      {"?fulfillment=dinein", V{soupTask, stewTask, colaTask}},
      {"?fulfillment=Pickup", V{}},
      {"?status=Served", V{stewTask, colaTask}},
      {"?activeOrderId=4294967296", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed("/pos/production/tasks" + c.query), c.want) << c.query;
  EXPECT_EQ(listed("/pos/production/tickets?centerId=" + std::to_string(bar)),
            V{fired1["tickets"][1]["id"].get<int64_t>()});
  // Zero, a negative number and text are refused as filters, while a large positive id above
  // merely matches nothing.
  for (const char* bad : {"/pos/production/tasks?centerId=0", "/pos/production/tasks?batchId=x",
                          "/pos/production/tickets?activeOrderId=-1"}) {
    r = as(cook, "GET", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.json().value("message", ""), "invalidFilter") << bad;
  }
  r = as(cook, "GET", "/pos/production/tickets?fulfillment=TakeAway");
  EXPECT_EQ(r.json().value("message", ""), "invalidFulfillment");
}

// Twenty rounds, because nothing forces the two threads to overlap in a given one.
TEST_F(KitchenDisplay, ChangesOfOneOrderOrOneTaskAtOnce) {
  for (int round = 0; round < 20; ++round) {
    // Two cooks serve the order's last two open tasks.
    const int64_t order = orderRow();
    // With one task already Served, the order is finished as soon as a and b are. If each change
    // judged the order while seeing the other task still PickedUp, both would answer 200 and the
    // order would stay open, which is what the status check after the joins looks for.
    taskRow(order, "Served");
    const int64_t a = taskRow(order, "PickedUp"), b = taskRow(order, "PickedUp");
    // Each thread writes its own reply and the test reads them after both joins, so they need no
    // lock.
    Reply ra, rb;
    std::thread ta([&] { ra = status(a, {{"status", "Served"}, {"expectedStatus", "PickedUp"}}); });
    std::thread tb([&] { rb = status(b, {{"status", "Served"}, {"expectedStatus", "PickedUp"}}, server); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.status, 200) << ra.res.body;
    EXPECT_EQ(rb.status, 200) << rb.res.body;
    EXPECT_EQ(orderStatus(order), "Completed/Served") << round;

    // Two changes of one task.
    const int64_t task = taskRow(orderRow(), "Sent");
    // Both requests expect Sent. Whichever comes second finds the status already changed and gets
    // 409, so exactly one may succeed, no matter which.
    std::thread tc([&] { ra = status(task, {{"status", "Preparing"}, {"expectedStatus", "Sent"}}); });
    std::thread td([&] { rb = status(task, {{"status", "Ready"}, {"expectedStatus", "Sent"}}, server); });
    tc.join();
    td.join();
    // Each comparison adds as 0 or 1, so the sum is the number of accepted changes.
    const int ok = (ra.status == 200) + (rb.status == 200);
    EXPECT_EQ(ok, 1) << ra.res.body << " | " << rb.res.body;
    for (const Reply* r : {&ra, &rb}) {
      if (r->status != 200) {
        EXPECT_EQ(r->status, 409);
        EXPECT_EQ(r->json().value("message", ""), "staleTaskStatus");
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(KitchenDisplay, SteadyRequestsRunNoSchemaWork) {
  // One round covers a fire, a status change, a hand-off, three feeds and the sweep. The number
  // goes into the command key, since a repeated key would be answered with the earlier batch
  // instead of firing again.
  const auto round = [&](int n) {
    const json b = fired(dineIn("steady-" + std::to_string(n), {line(soup, "Soup")}));
    const int64_t task = b["tickets"][0]["tasks"][0]["id"].get<int64_t>();
    EXPECT_EQ(status(task, {{"status", "Ready"}}).status, 200);
    EXPECT_EQ(handoff(b["activeOrderId"].get<int64_t>()).status, 200);
    for (const char* feed :
         {"/pos/production/tasks?openOnly=1", "/pos/production/tickets", "/pos/production/sla-summary"}) {
      EXPECT_EQ(as(cook, "GET", feed).status, 200) << feed;
    }
    EXPECT_EQ(as(cook, "POST", "/pos/production/sla-sweep").status, 200);
  };
  // The first round may still create schema objects on first use, so the count is taken after it.
  // The two later rounds must then leave it unchanged.
  round(0);
  const uint64_t ddl = db::schemaDDLCount();
  round(1);
  round(2);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
}

}  // namespace

namespace {

// A change waits for its order's row, or for the task's row when the task
// has no order, and gives up after the wait.
TEST_F(KitchenDisplay, AChangeThatCannotHaveItsRowsInTimeIsRefused) {
  const int64_t order = orderRow();
  const int64_t ordered = taskRow(order, "Sent");
  const int64_t loose = taskRow(std::nullopt, "Sent");
  // Each case names the statement that takes the lock, the row it locks and the task to change.
  // The refusals differ: a locked order gives recordLocked, a locked task without an order gives
  // staleTaskStatus.
  struct Case {
    const char* holds;
    const char* sql;
    int64_t row, task;
    const char* message;
  } cases[] = {
      {"the order", "UPDATE \"posActiveOrder\" SET \"posActiveOrderGuests\" = 3 WHERE \"posActiveOrderId\" = ?", order,
       ordered, "recordLocked"},
      {"the task", "UPDATE \"productionTask\" SET \"productionTaskSeatTxt\" = 'A' WHERE \"productionTaskId\" = ?",
       loose, loose, "staleTaskStatus"},
  };
  for (const auto& c : cases) {
    // The uncommitted update keeps the row locked for the whole request, because the rollback
    // comes after the reply. The request can therefore end only by giving up its own wait. The
    // rollback also discards the holder's change before the task is read again.
    db::Tx holder = inst.db()->begin(inst.ctx());
    holder.exec(inst.ctx(), c.sql, {c.row});
    auto r = status(c.task, {{"status", "Preparing"}});
    holder.rollback();
    EXPECT_EQ(r.status, 409) << c.holds << ": " << r.res.body;
    EXPECT_EQ(r.json().value("message", ""), c.message) << c.holds;
    EXPECT_EQ(taskStatus(c.task), "Sent") << c.holds;
  }
}

}  // namespace
