/*
 * Reads pickup orders and their production tasks and turns them into the snapshot shown at the
 * counter. One query fetches the order with its live invoice, a second counts its tasks by status,
 * and buildPickupSnapshot derives the view and payment statuses from those values without touching
 * the database. The single and the batch count both go through PickupTaskCounts::add, so a status
 * is sorted by one rule. The column order of pickupOrderCoreQuery and the indexes in
 * scanPickupOrderCore form one contract and must change together.
 */
#include "pos/pickup_board.hpp"

#include "core/json_ids.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/id_list.hpp"
#include "handler/request_input.hpp"
#include "sales/till/active_orders.hpp"
#include "sales/till/fulfillment.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;
using nlohmann::ordered_json;

// IS DISTINCT FROM TRUE also keeps rows whose flag is NULL, which a plain "<> TRUE" would drop.
constexpr std::string_view kLiveTask = "\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE";

// NULL, 0 and negative ids all become "no id", so later code has one case to test.
std::optional<int64_t> positive(std::optional<int64_t> v) { return v && *v > 0 ? v : std::nullopt; }

}  // namespace

// Returns a changed copy and leaves the object as it was, so callers must assign the result.
// Counts with total 3 and open 3, given "Ready" twice, come back as total 5, open 3, ready 2.
PickupTaskCounts PickupTaskCounts::add(std::string_view status, int64_t times) const {
  PickupTaskCounts c = *this;
  const std::string_view s = text::trim_space(status);
  // Starting from open means an unknown status holds the order at "Preparing" and cannot make it
  // look ready.
  int64_t* field = &c.open;
  if (s == "Ready") field = &c.ready;
  else if (s == "PickedUp") field = &c.pickedUp;
  else if (s == "Served") field = &c.served;
  else if (s == "Rejected") field = &c.rejected;
  else if (s == "Cancelled") field = &c.cancelled;
  *field += times;
  c.total += times;
  return c;
}

ordered_json PickupTaskCounts::toJSON() const {
  return {{"total", total},   {"open", open},         {"ready", ready},        {"pickedUp", pickedUp},
          {"served", served}, {"rejected", rejected}, {"cancelled", cancelled}};
}

PickupTaskCounts loadPickupTaskCounts(const core::Context& ctx, const db::Querier& q, int64_t orderID,
                                      int64_t branchID) {
  PickupTaskCounts c;
  // Ids the column cannot hold match no task, so the answer is all zeros without a query.
  if (!handler::fitsIntegerColumn(orderID) || !handler::fitsIntegerColumn(branchID)) return c;
  // Groups form on the stored text, so " Ready" and "Ready" may arrive as two rows; add trims and
  // sums them.
  db::Rows rows = q.query(ctx,
                          "SELECT COALESCE(\"productionTaskStatus\", ''), COUNT(*) FROM \"productionTask\" "
                          "WHERE \"productionTaskActiveOrderId\" = ? AND \"productionTaskBranchId\" + 0 = ? AND " +
                              std::string(kLiveTask) + " GROUP BY 1",
                          {orderID, branchID});
  while (rows.next()) c = c.add(rows.get_string(0), rows.get_int64(1));
  return c;
}

std::map<int64_t, PickupTaskCounts> loadPickupTaskCountsBatch(const core::Context& ctx, db::Tx& tx,
                                                              std::span<const int64_t> orderIDs, int64_t branchID) {
  std::map<int64_t, PickupTaskCounts> out;
  if (orderIDs.empty() || !handler::fitsIntegerColumn(branchID)) return out;
  // The orders' tasks by the order index; the branch a plain test beside
  // it: planned with the branch index, every task of the branch was read.

  db::Rows rows =
      db::query_id_list(tx, ctx,
                        "SELECT \"productionTaskActiveOrderId\", COALESCE(\"productionTaskStatus\", ''), "
                        "COUNT(*) FROM \"productionTask\" WHERE \"productionTaskBranchId\" + 0 = ? AND " +
                            std::string(kLiveTask) + " AND \"productionTaskActiveOrderId\" IN ({ids}) GROUP BY 1, 2",
                        orderIDs, {branchID});
  while (rows.next()) {
    auto order = rows.opt_int64(0);
    if (!order) continue;
    // The first row of an order creates its entry at zero and later rows add to it: order 12 with
    // ("Ready", 2) and ("", 1) ends as total 3, ready 2, open 1.
    auto& c = out[*order];
    c = c.add(rows.get_string(1), rows.get_int64(2));
  }
  return out;
}

// The order of the tests is the rule. A collected or closed handoff hides everything about the
// kitchen, and one rejected task outweighs open ones: a pending order with rejected 1 and open 2
// shows "Rejected".
std::string derivePickupViewStatus(std::string_view handoffStatus, bool orderCancelled, bool orderFired,
                                   const PickupTaskCounts& counts) {
  const std::string handoff = normalizePickupHandoffStatus(handoffStatus);
  if (handoff != "Pending") return handoff;
  if (orderCancelled) return "Cancelled";
  if (counts.rejected > 0) return "Rejected";
  if (counts.cancelled > 0) return "Cancelled";
  if (counts.open > 0) return "Preparing";
  // No open, rejected or cancelled task is left here, so a total above 0 means all are ready,
  // picked up or served. A fired order without tasks has nothing to wait for and is ready too.
  if (counts.total != 0 || orderFired) return "ReadyForPickup";
  return "Created";
}

// A deleted invoice is not joined by pickupOrderCoreQuery, so its status arrives blank and gives
// "None" even though the order still carries the invoice id.
std::string normalizePickupPaymentStatus(std::optional<int64_t> invoiceID, std::string_view invoiceStatus) {
  const std::string_view s = text::trim_space(invoiceStatus);
  if (!invoiceID || *invoiceID <= 0 || s.empty()) return "None";
  if (text::equal_fold(s, "Posted")) return "Posted";
  return std::string(s);
}

// Only the kitchen status decides; the commercial status is not consulted.
bool pickupOrderIsCancelled(const PickupOrderCore& o) {
  return text::equal_fold(text::trim_space(o.kitchenStatus), "Cancelled");
}

// Either sign is enough: a fired time, or a kitchen status beyond "Open". "Cancelled" without a
// time therefore counts as fired, which is harmless to the view status because cancellation is
// tested first.
bool pickupOrderWasFired(const PickupOrderCore& o) {
  if (!text::trim_space(o.firedAt).empty()) return true;
  const std::string_view k = text::trim_space(o.kitchenStatus);
  return !k.empty() && !text::equal_fold(k, "Open");
}

// The invoice's deleted test sits in the join condition; in the WHERE clause it would remove the
// order along with its deleted invoice. The text ends inside the WHERE clause, so additions start
// with " AND".
std::string pickupOrderCoreQuery() {
  return "SELECT o.\"posActiveOrderId\", COALESCE(o.\"posActiveOrderBranchId\", 0), o.\"posActiveOrderSalesInvoiceId\", "
         "COALESCE(o.\"posActiveOrderPickupNo\", 0), CAST(o.\"posActiveOrderPickupBusinessDate\" AS VARCHAR(30)), "
         "si.\"salesInvoiceCustomerTxt\", si.\"salesInvoiceStatus\", o.\"posActiveOrderDiningTableId\", "
         "o.\"posActiveOrderTableLabel\", COALESCE(o.\"posActiveOrderCheckNo\", 0), "
         "COALESCE(o.\"posActiveOrderSessionId\", 0), o.\"posActiveOrderFulfillment\", "
         "o.\"posActiveOrderHandoffStatus\", o.\"posActiveOrderKitchenStatus\", o.\"posActiveOrderCommercialStatus\", "
         "CAST(o.\"posActiveOrderDateTime\" AS VARCHAR(30)), CAST(o.\"posActiveOrderFiredAt\" AS VARCHAR(30)), "
         "CAST(o.\"posActiveOrderCollectedAt\" AS VARCHAR(30)), CAST(o.\"posActiveOrderClosedAt\" AS VARCHAR(30)) "
         "FROM \"posActiveOrder\" o LEFT JOIN \"salesInvoice\" si ON si.\"salesInvoiceId\" = "
         "o.\"posActiveOrderSalesInvoiceId\" AND si.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
         "WHERE o.\"posActiveOrderBranchId\" = ? AND o.\"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE";
}

// Indexes follow the select list from 0 (id) to 18 (closed time). Apart from the id, the columns
// read with get_int64 are those the query wraps in COALESCE; the others may be NULL and go through
// the optional readers.
PickupOrderCore scanPickupOrderCore(const db::Row& r) {
  auto str = [&](int i) { return r.opt_string(i).value_or(""); };
  PickupOrderCore o;
  o.id = r.get_int64(0);
  o.branchID = r.get_int64(1);
  o.salesInvoiceID = positive(r.opt_int64(2));
  o.pickupNo = r.get_int64(3);
  o.businessDate = str(4);
  o.customerTxt = str(5);
  o.invoiceStatus = str(6);
  o.diningTableID = positive(r.opt_int64(7));
  o.tableLabel = str(8);
  o.checkNo = r.get_int64(9);
  o.sessionID = r.get_int64(10);
  o.fulfillment = coerceStoredFulfillment(str(11));
  // Normalised at reading, so the JSON shows the same handoff status the view status is derived
  // from.
  o.handoffStatus = normalizePickupHandoffStatus(str(12));
  o.kitchenStatus = str(13);
  o.commercial = str(14);
  o.createdAt = str(15);
  o.firedAt = str(16);
  o.collectedAt = str(17);
  o.closedAt = str(18);
  return o;
}

std::optional<PickupOrderCore> loadPickupOrderCoreInBranch(const core::Context& ctx, const db::Querier& q,
                                                           int64_t orderID, int64_t branchID) {
  if (orderID < 1 || !handler::fitsIntegerColumn(orderID) || !handler::fitsIntegerColumn(branchID)) return std::nullopt;
  std::string sql = pickupOrderCoreQuery();
  sql.append(" AND o.\"posActiveOrderId\" = ?");
  // The branch parameter comes first because its placeholder is in the base query; the order id
  // belongs to the appended condition. Swapped, the query would still run but look for the wrong
  // row.
  auto r = q.query_row(ctx, sql, {branchID, orderID});
  if (!r) return std::nullopt;
  return scanPickupOrderCore(*r);
}

// The branch id and the raw invoice status are left out; the invoice shows only as its id and the
// normalised payment status. Missing times are empty strings, not null.
ordered_json PickupSnapshot::toJSON() const {
  return {{"activeOrderId", core.id},
          {"invoiceId", core::int64OrNull(core.salesInvoiceID)},
          {"pickupNo", core.pickupNo},
          {"pickupBusinessDate", core.businessDate},
          {"customer", core.customerTxt},
          {"diningTableId", core::int64OrNull(core.diningTableID)},
          {"tableLabel", core.tableLabel},
          {"checkNo", core.checkNo},
          {"sessionId", core.sessionID},
          {"fulfillment", core.fulfillment},
          {"handoffStatus", core.handoffStatus},
          {"viewStatus", viewStatus},
          {"paymentStatus", paymentStatus},
          {"kitchenStatus", core.kitchenStatus},
          {"commercialStatus", core.commercial},
          {"taskCounts", taskCounts.toJSON()},
          {"createdAt", core.createdAt},
          {"firedAt", core.firedAt},
          {"collectedAt", core.collectedAt},
          {"closedAt", core.closedAt}};
}

// The counts must belong to the same order, which is not checked here. A pending order with
// kitchen status "Fired", one open task and invoice 9 "posted" gives "Preparing" and "Posted".
PickupSnapshot buildPickupSnapshot(const PickupOrderCore& core, const PickupTaskCounts& counts) {
  PickupSnapshot s{.core = core, .taskCounts = counts};
  s.viewStatus =
      derivePickupViewStatus(core.handoffStatus, pickupOrderIsCancelled(core), pickupOrderWasFired(core), counts);
  s.paymentStatus = normalizePickupPaymentStatus(core.salesInvoiceID, core.invoiceStatus);
  return s;
}

// Tasks are counted only once the order is found in the branch, so a miss costs at most one query.
std::optional<PickupSnapshot> loadPickupSnapshot(const core::Context& ctx, const db::Querier& q, int64_t orderID,
                                                 int64_t branchID) {
  auto core = loadPickupOrderCoreInBranch(ctx, q, orderID, branchID);
  if (!core) return std::nullopt;
  return buildPickupSnapshot(*core, loadPickupTaskCounts(ctx, q, orderID, branchID));
}

}  // namespace qorvan::pos
