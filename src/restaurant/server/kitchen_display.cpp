// The kitchen display: the task and ticket feeds, one task's move, and the
// service hand-off of an order's finished dishes.
#include <fmt/format.h>

#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "handler/document_writes.hpp"
#include "handler/work.hpp"
#include "masters/records.hpp"
#include "sales/till/fulfillment.hpp"
#include "restaurant/kitchen_rollup.hpp"
#include "restaurant/server/kitchen.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/production_tasks.hpp"
#include "pos/restaurant_ops/vocabulary.hpp"
#include "sales/commercial_writes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "restaurant/server/codes.hpp"
#include "pos/restaurant_ops/states.hpp"

namespace qorvan::restaurant {
namespace {

namespace text = core::text;

// Seconds a change waits for its order's row; whole runs after a handover.
constexpr int kKitchenLockWaitSeconds = 10;
constexpr int kKitchenLockAttempts = 4;

}  // namespace

// Puts three tests into one comparison: for branch 7 a "Ready" task yields 7, while a "Served" or
// deleted one yields NULL, which no "= ?" matches. Apart from the alias t, the text must stay the
// same as the expression of IX_productionTaskOpenBranch below; change both together, or the query
// can no longer use the index. A new final status belongs in both lists.
const char* const kOpenTaskBranch =
    "(CASE WHEN t.\"productionTaskIsDeleted\" IS TRUE OR COALESCE(t.\"productionTaskStatus\", '') "
    "IN ('Served', 'Rejected', 'Cancelled') THEN NULL ELSE t.\"productionTaskBranchId\" END)";

std::string ticketRollupStatus(std::span<const ProductionTaskRow> tasks) {
  // Must come first, since front() on an empty span is undefined.
  if (tasks.empty()) return {};
  for (const auto& t : tasks) {
    if (t.status != tasks.front().status) return "Mixed";
  }
  return tasks.front().status;
}

namespace {

// A missing parameter and a blank one both come back as "", so callers need only one test for "not
// given".
std::string query(const http::Ctx& c, const char* key) {
  return std::string(text::trim_space(c.req().query_param(key).value_or("")));
}

// Matches exactly: "TRUE" or "yes" counts as off.
bool flagOn(std::string_view v) { return v == "1" || v == "true"; }

// An optional id filter: blank is none; otherwise a whole number of at
// least 1 (else 400 "invalidFilter"); beyond INTEGER it matches nothing.
struct IdFilter {
  // idFilter never sets both fields: an id to compare, or matchesNothing, or neither for no
  // filter.
  std::optional<int64_t> id;
  bool matchesNothing = false;
};
// For example "" sets no filter, "0" and "abc" are refused, "12" filters on 12, and "3000000000",
// which is above the 32-bit limit of 2147483647, sets matchesNothing.
IdFilter idFilter(const http::Ctx& c, const char* key) {
  const std::string v = query(c, key);
  if (v.empty()) return {};
  auto n = text::parse_int64(v);
  if (!n || *n < 1) throw core::Error::refusal(codes::kInvalidFilter);
  if (!org::fitsIntegerKey(*n)) return {std::nullopt, true};
  return {n, false};
}

void replyItems(http::Ctx& c, nlohmann::ordered_json items) {
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

// A change or hand-off: one lock time-out transaction run again whole when
// a wait for the order's row ended because its holder committed.
template <typename F>
decltype(auto) writeOrderLocked(handler::Work& w, F&& fn) {
  // fn may run more than once, so it must keep its effects inside the transaction it is given.
  // Anything that cannot be rolled back, such as a notification, belongs after this call returns.
  return handler::writeRerunOnConflict(w, fn, kKitchenLockWaitSeconds, kKitchenLockAttempts);
}

// The order's row, locked to the end of tx, so the changes of one order
// count its tasks one after the other. Its branch (0 without); nothing
// for no live order.
std::optional<int64_t> lockActiveOrderRowTx(const core::Context& ctx, db::Tx& tx, int64_t orderID) {
  auto r = tx.query_row(ctx,
                        "SELECT \"posActiveOrderBranchId\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? "
                        "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                        {orderID});
  if (!r) return std::nullopt;
  return r->opt_int64(0).value_or(0);
}

// What a status change needs to judge a move: the task's present state and what its production
// center permits.
struct TaskCore {
  std::string status;
  std::optional<int64_t> activeOrderId, branchId;
  bool canReject = true, canPrepare = true;
};

// The center is joined with LEFT JOIN, so a task without one is still found; its two flags then
// come back NULL and are taken as true.
std::optional<TaskCore> loadTaskCoreTx(const core::Context& ctx, db::Tx& tx, int64_t id) {
  auto r = tx.query_row(ctx,
                        "SELECT t.\"productionTaskStatus\", t.\"productionTaskActiveOrderId\", "
                        "t.\"productionTaskBranchId\", c.\"productionCenterCanReject\", "
                        "c.\"productionCenterCanPrepare\" FROM \"productionTask\" t "
                        "LEFT JOIN \"productionCenter\" c ON c.\"productionCenterId\" = t.\"productionTaskCenterId\" "
                        "WHERE t.\"productionTaskId\" = ? AND t.\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  if (!r) return std::nullopt;
  TaskCore t;
  // A NULL status is read as "", and the guarded update compares through the same mapping.
  t.status = r->opt_string(0).value_or("");
  t.activeOrderId = r->opt_int64(1);
  // An order id of 0 or less means no order: nothing is locked and no rollup is rebuilt for it.
  if (t.activeOrderId && *t.activeOrderId <= 0) t.activeOrderId.reset();
  t.branchId = r->opt_int64(2);
  t.canReject = r->opt_bool(3).value_or(true);
  t.canPrepare = r->opt_bool(4).value_or(true);
  return t;
}

// The timestamp column a status stamps once; none for the others.
const char* stampColumn(std::string_view status) {
  if (status == states::kitchen_task::kPreparing) return "productionTaskPreparingAt";
  if (status == states::kitchen_task::kReady) return "productionTaskReadyAt";
  if (status == states::kitchen_task::kPickedUp) return "productionTaskPickedUpAt";
  if (status == states::kitchen_task::kServed) return "productionTaskServedAt";
  if (status == states::kitchen_task::kRejected) return "productionTaskRejectedAt";
  // A caller must test for null unless its status has a column. The hand-off moves only to
  // "PickedUp" or "Served", and both have one.
  return nullptr;
}

struct StatusRequest {
  std::string status, expectedStatus, rejectReason;
};

// Checks the shape only: the body must be an object and the known keys must hold strings. Whether
// the status word is valid is decided by the caller.
StatusRequest parseStatusRequest(const std::string& raw) {
  std::optional<nlohmann::json> j = core::parseJsonBody(raw);
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kInvalidBody);
  StatusRequest r;
  const auto textKey = [&](const char* key, std::string& out) {
    auto it = j->find(key);
    // A missing key and an explicit null both leave the field "", while a number or an object is
    // refused.
    if (it == j->end() || it->is_null()) return;
    if (!it->is_string()) throw core::Error::refusal(codes::kInvalidBody);
    out = it->get<std::string>();
  };
  std::string commandKey;
  textKey("status", r.status);
  textKey("expectedStatus", r.expectedStatus);
  textKey("commandKey", commandKey);
  textKey("rejectReason", r.rejectReason);
  return r;
}

}  // namespace

void appendFulfillmentFilter(std::string& where, std::vector<db::Value>& args, std::string_view raw,
                             std::string_view column) {
  // A blank mode adds neither condition nor argument, so the list stays unfiltered.
  if (text::trim_space(raw).empty()) return;
  std::string mode;
  try {
    // Normalizing runs before where and args are touched, so a refusal leaves both as they were.
    // The normalizer's own error is replaced by this library's word.
    mode = pos::normalizeFulfillmentInput(raw);
  } catch (const core::Error&) {
    throw core::Error::refusal(codes::kInvalidFulfillment);
  }
  where += fmt::format(" AND {} = ?", column);
  // Appended together with its "?", because arguments are bound by position. The mode is bound as
  // a value, but column is spliced into the SQL as text, so callers must pass a fixed expression
  // and never request input.
  args.emplace_back(mode);
}

// Callers run it after ensureRestaurantOpsSchema, since an index can only be made on a table that
// exists.
void ensureKitchenFeedIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  struct Index {
    const char* name;
    const char* table;
    const char* ddl;
  };
  // The name stands twice in each entry, alone and inside the DDL, and the two must agree: the
  // first is what ensureIndexOncePerDatabase is given to identify the index.
  static const Index indexes[] = {
      {"IX_productionTaskOpenBranch", "productionTask",
       "CREATE INDEX \"IX_productionTaskOpenBranch\" ON \"productionTask\" COMPUTED BY "
       "(CASE WHEN \"productionTaskIsDeleted\" IS TRUE OR COALESCE(\"productionTaskStatus\", '') "
       "IN ('Served', 'Rejected', 'Cancelled') THEN NULL ELSE \"productionTaskBranchId\" END)"},
      {"IX_productionTaskBranchTask", "productionTask",
       "CREATE INDEX \"IX_productionTaskBranchTask\" ON \"productionTask\" "
       "(\"productionTaskBranchId\", \"productionTaskId\")"},
      // The pickup board's index of the same column, when it is not made yet.
      {"IX_productionTask_activeOrderId", "productionTask",
       "CREATE INDEX \"IX_productionTask_activeOrderId\" ON \"productionTask\" (\"productionTaskActiveOrderId\")"},
      {"IX_productionTaskTicket", "productionTask",
       "CREATE INDEX \"IX_productionTaskTicket\" ON \"productionTask\" (\"productionTaskTicketId\")"},
      {"IX_productionTaskDateTime", "productionTask",
       "CREATE INDEX \"IX_productionTaskDateTime\" ON \"productionTask\" (\"productionTaskDateTime\")"},
      {"IX_productionTicketBranchNewest", "productionTicket",
       "CREATE DESCENDING INDEX \"IX_productionTicketBranchNewest\" ON \"productionTicket\" "
       "(\"productionTicketBranchId\", \"productionTicketId\")"},
      {"IX_productionTicketBatch", "productionTicket",
       "CREATE INDEX \"IX_productionTicketBatch\" ON \"productionTicket\" (\"productionTicketBatchId\")"},
      {"IX_productionBatchCommandKey", "productionBatch",
       "CREATE INDEX \"IX_productionBatchCommandKey\" ON \"productionBatch\" (\"productionBatchCommandKey\")"},
  };
  for (const Index& i : indexes) db::ensureIndexOncePerDatabase(ctx, db, i.name, i.table, i.ddl);
}

// Builds the condition and its arguments side by side, flags overdue tasks in a write transaction
// of its own, then reads the feed in a second one. Each "?" added to where needs its argument
// added at the same moment, or later values shift to the wrong column.
void ListProductionTasks(http::Ctx& c) {
  const int64_t branch = trustedRestaurantBranchID(c);
  // Every id is parsed before any database work, so a malformed filter is refused without running
  // the sweep.
  const IdFilter center = idFilter(c, "centerId"), order = idFilter(c, "activeOrderId"), batch = idFilter(c, "batchId"),
                 branchKey = idFilter(c, "branchId"), visit = idFilter(c, "visitId"),
                 session = idFilter(c, "sessionId");
  std::string where;
  std::vector<db::Value> args;
  const bool openOnly = flagOn(query(c, "openOnly"));
  // The open feed needs no separate test for deleted tasks, because the expression is NULL for
  // them.
  if (openOnly) {
    where = fmt::format(" WHERE {} = ?", kOpenTaskBranch);
  } else {
    where = " WHERE t.\"productionTaskBranchId\" = ? AND t.\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE";
  }
  // Both forms of the condition begin with exactly one "?", the branch, so this must remain the
  // first argument.
  args.emplace_back(branch);
  // The batch's mode wins, and the order's is used only when the batch's is NULL or blank. The
  // aliases b and o come from kProductionTaskSelect.
  appendFulfillmentFilter(where, args, query(c, "fulfillment"),
                          "COALESCE(NULLIF(TRIM(b.\"productionBatchFulfillment\"), ''), "
                          "NULLIF(TRIM(o.\"posActiveOrderFulfillment\"), ''))");
  const auto add = [&](const IdFilter& f, const char* column) {
    // A filter that matches nothing has no id either, so it adds no condition here; the loop after
    // the sweep answers it.
    if (!f.id) return;
    where += fmt::format(" AND {} = ?", column);
    args.emplace_back(*f.id);
  };
  add(center, "t.\"productionTaskCenterId\"");
  add(order, "t.\"productionTaskActiveOrderId\"");
  add(batch, "t.\"productionTaskBatchId\"");
  // Added on top of the session's branch, not in place of it: with session branch 3, branchId=5
  // asks for both at once and returns no rows.
  add(branchKey, "t.\"productionTaskBranchId\"");
  add(visit, "t.\"productionTaskVisitId\"");
  add(session, "o.\"posActiveOrderSessionId\"");
  // Compared as given after trimming, without normalizing, so an unknown word yields an empty list
  // rather than a refusal.
  if (const std::string status = query(c, "status"); !status.empty()) {
    where += " AND t.\"productionTaskStatus\" = ?";
    args.emplace_back(status);
  }
  if (flagOn(query(c, "overdueOnly"))) where += " AND t.\"productionTaskIsOverMax\" IS TRUE";

  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(ensureKitchenFeedIndexes);
  // Runs in its own transaction before the read, so a task that has just passed its limit already
  // shows as overdue and is found by overdueOnly.
  w.write([&](db::Tx& tx) { sweepOverdueProductionTasks(w.ctx(), tx, branch); });
  // Placed after the sweep on purpose of order: a request whose list is bound to be empty still
  // flags the branch's overdue tasks.
  for (const IdFilter* f : {&center, &order, &batch, &branchKey, &visit, &session}) {
    if (f->matchesNothing) return replyItems(c, nlohmann::ordered_json::array());
  }
  // Open tasks are few: sorted after the open-task index found them, rather
  // than walking the whole task key in order.
  const std::string sql =
      std::string(kProductionTaskSelect) + where +
      (openOnly ? " ORDER BY t.\"productionTaskId\" + 0 ROWS 500" : " ORDER BY t.\"productionTaskId\" ROWS 500");
  // Returns at most 500 rows, lowest task ids first, so in a longer list the newest tasks are the
  // ones left out.
  replyItems(c, w.read([&](db::Tx& tx) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    db::Rows rows = tx.query(w.ctx(), sql, args);
    while (rows.next()) items.push_back(scanProductionTaskRow(rows).toJSON());
    return items;
  }));
}

// Moves one task to a new status. The request is checked first; then, in one locked transaction,
// the task is read, its order locked, the task read again, the move judged and written, and the
// order's rollup rebuilt. Staff are told after that.
void UpdateProductionTaskStatus(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const StatusRequest req = parseStatusRequest(c.req().body);
  std::string target;
  try {
    target = normalizeProdTaskStatus(req.status);
  } catch (const core::Error&) {
    throw core::Error::refusal(codes::kInvalidStatus);
  }
  const std::string reason = text::trimToVarchar222(req.rejectReason);
  // Tested on the trimmed reason, so a reason of blanks counts as none.
  if (target == states::kitchen_task::kRejected && reason.empty())
    throw core::Error::refusal(codes::kRejectReasonRequired);
  const std::string expected(text::trim_space(req.expectedStatus));

  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(ensureKitchenFeedIndexes);
  const int64_t branch = trustedRestaurantBranchID(c);
  const int64_t user = w.user().ID;
  // An id too large for the key column cannot belong to a task, so it is answered as not found
  // without a query.
  if (!org::fitsIntegerKey(id)) throw core::Error::refusal(codes::kNotFound);

  const std::optional<int64_t> order = writeOrderLocked(w, [&](db::Tx& tx) {
    const core::Context& ctx = w.ctx();
    // The first read is needed to learn which order to lock; its status is not relied on when
    // there is an order.
    std::optional<TaskCore> task = loadTaskCoreTx(ctx, tx, id);
    // A task of another branch, or of none, gets the same answer as a missing one.
    if (!task || !task->branchId || *task->branchId != branch) throw core::Error::refusal(codes::kNotFound);
    if (task->activeOrderId) {
      lockActiveOrderRowTx(ctx, tx, *task->activeOrderId);
      // Read again under the order's lock: what a change that held it
      // committed is seen now.
      task = loadTaskCoreTx(ctx, tx, id);
      if (!task) throw core::Error::refusal(codes::kNotFound);
    }
    // The check is optional: a client that sends no expectedStatus skips it. One that expected
    // "Sent" while the task is already "Preparing" gets 409 and can reload.
    if (!expected.empty() && expected != task->status) throw core::Error::refusal(codes::kStaleTaskStatus);
    if (target == states::kitchen_task::kRejected && !task->canReject)
      throw core::Error::refusal(codes::kRejectNotAllowed);
    // Both steps of the preparation need the center's permission, so a center that cannot prepare
    // cannot jump straight to "Ready" either.
    if ((target == states::kitchen_task::kPreparing || target == states::kitchen_task::kReady) && !task->canPrepare) {
      throw core::Error::refusal(codes::kPrepareNotAllowed);
    }
    // Judged against the status read under the lock, after the permission checks, so a forbidden
    // action answers 403 even when the move itself is impossible too.
    if (!productionTaskMoveAllowed(task->status, target)) throw core::Error::refusal(codes::kInvalidTransition);
    std::string sql =
        "UPDATE \"productionTask\" SET \"productionTaskStatus\" = ?, "
        "\"productionTaskRejectReason\" = COALESCE(?, \"productionTaskRejectReason\"), "
        "\"productionTaskUserId\" = ?, \"productionTaskDateTime\" = CURRENT_TIMESTAMP";
    if (const char* stamp = stampColumn(target)) {
      // COALESCE keeps the first stamp: a task that enters the same status again retains its
      // earlier time.
      sql += fmt::format(", \"{0}\" = COALESCE(\"{0}\", CURRENT_TIMESTAMP)", stamp);
    }
    // Sent at 12:00 and ready at 12:18 stores 18. Without a sent time, the time of the task's last
    // change is the start.
    if (target == states::kitchen_task::kReady) {
      sql +=
          ", \"productionTaskActualPrepMinutes\" = DATEDIFF(MINUTE FROM COALESCE(\"productionTaskSentAt\", "
          "\"productionTaskDateTime\") TO CURRENT_TIMESTAMP)";
    }
    // The status is tested again in the update itself, so it changes a row only if the task still
    // has the status that was judged. COALESCE lets a task with NULL status match the "" it was
    // read as.
    sql +=
        " WHERE \"productionTaskId\" = ? AND \"productionTaskIsDeleted\" IS DISTINCT FROM TRUE "
        "AND COALESCE(\"productionTaskStatus\", '') = ?";
    int64_t n = 0;
    try {
      // The values follow the order of the "?" marks. An empty reason is bound as NULL, which
      // keeps the stored one, and a user id of 0 or less is stored as NULL.
      n = tx.exec(ctx, sql,
                  {target, reason.empty() ? db::Value() : db::Value(reason), user > 0 ? db::Value(user) : db::Value(),
                   id, task->status});
    } catch (const std::exception& e) {
      // A conflict on the task's own row is told to the client as stale. One on the order's row
      // arises earlier, outside this try, and reaches the rerun in writeOrderLocked.
      if (db::is_lock_conflict(e)) throw core::Error::refusal(codes::kStaleTaskStatus);
      throw;
    }
    if (n == 0) throw core::Error::refusal(codes::kStaleTaskStatus);
    // In the same transaction as the update, so the order's rollup and the task's status are
    // committed or rolled back together.
    if (task->activeOrderId) rebuildActiveOrderKitchenRollup(ctx, tx, *task->activeOrderId);
    return task->activeOrderId;
  });
  // Told only after the write has returned, so a rolled-back or repeated run sends nothing. Other
  // statuses are not announced.
  if (target == states::kitchen_task::kReady || target == states::kitchen_task::kRejected)
    notifyTaskEvent(w.ctx(), w.db(), order, id, target, user, reason);
  c.json(200, {{"status", "ok"}, {"id", id}, {"statusValue", target}});
}

// Moves an order's dishes one step per call. With tasks "Ready", "Ready" and "PickedUp", the first
// call turns the two ready ones into "PickedUp" and reports 2; the next call turns all three into
// "Served".
void BulkServiceHandoff(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const int64_t branch = trustedRestaurantBranchID(c);
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(ensureKitchenFeedIndexes);
  const int64_t user = w.user().ID;
  if (!org::fitsIntegerKey(id)) throw core::Error::refusal(codes::kNotFound);
  struct Step {
    std::string from, to;
    int64_t updated = 0;
  };
  const Step step = writeOrderLocked(w, [&](db::Tx& tx) {
    const core::Context& ctx = w.ctx();
    // Locked before the tasks are listed, so two hand-offs of one order follow each other, and the
    // second chooses its step from what the first committed.
    const std::optional<int64_t> orderBranch = lockActiveOrderRowTx(ctx, tx, id);
    if (!orderBranch || *orderBranch != branch) throw core::Error::refusal(codes::kNotFound);
    std::vector<std::pair<int64_t, std::string>> tasks;
    db::Rows rows = tx.query(ctx,
                             "SELECT t.\"productionTaskId\", t.\"productionTaskStatus\" FROM \"productionTask\" t "
                             "WHERE t.\"productionTaskActiveOrderId\" = ? AND t.\"productionTaskBranchId\" = ? "
                             "AND t.\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE "
                             "AND t.\"productionTaskStatus\" IN ('Ready', 'PickedUp') ORDER BY t.\"productionTaskId\"",
                             {id, branch});
    bool anyReady = false;
    while (rows.next()) {
      tasks.emplace_back(rows.get_int64(0), rows.get_string(1));
      anyReady = anyReady || tasks.back().second == states::kitchen_task::kReady;
    }
    // Nothing ready or picked up is a different answer from tasks that were found but could not be
    // changed, which ends in "staleTaskStatus" below.
    if (tasks.empty()) throw core::Error::refusal(codes::kNoServiceTasks);
    // One ready task is enough to choose the pickup step; serving starts only when none is left in
    // "Ready".
    Step s = anyReady ? Step{"Ready", "PickedUp"} : Step{"PickedUp", "Served"};
    const std::string stamp = stampColumn(s.to);
    const std::string sql = fmt::format(
        "UPDATE \"productionTask\" SET \"productionTaskStatus\" = ?, \"productionTaskUserId\" = ?, "
        "\"productionTaskDateTime\" = CURRENT_TIMESTAMP, \"{0}\" = COALESCE(\"{0}\", CURRENT_TIMESTAMP) "
        "WHERE \"productionTaskId\" = ? AND \"productionTaskIsDeleted\" IS DISTINCT FROM TRUE "
        "AND \"productionTaskStatus\" = ?",
        stamp);
    for (const auto& [taskID, status] : tasks) {
      // Tasks in the other status are left for a later call; without this, picked-up dishes would
      // be sent through the pickup update again.
      if (status != s.from) continue;
      try {
        // The update repeats the from status in its condition, so a task changed since the listing
        // adds 0 to the count.
        s.updated += tx.exec(ctx, sql, {s.to, user > 0 ? db::Value(user) : db::Value(), taskID, s.from});
      } catch (const std::exception& e) {
        // Another writer holds the task: it is not counted.
        if (!db::is_lock_conflict(e)) throw;
        core::log_warn("hand-off of order {}: task {} held by another writer, left", id, taskID);
      }
    }
    // Reached when every task of the step was held or changed by someone else. The refusal ends
    // the transaction before the rollup is rebuilt.
    if (s.updated == 0) throw core::Error::refusal(codes::kStaleTaskStatus);
    rebuildActiveOrderKitchenRollup(ctx, tx, id);
    return s;
  });
  c.json(200, {{"status", "ok"},
               {"activeOrderId", id},
               {"fromStatus", step.from},
               {"toStatus", step.to},
               {"updated", step.updated}});
}

// Reads the newest tickets, then the tasks of all of them together, and joins the two in memory.
// Unlike the task feed, it runs no overdue sweep.
void ListProductionTickets(http::Ctx& c) {
  const int64_t branch = trustedRestaurantBranchID(c);
  const IdFilter center = idFilter(c, "centerId"), order = idFilter(c, "activeOrderId");
  std::string where =
      " WHERE k.\"productionTicketBranchId\" = ? AND k.\"productionTicketIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> args{branch};
  if (center.id) {
    where += " AND k.\"productionTicketCenterId\" = ?";
    args.emplace_back(*center.id);
  }
  if (order.id) {
    where += " AND k.\"productionTicketActiveOrderId\" = ?";
    args.emplace_back(*order.id);
  }
  appendFulfillmentFilter(where, args, query(c, "fulfillment"), "k.\"productionTicketFulfillment\"");
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(ensureKitchenFeedIndexes);
  // A filter beyond the key range is answered here, since its missing id added no condition above
  // and the list would come back unfiltered.
  if (center.matchesNothing || order.matchesNothing) return replyItems(c, nlohmann::ordered_json::array());
  replyItems(c, w.read([&](db::Tx& tx) {
    const core::Context& ctx = w.ctx();
    // The branch is fixed by the condition, so the order is simply newest first. Naming both
    // columns as descending matches IX_productionTicketBranchNewest, which lets the first 200 be
    // read from the index.
    db::Rows rows = tx.query(
        ctx,
        "SELECT FIRST 200 k.\"productionTicketId\", k.\"productionTicketBatchId\", k.\"productionTicketCenterId\", "
        "COALESCE(c.\"productionCenterTxt\", ''), k.\"productionTicketActiveOrderId\", "
        "k.\"productionTicketSalesInvoiceId\", k.\"productionTicketDiningTableId\", k.\"productionTicketFulfillment\", "
        "k.\"productionTicketFulfillmentSnap\", CAST(k.\"productionTicketDateTime\" AS VARCHAR(30)) "
        "FROM \"productionTicket\" k "
        "LEFT JOIN \"productionCenter\" c ON c.\"productionCenterId\" = k.\"productionTicketCenterId\"" +
            where + " ORDER BY k.\"productionTicketBranchId\" DESC, k.\"productionTicketId\" DESC",
        args);
    std::vector<ProductionTicketView> tickets;
    std::vector<int64_t> ids;
    // Stored ids of 0 or less are treated like NULL, so the view has one form for "no order", "no
    // invoice" and "no table".
    const auto above0 = [](std::optional<int64_t> v) { return v && *v > 0 ? v : std::nullopt; };
    while (rows.next()) {
      ProductionTicketView t;
      t.id = rows.get_int64(0);
      t.batchId = rows.opt_int64(1).value_or(0);
      t.centerId = rows.opt_int64(2).value_or(0);
      t.centerTxt = rows.get_string(3);
      t.activeOrderId = above0(rows.opt_int64(4));
      t.salesInvoiceId = above0(rows.opt_int64(5));
      t.diningTableId = above0(rows.opt_int64(6));
      t.fulfillment = rows.opt_string(7).value_or("");
      t.fulfillmentSnap = rows.opt_string(8).value_or("");
      t.dateTime = rows.opt_string(9).value_or("");
      // Taken before the ticket is moved into the vector; the ids feed the single task lookup
      // below.
      ids.push_back(t.id);
      tickets.push_back(std::move(t));
    }
    auto tasks = loadTasksForTickets(ctx, tx, ids);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (auto& t : tickets) {
      // The tasks are moved out of the map, so each entry can be used once; ticket ids are keys,
      // so no two tickets share an entry.
      if (auto it = tasks.find(t.id); it != tasks.end()) t.tasks = std::move(it->second);
      if (!t.tasks.empty()) {
        // The first task's pickup number stands for the whole ticket. A ticket without tasks keeps
        // the view's defaults for both fields.
        t.pickupNo = t.tasks.front().pickupNo;
        t.rollupStatus = ticketRollupStatus(t.tasks);
      }
      items.push_back(t.toJSON());
    }
    return items;
  }));
}

}  // namespace qorvan::restaurant
