/*
 * Reads kitchen tasks from the database and turns them, alone or grouped under tickets, into the
 * JSON clients receive. One SELECT text and one scan function work as a pair by column position,
 * so that every query built on the text yields the same row. loadTasksForTickets adds the filter
 * and order for a set of tickets, and the ticket view then writes out its tasks through the task's
 * own toJSON.
 */
#include "pos/restaurant_ops/production_tasks.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/id_list.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "pos/restaurant_ops/queries.hpp"
#include "sales/till/codes.hpp"
#include "pos/restaurant_ops/states.hpp"

namespace qorvan::restaurant {

// Gives back the trimmed word when it is one of kWords, and throws kInvalidStatus otherwise, so a
// caller that gets a value can store it without checking again.
std::string normalizeProdTaskStatus(std::string_view status) {
  const std::string s = core::text::trimmed(status);
  if (core::isState(states::kitchen_task::kWords, s)) return s;
  throw core::Error::coded(codes::kInvalidStatus);
}

// The 37 columns are read by position, 0 to 36, in scanProductionTaskRow: add or move one in both
// places. There is no WHERE, so callers append theirs and must leave out deleted tasks themselves.
// Left joins keep a task whose center, batch or order is gone. The order's present table goes
// before the one the batch was fired for. Elapsed minutes count minute boundaries up to now, so
// 12:00:50 to 12:01:05 gives 1, and they go on rising after the task is ready.
const char* const kProductionTaskSelect =
    "SELECT t.\"productionTaskId\", t.\"productionTaskBatchId\", t.\"productionTaskActiveOrderId\", "
    "t.\"productionTaskSalesInvoiceId\", t.\"productionTaskSalesInvoiceLineId\", t.\"productionTaskCenterId\", "
    "c.\"productionCenterTxt\", t.\"productionTaskTicketId\", t.\"productionTaskItemId\", t.\"productionTaskItemTxt\", "
    "t.\"productionTaskQty\", t.\"productionTaskModifiersTxt\", t.\"productionTaskSeatTxt\", "
    "t.\"productionTaskGuestName\", t.\"productionTaskCourseTxt\", t.\"productionTaskIDepartmentId\", "
    "t.\"productionTaskStatus\", t.\"productionTaskRejectReason\", b.\"productionBatchFulfillment\", "
    "b.\"productionBatchFulfillmentSnap\", COALESCE(o.\"posActiveOrderDiningTableId\", "
    "b.\"productionBatchDiningTableId\"), t.\"productionTaskVisitId\", t.\"productionTaskBranchId\", "
    "o.\"posActiveOrderCheckNo\", o.\"posActiveOrderPickupNo\", o.\"posActiveOrderTableLabel\", "
    "c.\"productionCenterCanPrepare\", c.\"productionCenterCanReject\", c.\"productionCenterCanServe\", "
    "t.\"productionTaskExpectedPrepMinutes\", t.\"productionTaskMaxPrepMinutes\", "
    "t.\"productionTaskActualPrepMinutes\", "
    "DATEDIFF(MINUTE FROM COALESCE(t.\"productionTaskSentAt\", t.\"productionTaskDateTime\") TO CURRENT_TIMESTAMP), "
    "t.\"productionTaskIsOverMax\", CAST(t.\"productionTaskSentAt\" AS VARCHAR(30)), "
    "CAST(t.\"productionTaskReadyAt\" AS VARCHAR(30)), CAST(t.\"productionTaskDateTime\" AS VARCHAR(30)) "
    "FROM \"productionTask\" t "
    "LEFT JOIN \"productionCenter\" c ON c.\"productionCenterId\" = t.\"productionTaskCenterId\" "
    "LEFT JOIN \"productionBatch\" b ON b.\"productionBatchId\" = t.\"productionTaskBatchId\" "
    "LEFT JOIN \"posActiveOrder\" o ON o.\"posActiveOrderId\" = t.\"productionTaskActiveOrderId\"";

// Just the id must be present; any other column may be NULL. Optional members keep that absence,
// while batch, center, check and pickup numbers become 0 and texts become empty.
ProductionTaskRow scanProductionTaskRow(const db::Row& r) {
  ProductionTaskRow t;
  const auto text = [&](int i) { return r.opt_string(i).value_or(""); };
  t.id = r.get_int64(0);
  t.batchId = r.opt_int64(1).value_or(0);
  t.activeOrderId = r.opt_int64(2);
  t.salesInvoiceId = r.opt_int64(3);
  t.salesInvoiceLineId = r.opt_int64(4);
  t.centerId = r.opt_int64(5).value_or(0);
  t.centerTxt = text(6);
  t.ticketId = r.opt_int64(7);
  t.itemId = r.opt_int64(8);
  t.itemTxt = text(9);
  // A task without a quantity reads as a default Decimal instead of failing the whole list.
  t.qty = r.opt_decimal(10).value_or(core::Decimal());
  t.modifiersTxt = text(11);
  t.seatTxt = text(12);
  t.guestName = text(13);
  t.courseTxt = text(14);
  t.iDepartmentId = r.opt_int64(15);
  t.status = text(16);
  t.rejectReason = text(17);
  t.fulfillment = text(18);
  t.fulfillmentSnap = text(19);
  t.diningTableId = r.opt_int64(20);
  t.visitId = r.opt_int64(21);
  t.branchId = r.opt_int64(22);
  t.checkNo = r.opt_int64(23).value_or(0);
  t.pickupNo = r.opt_int64(24).value_or(0);
  t.tableLabel = text(25);
  // These three fallbacks match the column defaults of productionCenter, so a task whose center is
  // missing may be prepared and rejected but not served.
  t.canPrepare = r.opt_bool(26).value_or(true);
  t.canReject = r.opt_bool(27).value_or(true);
  t.canServe = r.opt_bool(28).value_or(false);
  t.expectedPrepMinutes = r.opt_int64(29);
  t.maxPrepMinutes = r.opt_int64(30);
  t.actualPrepMinutes = r.opt_int64(31);
  t.elapsedMinutes = r.opt_int64(32).value_or(0);
  t.isOverMax = r.opt_bool(33).value_or(false);
  t.sentAt = text(34);
  t.readyAt = text(35);
  t.dateTime = text(36);
  return t;
}

// The keys go out in the order they are set here, as ordered_json keeps insertion order. A missing
// batch or center is written as 0, since the scan has already replaced the NULL, while the
// optional ids go through jsonIdOrNull.
nlohmann::ordered_json ProductionTaskRow::toJSON() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["batchId"] = batchId;
  j["activeOrderId"] = jsonIdOrNull(activeOrderId);
  j["salesInvoiceId"] = jsonIdOrNull(salesInvoiceId);
  j["salesInvoiceLineId"] = jsonIdOrNull(salesInvoiceLineId);
  j["centerId"] = centerId;
  j["centerTxt"] = centerTxt;
  j["ticketId"] = jsonIdOrNull(ticketId);
  j["itemId"] = jsonIdOrNull(itemId);
  j["itemTxt"] = itemTxt;
  // Leaves the exact decimal for a JSON number, so a client gets the nearest double; do sums on
  // qty itself.
  j["qty"] = qty.to_double();
  j["modifiersTxt"] = modifiersTxt;
  j["seatTxt"] = seatTxt;
  j["guestName"] = guestName;
  j["courseTxt"] = courseTxt;
  j["iDepartmentId"] = jsonIdOrNull(iDepartmentId);
  j["status"] = status;
  j["rejectReason"] = rejectReason;
  j["fulfillment"] = fulfillment;
  j["fulfillmentSnap"] = fulfillmentSnap;
  j["diningTableId"] = jsonIdOrNull(diningTableId);
  j["visitId"] = jsonIdOrNull(visitId);
  j["branchId"] = jsonIdOrNull(branchId);
  j["checkNo"] = checkNo;
  j["pickupNo"] = pickupNo;
  j["tableLabel"] = tableLabel;
  j["canPrepare"] = canPrepare;
  j["canReject"] = canReject;
  j["canServe"] = canServe;
  j["expectedPrepMinutes"] = jsonIdOrNull(expectedPrepMinutes);
  j["maxPrepMinutes"] = jsonIdOrNull(maxPrepMinutes);
  j["actualPrepMinutes"] = jsonIdOrNull(actualPrepMinutes);
  j["elapsedMinutes"] = elapsedMinutes;
  j["isOverMax"] = isOverMax;
  j["sentAt"] = sentAt;
  j["readyAt"] = readyAt;
  j["dateTime"] = dateTime;
  return j;
}

// Writes rollupStatus as the view holds it and does not work it out from the tasks, so whoever
// fills the view must set both consistently.
nlohmann::ordered_json ProductionTicketView::toJSON() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["batchId"] = batchId;
  j["centerId"] = centerId;
  j["centerTxt"] = centerTxt;
  j["activeOrderId"] = jsonIdOrNull(activeOrderId);
  j["salesInvoiceId"] = jsonIdOrNull(salesInvoiceId);
  j["diningTableId"] = jsonIdOrNull(diningTableId);
  j["fulfillment"] = fulfillment;
  j["fulfillmentSnap"] = fulfillmentSnap;
  j["pickupNo"] = pickupNo;
  j["rollupStatus"] = rollupStatus;
  // Created as an array on purpose: a default JSON value is null, and a ticket without tasks would
  // then send null instead of an empty list.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& t : tasks) list.push_back(t.toJSON());
  j["tasks"] = std::move(list);
  j["dateTime"] = dateTime;
  return j;
}

// A ticket with no live task gets no entry in the map, so look it up with find and treat absence
// as an empty list. Tasks within a ticket are in id order.
std::map<int64_t, std::vector<ProductionTaskRow>> loadTasksForTickets(const core::Context& ctx, db::Tx& tx,
                                                                      std::span<const int64_t> ticketIDs) {
  std::map<int64_t, std::vector<ProductionTaskRow>> out;
  // An id no INTEGER column holds names no ticket.
  std::vector<int64_t> ids;
  for (int64_t id : ticketIDs) {
    if (org::fitsIntegerKey(id)) ids.push_back(id);
  }
  // With no usable id left there is nothing to ask for, and an empty IN list is not valid SQL.
  if (ids.empty()) return out;
  // The doubled braces come out of fmt as a literal {ids}, the mark query_id_list is given to put
  // the ids in. The SELECT text is passed as an argument, so fmt does not parse it for
  // placeholders.
  db::Rows rows = db::query_id_list(tx, ctx,
                                    fmt::format("{} WHERE t.\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE "
                                                "AND t.\"productionTaskTicketId\" IN ({{ids}}) "
                                                "ORDER BY t.\"productionTaskTicketId\", t.\"productionTaskId\"",
                                                kProductionTaskSelect),
                                    ids);
  while (rows.next()) {
    ProductionTaskRow t = scanProductionTaskRow(rows);
    // The IN filter lets no NULL ticket through, so the 0 merely satisfies the optional type.
    // Appending keeps the order of the query.
    out[t.ticketId.value_or(0)].push_back(std::move(t));
  }
  return out;
}

}  // namespace qorvan::restaurant
