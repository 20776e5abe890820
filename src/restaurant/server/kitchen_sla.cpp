// Service levels of the kitchen: the overdue sweep the feeds run and its
// route, and the summary of a branch's open, ready and overdue work.
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/work.hpp"
#include "restaurant/server/kitchen.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"

namespace qorvan::restaurant {
namespace {

// Holds one row copied out of the query, so that the updates run after the cursor has closed. Both
// max and elapsed are in minutes.
struct OverdueCandidate {
  int64_t id = 0;
  std::optional<int64_t> activeOrderId;
  std::string itemTxt;
  int64_t max = 0, elapsed = 0;
};

}  // namespace

// Works in two passes inside the caller's transaction: collect the due tasks, then flag and
// announce them one by one. Returns how many tasks this call flagged itself, so a repeat with
// nothing newly due returns 0.
int64_t sweepOverdueProductionTasks(const core::Context& ctx, db::Tx& tx, int64_t branchID) {
  std::vector<OverdueCandidate> due;
  {
    // Time runs from the sent timestamp, or from the task's own timestamp if it was never set. A
    // null or zero maximum means no limit and drops the task. Adding 0 to the id in the ordering
    // keeps an index on that column from serving the sort.
    db::Rows rows = tx.query(
        ctx,
        fmt::format("SELECT t.\"productionTaskId\", t.\"productionTaskActiveOrderId\", "
                    "COALESCE(t.\"productionTaskItemTxt\", ''), t.\"productionTaskMaxPrepMinutes\", "
                    "DATEDIFF(MINUTE FROM COALESCE(t.\"productionTaskSentAt\", t.\"productionTaskDateTime\") "
                    "TO CURRENT_TIMESTAMP) FROM \"productionTask\" t WHERE {} = ? "
                    "AND t.\"productionTaskIsOverMax\" IS DISTINCT FROM TRUE "
                    "AND COALESCE(t.\"productionTaskMaxPrepMinutes\", 0) > 0 "
                    "AND t.\"productionTaskStatus\" IN ('Sent', 'Preparing') ORDER BY t.\"productionTaskId\" + 0",
                    kOpenTaskBranch),
        {branchID});
    while (rows.next()) {
      OverdueCandidate t{rows.get_int64(0), rows.opt_int64(1), rows.get_string(2), rows.get_int64(3),
                         rows.opt_int64(4).value_or(0)};
      // Reaching the limit already counts: with a maximum of 15, 15 minutes is due and 14 is not.
      // A null elapsed time was read as 0 and can't be due, as the maximum is above 0.
      if (t.elapsed >= t.max) due.push_back(std::move(t));
    }
  }
  int64_t flagged = 0;
  for (const OverdueCandidate& t : due) {
    int64_t n = 0;
    try {
      // The flag is tested again here because the row may have changed since the select; the row
      // count then shows whether this call set it.
      n = tx.exec(ctx,
                  "UPDATE \"productionTask\" SET \"productionTaskIsOverMax\" = TRUE, "
                  "\"productionTaskOverMaxAt\" = CURRENT_TIMESTAMP WHERE \"productionTaskId\" = ? "
                  "AND \"productionTaskBranchId\" = ? AND \"productionTaskIsOverMax\" IS DISTINCT FROM TRUE",
                  {t.id, branchID});
    } catch (const std::exception& e) {
      // Another sweep or a change holds the row: the next sweep sees it.
      if (!db::is_lock_conflict(e) && !db::is_no_current_record(e)) throw;
      continue;
    }
    if (n == 0) continue;  // flagged by an overlapping sweep, which tells it
    ++flagged;
    // Runs only for a task flagged just above, so one sweep announces a task once. The text reads
    // like "Soup — 17/15", elapsed before maximum.
    notifyTaskEvent(ctx, tx, t.activeOrderId, t.id, "Overdue", 0,
                    fmt::format("{} \xE2\x80\x94 {}/{}", t.itemTxt, t.elapsed, t.max));
  }
  return flagged;
}

// The reply's breached count covers newly flagged tasks only, not all that are overdue.
void SweepProductionSla(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(ensureKitchenFeedIndexes);
  const int64_t branch = trustedRestaurantBranchID(c);
  const int64_t breached = w.write([&](db::Tx& tx) { return sweepOverdueProductionTasks(w.ctx(), tx, branch); });
  c.json(200, {{"status", "ok"}, {"breached", breached}});
}

// Although a GET, this first writes: it sweeps the branch, then reads the figures in a separate
// step.
void GetProductionSlaSummary(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(ensureKitchenFeedIndexes);
  const int64_t branch = trustedRestaurantBranchID(c);
  std::string filter;
  // Holds the values for the placeholders in filter; both must grow together and in the same
  // order.
  std::vector<db::Value> filterArgs;
  // Only a positive id narrows the summary; 0 or -3 leaves every center in.
  if (auto center = core::text::parse_int64(core::text::trim_space(c.req().query_param("centerId").value_or("")));
      center && *center > 0) {
    filter += " AND t.\"productionTaskCenterId\" = ?";
    filterArgs.emplace_back(*center);
  }
  // The batch's fulfillment wins over the order's, and a blank one counts as missing. The
  // expression relies on the aliases b and o from the joins below.
  appendFulfillmentFilter(filter, filterArgs, c.req().query_param("fulfillment").value_or(""),
                          "COALESCE(NULLIF(TRIM(b.\"productionBatchFulfillment\"), ''), "
                          "NULLIF(TRIM(o.\"posActiveOrderFulfillment\"), ''))");
  // Sweeps the whole branch whatever the filter, so tasks that have just come due are in the
  // overdue figure below.
  w.write([&](db::Tx& tx) { sweepOverdueProductionTasks(w.ctx(), tx, branch); });
  // Left joins keep tasks that have no batch or no order.
  const std::string joins =
      " FROM \"productionTask\" t "
      "LEFT JOIN \"productionBatch\" b ON b.\"productionBatchId\" = t.\"productionTaskBatchId\" "
      "LEFT JOIN \"posActiveOrder\" o ON o.\"posActiveOrderId\" = t.\"productionTaskActiveOrderId\"";
  nlohmann::ordered_json summary = w.read([&](db::Tx& tx) {
    // The branch goes first because in both queries its placeholder stands before those of the
    // filter.
    std::vector<db::Value> args{branch};
    args.insert(args.end(), filterArgs.begin(), filterArgs.end());
    // Open work through the open-task index.
    auto open =
        tx.query_row(w.ctx(),
                     fmt::format("SELECT COALESCE(SUM(CASE WHEN t.\"productionTaskStatus\" IN ('Sent', 'Preparing') "
                                 "THEN 1 ELSE 0 END), 0), "
                                 "COALESCE(SUM(CASE WHEN t.\"productionTaskStatus\" = 'Ready' THEN 1 ELSE 0 END), 0), "
                                 "COALESCE(SUM(CASE WHEN t.\"productionTaskIsOverMax\" IS TRUE THEN 1 ELSE 0 END), 0)"
                                 "{} WHERE {} = ?{}",
                                 joins, kOpenTaskBranch, filter),
                     args);
    // Today's rows through the last-write index: a task made ready today
    // was last written today too.
    auto today = tx.query_row(
        w.ctx(),
        fmt::format("SELECT COALESCE(SUM(CASE WHEN t.\"productionTaskReadyAt\" >= CAST(CURRENT_DATE AS TIMESTAMP) "
                    "AND t.\"productionTaskReadyAt\" < CAST(CURRENT_DATE + 1 AS TIMESTAMP) THEN 1 ELSE 0 END), 0), "
                    "AVG(CAST(t.\"productionTaskActualPrepMinutes\" AS DOUBLE PRECISION))"
                    "{} WHERE t.\"productionTaskDateTime\" >= CAST(CURRENT_DATE AS TIMESTAMP) "
                    "AND t.\"productionTaskDateTime\" < CAST(CURRENT_DATE + 1 AS TIMESTAMP) "
                    "AND t.\"productionTaskBranchId\" = ? AND t.\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE{}",
                    joins, filter),
        args);
    nlohmann::ordered_json s;
    s["openTasks"] = open ? open->get_int64(0) : 0;
    s["readyTasks"] = open ? open->get_int64(1) : 0;
    // Overlaps the two counts above: a flagged task still in preparation adds to both open and
    // overdue.
    s["overdueTasks"] = open ? open->get_int64(2) : 0;
    s["readyToday"] = today ? today->get_int64(0) : 0;
    // The average skips tasks without a prep time, so 10, 20 and null give 15; with no times at
    // all it is null and becomes 0.
    s["avgPrepMinutes"] = today ? today->opt_double(1).value_or(0.0) : 0.0;
    return s;
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"summary", std::move(summary)}}.dump());
}

}  // namespace qorvan::restaurant
