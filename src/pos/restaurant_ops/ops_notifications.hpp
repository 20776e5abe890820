#pragma once
// The operational notifications shown to users: one message row, to one
// user, or (user 0 or none) to every user for the shared kinds.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "vouchers/notification_table/ops_notification_table.hpp"

namespace qorvan::restaurant {

// At most 100 notifications visible to the user (addressed to them, or
// shared of a shared kind), newest first; unreadOnly leaves out read ones.
nlohmann::ordered_json listOpsNotifications(const core::Context& ctx, db::Tx& tx, int64_t userID, bool unreadOnly);
// Marks one visible notification read (a shared one for everybody); 404
// "notFound" when the user sees none of that id.
void markOpsNotificationRead(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);
// Marks every visible unread notification read.
void markAllOpsNotificationsRead(const core::Context& ctx, db::Tx& tx, int64_t userID);

// A kitchen task's event ("Ready", "Rejected", "Overdue") told to the
// order's running assignees and its user, never to the acting user: title
// "production." and the word in lower case, body the text or "task:<id>".
// Nothing without an order; each write stands alone and failures are
// logged, never thrown.
void notifyTaskEvent(const core::Context& ctx, const db::Querier& q, std::optional<int64_t> activeOrderID,
                     int64_t taskID, std::string_view event, int64_t actingUser, std::string_view text);

}  // namespace qorvan::restaurant
