/*
 * Moves a pickup order forward one handoff step at a time and records each move. The small
 * functions normalise targets and settings and answer whether a move is allowed or needs a posted
 * invoice; applyPickupHandoffTx does the writing in the caller's transaction. It checks the
 * transition itself but does not ask the payment question, so that belongs to the caller, before
 * the write. Order, tasks and history row commit or roll back together.
 */
#include "pos/pickup_handoff.hpp"

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "sales/till/active_orders.hpp"
#include "handler/codes.hpp"
#include "pos/codes.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;

// The stored handoff status as normalizePickupHandoffStatus reads it.
constexpr std::string_view kStoredHandoff =
    "CASE WHEN UPPER(TRIM(COALESCE(\"posActiveOrderHandoffStatus\", ''))) = 'COLLECTED' THEN 'Collected' "
    "WHEN UPPER(TRIM(COALESCE(\"posActiveOrderHandoffStatus\", ''))) = 'CLOSED' THEN 'Closed' ELSE 'Pending' END";

// An id of 0 or less is stored as NULL, not as a number that refers to nothing.
db::Value positiveOrNull(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }

}  // namespace

// "Pending" is refused as well: it is a state to start from, not one to ask for.
std::string normalizePickupHandoffTarget(std::string_view raw) {
  const std::string_view t = text::trim_space(raw);
  if (text::equal_fold(t, "Collected")) return "Collected";
  if (text::equal_fold(t, "Closed")) return "Closed";
  throw core::Error::coded(codes::kInvalidHandoffTarget);
}

// Steps cannot be skipped or undone: Pending to Closed and Closed to Collected are both false.
bool canTransitionPickupHandoff(std::string_view from, std::string_view to) {
  const std::string f = normalizePickupHandoffStatus(from), t = normalizePickupHandoffStatus(to);
  return f == t || (f == "Pending" && t == "Collected") || (f == "Collected" && t == "Closed");
}

// A misspelt setting falls back to the stricter policy, which asks for payment earlier.
std::string normalizePickupPayWhen(std::string_view raw) {
  return text::equal_fold(text::trim_space(raw), "atCloseOnly") ? "atCloseOnly" : "beforeCollect";
}

std::string resolvePickupPayWhenSetting(const ledger::BranchSettings* settings) {
  if (!settings) return "beforeCollect";
  auto it = settings->find("pickup.payWhen");
  if (it == settings->end()) return "beforeCollect";
  return normalizePickupPayWhen(it->second);
}

// Only tells whether a posted invoice is needed; it does not look at one. Under "atCloseOnly",
// Pending to Collected gives false and Collected to Closed gives true. The same-status test must
// come first, or Closed to Closed would ask for payment.
bool pickupPaymentGateRequiresPosted(std::string_view payWhen, std::string_view from, std::string_view to) {
  const std::string f = normalizePickupHandoffStatus(from), t = normalizePickupHandoffStatus(to);
  if (f == t) return false;
  if (t == "Closed") return true;
  return t == "Collected" && normalizePickupPayWhen(payWhen) == "beforeCollect";
}

void applyPickupHandoffTx(const core::Context& ctx, db::Tx& tx, const PickupHandoffChange& change) {
  const std::string from = normalizePickupHandoffStatus(change.from), to = normalizePickupHandoffStatus(change.to);
  if (!canTransitionPickupHandoff(from, to)) throw core::Error::coded(codes::kInvalidStatusTransition);
  // The transition check accepts equal statuses, so a repeated request ends here without an error,
  // a new time stamp or a history row.
  if (from == to) return;
  // With a NULL writer the COALESCE keeps the stored user. The cast gives the bare parameter a
  // type.
  std::string sql =
      "UPDATE \"posActiveOrder\" SET \"posActiveOrderHandoffStatus\" = ?, "
      "\"posActiveOrderUserId\" = COALESCE(CAST(? AS INTEGER), \"posActiveOrderUserId\"), "
      "\"posActiveOrderDateTime\" = CURRENT_TIMESTAMP";
  // Only Collected and Closed can get this far, so the else branch is always closing. COALESCE
  // keeps a collected or closed time that is already stored.
  if (to == "Collected") {
    sql += ", \"posActiveOrderCollectedAt\" = COALESCE(\"posActiveOrderCollectedAt\", CURRENT_TIMESTAMP)";
  } else {
    sql +=
        ", \"posActiveOrderClosedAt\" = COALESCE(\"posActiveOrderClosedAt\", CURRENT_TIMESTAMP), "
        "\"posActiveOrderKitchenStatus\" = 'Served', \"posActiveOrderCommercialStatus\" = 'Completed', "
        "\"posActiveOrderAwaitingPay\" = FALSE";
  }
  // The expected old status is part of the condition. If another request has already moved the
  // order to Collected, an update expecting Pending matches no row and cannot repeat the move.
  sql +=
      " WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderBranchId\" = ? "
      "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE AND " +
      std::string(kStoredHandoff) + " = ?";
  // Ids too large for the column skip the statement and get the same answer as a missing order or
  // a changed status.
  const bool fits = handler::fitsIntegerColumn(change.orderID) && handler::fitsIntegerColumn(change.branchID);
  if (!fits || tx.exec(ctx, sql, {to, handler::writerID(change.userID), change.orderID, change.branchID, from}) != 1)
    throw core::Error::coded(codes::kConcurrentModification);
  // Runs after the guarded update, so a refused move leaves the tasks alone. Open, rejected and
  // cancelled tasks keep their status, and finding no matching task is not an error.
  if (to == "Collected") {
    tx.exec(ctx,
            "UPDATE \"productionTask\" SET \"productionTaskStatus\" = 'Served', "
            "\"productionTaskServedAt\" = COALESCE(\"productionTaskServedAt\", CURRENT_TIMESTAMP), "
            "\"productionTaskUserId\" = COALESCE(CAST(? AS INTEGER), \"productionTaskUserId\"), "
            "\"productionTaskDateTime\" = CURRENT_TIMESTAMP "
            "WHERE \"productionTaskActiveOrderId\" = ? AND \"productionTaskBranchId\" = ? "
            "AND \"productionTaskIsDeleted\" IS DISTINCT FROM TRUE "
            "AND TRIM(\"productionTaskStatus\") IN ('Ready', 'PickedUp')",
            {handler::writerID(change.userID), change.orderID, change.branchID});
  }
  // The history gets the normalised statuses, so a caller's " collected " is recorded as
  // "Collected".
  PickupHandoffChange logged = change;
  logged.from = from;
  logged.to = to;
  insertPickupHandoffHistoryTx(ctx, tx, logged);
}

// Writes from and to as given, without normalising or checking the move; a direct caller must pass
// them in final form.
void insertPickupHandoffHistoryTx(const core::Context& ctx, db::Tx& tx, const PickupHandoffChange& c) {
  tx.exec(ctx,
          "INSERT INTO \"posPickupHandoffHistory\" (\"posPickupHandoffHistoryActiveOrderId\", "
          "\"posPickupHandoffHistoryBranchId\", \"posPickupHandoffHistoryPickupNo\", "
          "\"posPickupHandoffHistoryFromStatus\", \"posPickupHandoffHistoryToStatus\", "
          "\"posPickupHandoffHistorySource\", \"posPickupHandoffHistoryNotes\", \"posPickupHandoffHistoryIsDeleted\", "
          "\"posPickupHandoffHistoryUserId\", \"posPickupHandoffHistoryDateTime\") "
          "VALUES (?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP)",
          {c.orderID, positiveOrNull(c.branchID), positiveOrNull(c.pickupNo), c.from, c.to,
           core::text::trimToVarchar222(c.source), core::text::trimToVarchar222(c.notes), handler::writerID(c.userID)});
}

}  // namespace qorvan::pos
