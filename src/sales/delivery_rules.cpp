/*
 * Holds the rules for a delivery's status and the transactional writes that follow them. A move
 * goes through applySalesDeliveryTransitionTx, which checks the word, the move table and the
 * payment gate before a guarded update and a history entry. Creation goes through
 * ensureActiveSalesDeliveryTx, which locks the invoice first so that callers for one invoice take
 * turns. The functions ending in Tx work in the caller's transaction and leave the commit to it.
 * The rest translate compat status words and read branch settings, with a default where a setting
 * is blank.
 */
#include "sales/delivery_rules.hpp"

#include <array>
#include <climits>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/till/fulfillment.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

using core::text::trimmed;
// A user id of 0 or below is stored as NULL, not as the number.
db::Value userValue(int64_t userID) { return userID > 0 ? db::Value(userID) : db::Value(); }
db::Value optID(const std::optional<int64_t>& v) { return v ? db::Value(*v) : db::Value(); }

// Matched exactly, including case, by isValidSalesDeliveryStatus. A new status also needs its rows
// in kMoves, or no delivery can move into or out of it.
constexpr std::array<std::string_view, 6> kStatuses = {"Pending",   "Assigned", "OutForDelivery",
                                                       "Delivered", "Failed",   "Cancelled"};

// Up to three targets for one status; an empty string fills an unused place.
struct Move {
  std::string_view from;
  std::array<std::string_view, 3> to;
};
// "Delivered" and "Cancelled" have no row, so nothing leads out of them. "Failed" may be assigned
// again or sent out directly.
constexpr Move kMoves[] = {
    {"Pending", {"Assigned", "Cancelled", ""}},
    {"Assigned", {"OutForDelivery", "Cancelled", "Pending"}},
    {"OutForDelivery", {"Delivered", "Failed", "Cancelled"}},
    {"Failed", {"Assigned", "OutForDelivery", "Cancelled"}},
};

// Null settings, an absent key and a blank value all give an empty string, so callers need one
// test for "not set".
std::string settingOf(const BranchSettings* s, std::string_view key) {
  if (!s) return {};
  auto it = s->find(key);
  return it == s->end() ? std::string() : trimmed(it->second);
}

}  // namespace

bool isValidSalesDeliveryStatus(std::string_view s) {
  for (auto v : kStatuses) {
    if (s == v) return true;
  }
  return false;
}

// Staying on the same status is allowed even for a word the table does not know, so a caller that
// needs a valid word must check it separately. "Pending" to "Delivered" is false: the path runs
// through "Assigned" and "OutForDelivery".
bool canTransitionSalesDelivery(std::string_view from, std::string_view to) {
  from = text::trim_space(from);
  to = text::trim_space(to);
  if (from == to) return true;
  for (const auto& m : kMoves) {
    if (m.from != from) continue;
    for (auto t : m.to) {
      // The empty filler is skipped, else a blank target would be accepted from "Pending".
      if (!t.empty() && t == to) return true;
    }
    return false;
  }
  return false;
}

// True when this move needs a posted invoice. With "onDelivery" the gate stands at
// "OutForDelivery" and "Delivered"; with "atPostOnly" this function asks for nothing; any other
// value, blank included, puts it at "Assigned".
bool deliveryPayGateRequiresPosted(std::string_view payWhen, std::string_view from, std::string_view to) {
  from = text::trim_space(from);
  to = text::trim_space(to);
  if (from == to || to.empty()) return false;
  const std::string_view setting = text::trim_space(payWhen);
  if (setting == "atPostOnly") return false;
  if (setting == "onDelivery") return to == "OutForDelivery" || to == "Delivered";
  return to == "Assigned";
}

// The checks come before the write, so a refused move changes nothing. A blank "from" is not taken
// as "Pending" here: it has no row in the move table and is refused, so the caller passes the
// status as read.
void applySalesDeliveryTransitionTx(const core::Context& ctx, db::Tx& tx, const SalesDeliveryTransitionInput& in) {
  const std::string from = trimmed(in.from), to = trimmed(in.to);
  if (!isValidSalesDeliveryStatus(to)) fail(codes::kInvalidStatus);
  if (!canTransitionSalesDelivery(from, to)) fail(codes::kInvalidStatusTransition);
  if (deliveryPayGateRequiresPosted(in.payWhen, from, to) && (in.invoiceID <= 0 || !in.invoicePosted)) {
    fail(codes::kDeliveryPaymentRequired);
  }
  // A repeated status succeeds without a write or a history entry, and before the delivery id is
  // looked at.
  if (from == to) return;
  if (in.deliveryID <= 0 || in.deliveryID > INT32_MAX) fail(codes::kConcurrentModification);
  std::string sql =
      "UPDATE \"salesDelivery\" SET \"salesDeliveryStatus\" = ?, \"salesDeliveryDeliveredAt\" = "
      "CASE WHEN ? THEN CURRENT_TIMESTAMP ELSE \"salesDeliveryDeliveredAt\" END, \"salesDeliveryUserId\" = ?, "
      "\"salesDeliveryDateTime\" = CURRENT_TIMESTAMP";
  // The values stand in the order of the question marks. Each optional column below must add its
  // SQL and its value together, and the id and old status come last for the WHERE.
  std::vector<db::Value> params = {to, to == "Delivered", userValue(in.userID)};
  // Without a driver id the stored driver stays as it is. With an id but a blank name, only the id
  // changes.
  if (in.driverID > 0) {
    sql += ", \"salesDeliveryDriverId\" = ?";
    params.emplace_back(in.driverID);
    const std::string driverTxt = text::trimToVarchar222(in.driverTxt);
    if (!driverTxt.empty()) {
      sql += ", \"salesDeliveryDriverTxt\" = ?";
      params.emplace_back(driverTxt);
    }
  }
  // A delivery without a status is read as "Pending", and guarded so.
  sql +=
      " WHERE \"salesDeliveryId\" = ? AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE "
      "AND TRIM(COALESCE(\"salesDeliveryStatus\", 'Pending')) = ?";
  params.emplace_back(in.deliveryID);
  params.emplace_back(from);
  // Zero rows means the delivery was deleted or its status is no longer "from". If two callers
  // both move from "Pending", the later one finds "Assigned" and fails here, so no history is
  // written for a move that did not happen.
  if (tx.exec(ctx, sql, params) != 1) fail(codes::kConcurrentModification);
  insertSalesDeliveryStatusHistory(ctx, tx, in.deliveryID, from, to, in.notes, in.userID);
}

// WITH LOCK holds the invoice row until the transaction ends, so work that starts here is
// serialised per invoice. Returns the stored fulfilment mode, or an empty string when it is NULL.
std::string lockSalesInvoiceForDelivery(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  if (invoiceID <= 0 || invoiceID > INT32_MAX) fail(codes::kNotFound);
  try {
    auto r = tx.query_row(ctx,
                          "SELECT \"salesInvoiceFulfillmentMode\" AS \"m\" FROM \"salesInvoice\" "
                          "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                          {invoiceID});
    if (!r) fail(codes::kNotFound);
    return r->opt_string("m").value_or("");
  } catch (const core::Error& e) {
    // Only a lock conflict gets its own code; the "notFound" raised inside the try passes on
    // unchanged.
    if (isFirebirdLockConflict(&e)) fail(codes::kDeliveryLockConflict);
    throw;
  }
}

// The lowest id among live deliveries that are not cancelled; a delivered or failed one still
// counts. MIN yields a row even without a match, so "none" shows as a NULL id.
std::optional<int64_t> findActiveSalesDeliveryIDTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  if (invoiceID <= 0 || invoiceID > INT32_MAX) return std::nullopt;
  auto r = tx.query_row(ctx,
                        "SELECT MIN(\"salesDeliveryId\") AS \"id\" FROM \"salesDelivery\" "
                        "WHERE \"salesDeliverySalesInvoiceId\" = ? AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE "
                        "AND COALESCE(\"salesDeliveryStatus\", '') <> 'Cancelled'",
                        {invoiceID});
  if (!r) return std::nullopt;
  return r->opt_int64("id");
}

// Blank, "pending" and "cancelled" in any case let the invoice be unposted; every other word
// blocks it, unknown ones too.
bool deliveryStatusBlocksInvoiceUnpost(std::string_view status) {
  const std::string s = text::to_lower(text::trim_space(status));
  return !(s.empty() || s == "pending" || s == "cancelled");
}

namespace {
// A database without the table (or the column) has nothing of it to undo.
bool missingTableOrColumn(const std::exception& e) {
  if (db::is_table_unknown(e)) return true;
  const std::string t = text::to_lower(e.what());
  return t.find("column unknown") != std::string::npos || t.find("does not exist") != std::string::npos;
}
}  // namespace

// Looks at the newest live delivery of the invoice only. None at all is fine and changes nothing;
// one already under way is refused.
void softDeletePendingDeliveryForInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID) {
  if (invoiceID <= 0 || invoiceID > INT32_MAX) return;
  std::optional<db::Row> newest;
  try {
    newest = tx.query_row(ctx,
                          "SELECT FIRST 1 \"salesDeliveryId\" AS \"id\", COALESCE(\"salesDeliveryStatus\", '') AS \"s\" "
                          "FROM \"salesDelivery\" WHERE \"salesDeliverySalesInvoiceId\" = ? "
                          "AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"salesDeliveryId\" DESC",
                          {invoiceID});
  } catch (const std::exception& e) {
    // A cancelled or expired context is rethrown first, so it is not mistaken for a missing table.
    if (!ctx.err().empty() || !missingTableOrColumn(e)) throw;
    return;
  }
  if (!newest) return;
  // Kept as stored, untrimmed, since the update compares it again. If the status changed in
  // between, no row matches and the call fails instead of deleting a delivery that has started.
  const std::string status = newest->get_string("s");
  if (deliveryStatusBlocksInvoiceUnpost(status)) throw core::Error::refusal(codes::kDeliveryInProgress);
  const int64_t changed =
      tx.exec(ctx,
              "UPDATE \"salesDelivery\" SET \"salesDeliveryIsDeleted\" = TRUE, \"salesDeliveryUserId\" = ?, "
              "\"salesDeliveryDateTime\" = CURRENT_TIMESTAMP WHERE \"salesDeliveryId\" = ? "
              "AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(\"salesDeliveryStatus\", '') = ?",
              {userValue(userID), newest->get_int64("id"), status});
  if (changed != 1) fail(codes::kConcurrentModification);
}

void insertSalesDeliveryStatusHistory(const core::Context& ctx, db::Tx& tx, int64_t deliveryID, std::string_view from,
                                      std::string_view to, std::string_view notes, int64_t userID) {
  tx.exec(ctx,
          "INSERT INTO \"salesDeliveryStatusHistory\" (\"salesDeliveryId\", \"salesDeliveryStatusHistoryFromStatus\", "
          "\"salesDeliveryStatusHistoryToStatus\", \"salesDeliveryStatusHistoryNotes\", "
          "\"salesDeliveryStatusHistoryIsDeleted\", \"salesDeliveryStatusHistoryUserId\", "
          "\"salesDeliveryStatusHistoryDateTime\") VALUES (?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP)",
          {deliveryID, std::string(from), std::string(to), trimmed(notes), userValue(userID)});
}

// Returns the invoice's active delivery, or makes one; the flag is true only when this call
// inserted it. An existing delivery is returned as it is: the given fields are neither checked nor
// applied to it.
EnsuredSalesDelivery ensureActiveSalesDeliveryTx(const core::Context& ctx, db::Tx& tx,
                                                 const SalesDeliveryEnsureFields& f, int64_t userID,
                                                 std::string_view historySource) {
  if (f.salesInvoiceID <= 0) fail(codes::kInvoiceRequiredForDeliveryAt500);
  // The lock has to come before the search. Otherwise two callers could both find nothing and both
  // insert.
  const std::string mode = lockSalesInvoiceForDelivery(ctx, tx, f.salesInvoiceID);
  if (pos::coerceStoredFulfillment(mode) != "Delivery") fail(codes::kNotDeliveryInvoice);
  if (auto id = findActiveSalesDeliveryIDTx(ctx, tx, f.salesInvoiceID)) return {*id, false};
  std::string status = trimmed(f.status);
  if (status.empty()) status = "Pending";
  if (!isValidSalesDeliveryStatus(status)) fail(codes::kInvalidStatus);
  std::string source = trimmed(historySource);
  if (source.empty()) source = "ensure";
  int64_t id = 0;
  try {
    auto r = tx.query_row(
        ctx,
        "INSERT INTO \"salesDelivery\" (\"salesDeliverySalesInvoiceId\", \"salesDeliveryDeliveryZoneId\", "
        "\"salesDeliveryDriverId\", \"salesDeliveryDriverTxt\", \"salesDeliveryDriverPhone\", \"salesDeliveryAddress\", "
        "\"salesDeliveryPhone1\", \"salesDeliveryPhone2\", \"salesDeliveryFee\", \"salesDeliveryStatus\", "
        "\"salesDeliveryNotes\", \"salesDeliveryRecipientName\", \"salesDeliveryScheduledAt\", "
        "\"salesDeliveryIsDeleted\", \"salesDeliveryUserId\", \"salesDeliveryDateTime\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"salesDeliveryId\"",
        {f.salesInvoiceID, optID(f.deliveryZoneID), optID(f.driverID), text::trimToVarchar222(f.driverTxt),
         text::trimToVarchar222(f.driverPhone), text::trimToVarchar222(f.address), text::trimToVarchar222(f.phone1),
         text::trimToVarchar222(f.phone2), f.fee, status, text::trimToVarchar222(f.notes),
         text::trimToVarchar222(f.recipientName),
         f.scheduledAt ? db::Value(core::LocalCivil(*f.scheduledAt)) : db::Value(), userValue(userID)});
    id = r->get_int64("salesDeliveryId");
  } catch (const std::exception&) {
    // If the insert failed but an active delivery can now be found, that one is the answer;
    // otherwise the insert's own error goes on.
    if (auto again = findActiveSalesDeliveryIDTx(ctx, tx, f.salesInvoiceID)) return {*again, false};
    throw;
  }
  // The first history entry has an empty "from", and its note names the source, "ensure" when none
  // was given.
  insertSalesDeliveryStatusHistory(ctx, tx, id, "", status, source, userID);
  applySalesDeliveryCodExpectedTx(ctx, tx, id, f.salesInvoiceID, f.fee);
  return {id, true};
}

// Judged by the message text, as lower case, so it also works on an error that has been wrapped,
// provided the text is kept. Null is no conflict.
bool isFirebirdLockConflict(const std::exception* e) {
  if (!e) return false;
  const std::string t = text::to_lower(e->what());
  return t.find("lock conflict") != std::string::npos || t.find("deadlock") != std::string::npos ||
         t.find("update conflicts") != std::string::npos;
}

// Ignores case and outer spaces and returns the listed spelling: " dispatch " gives "Dispatch".
std::string normalizeCompatDeliveryStatus(std::string_view s) {
  const std::string_view t = text::trim_space(s);
  for (std::string_view w : {"Packing", "Dispatch", "OutForDelivery", "Delivered"}) {
    if (text::equal_fold(t, w)) return std::string(w);
  }
  fail(codes::kInvalidStatus);
}

// "Packing" has no stored status to move to, so it gives an empty one with the flag set; callers
// must test the flag before using the status.
CompatStatusTarget mapCompatStatusToSoT(std::string_view s) {
  const std::string w = normalizeCompatDeliveryStatus(s);
  if (w == "Packing") return {"", true};
  if (w == "Dispatch") return {"Assigned", false};
  return {w, false};
}

// The reverse direction: blank and "Pending" show as "Packing", "Assigned" as "Dispatch". "Failed"
// and "Cancelled" have no compat word and pass through.
std::string projectCompatDeliveryStatus(std::string_view status) {
  const std::string s = trimmed(status);
  if (s.empty() || s == "Pending") return "Packing";
  if (s == "Assigned") return "Dispatch";
  return s;
}

std::string normalizeDeliveryQueueAt(std::string_view s) {
  return text::equal_fold(text::trim_space(s), "atPost") ? "atPost" : "atFire";
}

// The first key that is not blank decides, even if its value is unknown: "xyz" under
// "delivery.queueAt" gives "atFire" and the restaurant key is not read.
std::string resolveDeliveryQueueAt(const BranchSettings* settings) {
  if (auto v = settingOf(settings, "delivery.queueAt"); !v.empty()) return normalizeDeliveryQueueAt(v);
  if (auto v = settingOf(settings, "restaurant.delivery.queueAt"); !v.empty()) return normalizeDeliveryQueueAt(v);
  return "atFire";
}

// Follows the same key order, but the value must match exactly, case included; anything else
// becomes "beforeDispatch".
std::string resolveDeliveryPayWhenSetting(const BranchSettings* settings) {
  std::string v = settingOf(settings, "delivery.payWhen");
  if (v.empty()) v = settingOf(settings, "restaurant.delivery.payWhen");
  if (v == "atPostOnly" || v == "onDelivery") return v;
  return "beforeDispatch";
}

// With "atPost" a fired but unposted invoice stays hidden; with "atFire" either one is enough.
bool deliveryQueueVisibleForQueueAt(std::string_view queueAt, std::string_view invoiceStatus, bool fired) {
  const bool posted = text::equal_fold(text::trim_space(invoiceStatus), "Posted");
  if (normalizeDeliveryQueueAt(queueAt) == "atPost") return posted;
  return fired || posted;
}

// True while at least one live task is outside the listed finished states; a task with a NULL
// status counts as open. An invoice without tasks is not incomplete.
bool productionIncompleteForInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    int64_t invoiceID) {
  if (invoiceID <= 0 || invoiceID > INT32_MAX) return false;
  try {
    auto r =
        db->query_row(ctx,
                      "SELECT COUNT(*) AS \"n\" FROM \"productionTask\" WHERE \"productionTaskSalesInvoiceId\" = ? "
                      "AND \"productionTaskIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(\"productionTaskStatus\", '') "
                      "NOT IN ('Ready', 'PickedUp', 'Served', 'Cancelled', 'Rejected')",
                      {invoiceID});
    return r && r->get_int64("n") > 0;
  } catch (const std::exception& e) {
    // Lower-cased because the search words are. A database without the task table has nothing in
    // production, so the answer is false.
    const std::string t = text::to_lower(e.what());
    if (t.find("productiontask") != std::string::npos || t.find("does not exist") != std::string::npos ||
        t.find("table unknown") != std::string::npos) {
      return false;
    }
    throw;
  }
}

}  // namespace qorvan::sales
