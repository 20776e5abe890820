/*
 * Lists operational notifications, marks them read and writes new ones for kitchen task events.
 * Reading and marking share one visibility condition, so a user can mark just what the list could
 * show them. Task events are written as one row per recipient, each with a user id, so they reach
 * their readers through the addressee half of that condition. The shared kinds matter for rows
 * without a user.
 */
#include "pos/restaurant_ops/ops_notifications.hpp"

#include <fmt/format.h>

#include <set>
#include <string>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/querier.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"
#include "pos/restaurant_ops/queries.hpp"
#include "masters/codes.hpp"

namespace qorvan::restaurant {
namespace {

// Live and seen by the user bound first: theirs, or shared of a shared kind.
constexpr const char* kVisible =
    "n.\"opsNotificationIsDeleted\" IS DISTINCT FROM TRUE AND (n.\"opsNotificationUserId\" = ? OR "
    "(COALESCE(n.\"opsNotificationUserId\", 0) = 0 AND n.\"opsNotificationKind\" IN "
    "('installment.due', 'sales-installment.due', 'appointment.reminder')))";

}  // namespace

// The visibility condition is pasted into the statement and takes the one bound value, the user.
// Flags are tested with IS DISTINCT FROM TRUE, so a row whose read flag is null still counts as
// unread, as it does in the answer below.
nlohmann::ordered_json listOpsNotifications(const core::Context& ctx, db::Tx& tx, int64_t userID, bool unreadOnly) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  if (userID <= 0) return items;
  db::Rows rows =
      tx.query(ctx,
               fmt::format("SELECT FIRST 100 n.\"opsNotificationId\", n.\"opsNotificationUserId\", "
                           "n.\"opsNotificationKind\", n.\"opsNotificationTitle\", n.\"opsNotificationBody\", "
                           "n.\"opsNotificationActiveOrderId\", n.\"opsNotificationTaskId\", "
                           "n.\"opsNotificationIsRead\", CAST(n.\"opsNotificationDateTime\" AS VARCHAR(30)) "
                           "FROM \"opsNotification\" n WHERE {}{} ORDER BY n.\"opsNotificationId\" DESC",
                           kVisible, unreadOnly ? " AND n.\"opsNotificationIsRead\" IS DISTINCT FROM TRUE" : ""),
               {org::fitsIntegerKey(userID) ? userID : 0});
  while (rows.next()) {
    nlohmann::ordered_json j;
    j["id"] = rows.get_int64(0);
    // A shared row may hold null or 0 as its user; both are answered as 0.
    j["userId"] = rows.opt_int64(1).value_or(0);
    j["kind"] = rows.opt_string(2).value_or("");
    j["title"] = rows.opt_string(3).value_or("");
    j["body"] = rows.opt_string(4).value_or("");
    j["activeOrderId"] = jsonIdOrNull(rows.opt_int64(5));
    j["taskId"] = jsonIdOrNull(rows.opt_int64(6));
    j["isRead"] = rows.opt_bool(7).value_or(false);
    j["dateTime"] = rows.opt_string(8).value_or("");
    items.push_back(std::move(j));
  }
  return items;
}

void markOpsNotificationRead(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  // Without a user (0 would be the shared addressee) nothing is anybody's.
  if (!org::fitsIntegerKey(id) || userID <= 0 || !org::fitsIntegerKey(userID)) {
    throw core::Error::refusal(codes::kNotFound);
  }
  // The values follow the order of the placeholders: the id first, then the user inside the
  // visibility condition. The count is of rows matched, not of flags changed, so marking a read
  // notification again succeeds.
  const int64_t n = tx.exec(ctx,
                            fmt::format("UPDATE \"opsNotification\" n SET n.\"opsNotificationIsRead\" = TRUE "
                                        "WHERE n.\"opsNotificationId\" = ? AND {}",
                                        kVisible),
                            {id, userID});
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
}

// Unlike marking a single one, this neither refuses an unusable user nor minds finding nothing to
// mark. Rows already read are left out of the update, so they are not written again.
void markAllOpsNotificationsRead(const core::Context& ctx, db::Tx& tx, int64_t userID) {
  if (userID <= 0 || !org::fitsIntegerKey(userID)) return;
  tx.exec(ctx,
          fmt::format("UPDATE \"opsNotification\" n SET n.\"opsNotificationIsRead\" = TRUE "
                      "WHERE n.\"opsNotificationIsRead\" IS DISTINCT FROM TRUE AND {}",
                      kVisible),
          {userID});
}

// Collects the recipients first, then writes to each. With assignees 7 and 9, the order's user 7
// and acting user 9, the set holds 7 and 9, loses 9, and one row goes to user 7.
void notifyTaskEvent(const core::Context& ctx, const db::Querier& q, std::optional<int64_t> activeOrderID,
                     int64_t taskID, std::string_view event, int64_t actingUser, std::string_view text) {
  if (!activeOrderID || *activeOrderID <= 0 || !org::fitsIntegerKey(*activeOrderID)) return;
  const std::string title = "production." + core::text::to_lower(event);
  const std::string body = text.empty() ? "task:" + std::to_string(taskID) : std::string(text);
  // A set, because the query uses UNION ALL and returns a user twice who is both an assignee and
  // the order's user.
  std::set<int64_t> recipients;
  try {
    // The order id is bound twice, once for each half of the union. An assignment counts while it
    // is active, not deleted and not released.
    db::Rows rows =
        q.query(ctx,
                "SELECT a.\"serviceAssignmentUserId\" FROM \"serviceAssignment\" a "
                "WHERE a.\"serviceAssignmentActiveOrderId\" = ? AND a.\"serviceAssignmentStatus\" = 'Active' "
                "AND a.\"serviceAssignmentIsDeleted\" IS DISTINCT FROM TRUE "
                "AND a.\"serviceAssignmentReleasedAt\" IS NULL "
                "UNION ALL SELECT o.\"posActiveOrderUserId\" FROM \"posActiveOrder\" o "
                "WHERE o.\"posActiveOrderId\" = ?",
                {*activeOrderID, *activeOrderID});
    while (rows.next()) {
      if (auto u = rows.opt_int64(0); u && *u > 0) recipients.insert(*u);
    }
  } catch (const core::Error& e) {
    core::log_warn("task {} {}: recipients not read, nobody notified: {}", taskID, event, e.text());
    return;
  }
  // Has no effect when the acting user is not among the recipients.
  recipients.erase(actingUser);
  for (int64_t user : recipients) {
    // The try stands inside the loop so that a failed write for one user does not keep the rest
    // from being told.
    try {
      // The kind keeps the event's own spelling while the title has it in lower case: "Ready" is
      // stored with the title "production.ready". A task id too large for the column is stored as
      // null, so the notification is still written.
      q.exec(ctx,
             "INSERT INTO \"opsNotification\" (\"opsNotificationUserId\", \"opsNotificationKind\", "
             "\"opsNotificationTitle\", \"opsNotificationBody\", \"opsNotificationActiveOrderId\", "
             "\"opsNotificationTaskId\", \"opsNotificationIsRead\", \"opsNotificationIsDeleted\", "
             "\"opsNotificationDateTime\") VALUES (?, ?, ?, ?, ?, ?, FALSE, FALSE, CURRENT_TIMESTAMP)",
             {user, std::string(event), title, body, *activeOrderID,
              org::fitsIntegerKey(taskID) ? db::Value(taskID) : db::Value()});
    } catch (const core::Error& e) {
      core::log_warn("task {} {}: notification to user {} not written: {}", taskID, event, user, e.text());
    }
  }
}

}  // namespace qorvan::restaurant
