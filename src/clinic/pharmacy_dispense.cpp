/*
 * Dispenses and takes back a pharmacy order's lines, keeping stock movements, line and order
 * statuses and the episode's charge lines in step within one transaction per request. Both
 * dispensing handlers turn their body into a map from line id to quantity and hand it to one
 * shared routine; the return handler runs its own mirror of that loop. Each path ensures its
 * tables first, locks the order row, then reads the lines, plans stock per line, writes the
 * dispensed quantities and charges, and moves the planned stock once after the loop. The order's
 * status is worked out last, from the lines as they then stand.
 */
#include "clinic/pharmacy_dispense.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "clinic/clinic_schema.hpp"
#include "clinic/clinical_order_schema.hpp"
#include "clinic/clinical_orders.hpp"
#include "clinic/hooks.hpp"
#include "clinic/module.hpp"
#include "clinic/request_parts.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"
#include "db/schema.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "vouchers/hospital_tables/medication_plan_table.hpp"
#include "org/branches.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "stock/inventory_movement.hpp"
#include "stock/line_consumption.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"

namespace qorvan::clinic {
namespace {

using core::Decimal;

// One millionth, the smallest step a Decimal made from micros can show. Quantities this close
// count as equal, both when a line is judged full and when a return is spread over charges.
const Decimal kTolerance = Decimal::from_micros(1);
constexpr size_t kMaxEntries = 500;

[[noreturn]] void refuse(int status, const char* code) { throw core::Error::refusal(status, code); }

// Entries whose line id and quantity are both above 0; a later entry of a
// line replaces an earlier one. A missing or unreadable body asks nothing.
template <typename F>
void eachBodyEntry(const http::Ctx& c, const char* key, F&& fn) {
  const std::optional<nlohmann::json> b = core::parseJsonBody(c.req().body);
  if (!b || !b->is_object() || !b->contains(key) || !(*b)[key].is_array()) return;
  const nlohmann::json& list = (*b)[key];
  // The limit counts raw entries, before the callback drops the unusable ones, so 501 entries are
  // refused even if few of them name a line.
  if (list.size() > kMaxEntries) refuse(400, "invalidBody");
  for (const auto& e : list) fn(e);
}

// Reads the "lines" array into a map. Entries of the wrong shape are skipped without an error, so
// the result can be empty, and the handlers that call this take an empty map as no choice of
// lines. An entry with quantity 0 is dropped, so it does not cancel an earlier entry for the same
// line.
RequestedQty requestedLines(const http::Ctx& c) {
  RequestedQty out;
  eachBodyEntry(c, "lines", [&](const nlohmann::json& e) {
    if (!e.is_object()) return;
    const auto id = handler::bodyInteger(e, "lineId");
    if (!id || *id < 1 || !e.contains("qty") || !e["qty"].is_number()) return;
    Decimal q;
    try {
      q = handler::decimalValue(e["qty"]);
    } catch (const std::exception&) {
      // A quantity that is a JSON number but cannot be turned into a Decimal refuses the whole
      // request, unlike a missing or non-numeric one, which only drops its entry.
      refuse(400, "invalidBody");
    }
    if (q.micros() > 0) out[*id] = q;
  });
  return out;
}

// The three table groups and the plan table before any transaction; the
// plan table's failure does not stop a dispensing.
void ensureDispenseTables(handler::Work& w) {
  w.ensure(ensurePharmacyLabOrderSchema);
  w.ensure(ensureVisitEpisodeSchema);
  w.ensure(stock::ensureInventoryMovementSchema);
  w.ensure(stock::ensureItemWarehouseQuantityDecimal);
  w.ensure(catalog::ensureItemSchema);
  w.ensure(org::ensureBranchSchema);
  try {
    w.ensure(hospital::ensureMARMedicationPlanSchema);
  } catch (const std::exception& e) {
    w.ctx().check();
    core::log_warn("pharmacy dispensing: medication plan table not made, plans stay unlinked: {}", e.what());
  }
}

// What the closures need from the order row. An episodeID of 0 stands for an order without an
// episode, since the query turns NULL into 0.
struct Order {
  int64_t episodeID = 0;
  std::string status;
};

// The order's row under its lock. A wait that ends because another request
// changed the order (a dispensing or return committed) answers 409: what
// this one was asked no longer matches.
Order lockOrder(const core::Context& ctx, db::Tx& tx, int64_t orderID) {
  std::optional<db::Row> r;
  try {
    // An id too large for the column skips the query and leaves the row empty, so it ends in the
    // same 404 as an unknown or deleted order.
    if (handler::fitsIntegerColumn(orderID))
      r = tx.query_row(ctx,
                       "SELECT COALESCE(\"pharmacyOrderEpisodeId\", 0), COALESCE(\"pharmacyOrderStatus\", '') FROM "
                       "\"pharmacyOrder\" WHERE \"pharmacyOrderId\" = ? AND \"pharmacyOrderIsDeleted\" IS DISTINCT "
                       "FROM TRUE WITH LOCK",
                       {orderID});
  } catch (const std::exception& e) {
    if (handler::isUpdateConflictAfterWait(e)) refuse(409, "concurrentDispense");
    throw;
  }
  if (!r) refuse(404, "notFound");
  return {r->get_int64(0), r->get_string(1)};
}

// One order line as read at the start of the transaction. qty and dispensed must stay as read,
// because setDispensed compares them with the stored row.
struct Line {
  int64_t id = 0, itemID = 0;
  std::string name;
  Decimal qty, dispensed, unitPrice;
};

// Reads the live lines in id order, with NULL numbers as 0. The query takes no lock of its own:
// call it after lockOrder, which holds off other dispensings and returns, and leave line edits to
// the check in setDispensed.
std::vector<Line> lockedLines(const core::Context& ctx, db::Tx& tx, int64_t orderID) {
  std::vector<Line> out;
  for (auto r = tx.query(ctx,
                         "SELECT \"pharmacyOrderLineId\", COALESCE(\"pharmacyOrderLineItemId\", 0), "
                         "COALESCE(\"pharmacyOrderLineItemTxt\", ''), COALESCE(\"pharmacyOrderLineQty\", 0), "
                         "COALESCE(\"pharmacyOrderLineDispensedQty\", 0), COALESCE(\"pharmacyOrderLineUnitPrice\", 0) "
                         "FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineOrderId\" = ? AND "
                         "\"pharmacyOrderLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"pharmacyOrderLineId\"",
                         {orderID});
       r.next();)
    out.push_back(
        {r.get_int64(0), r.get_int64(1), r.get_string(2), r.get_decimal(3), r.get_decimal(4), r.get_decimal(5)});
  return out;
}

// A stock step (the lines' planning, or their moving together once every
// line is planned); the planner's refusals answer 400 with their code.
void stockStep(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    std::exception_ptr mapped = stock::mapConsumptionErr(std::current_exception());
    try {
      std::rethrow_exception(mapped);
    } catch (const core::Error& e) {
      // Just these codes are restated as a 400. Another core::Error is rethrown with its own
      // status, and an exception of a different type passes through this handler untouched.
      for (const char* code : {"insufficientStock", "invalidQty", "warehouseRequired", "invalidItem",
                               "bomCycleDetected", "invalidInventoryConsumptionPolicy"})
        if (e.is(code)) throw core::Error::refusal(400, code);
      throw;
    }
  }
}

// The line's dispensed quantity set, matched by the quantities read under
// the order's lock: an edit committed since (edits do not take the order's
// lock) makes it match nothing.
void setDispensed(const core::Context& ctx, db::Tx& tx, const Line& l, Decimal next, std::string_view status,
                  std::optional<Decimal> price, int64_t user, const core::CivilTime& at) {
  // A dispensing passes a price and stores it on the line; a return passes none and leaves the
  // stored price alone. The COALESCE in the WHERE mirrors lockedLines, so a NULL quantity read as
  // 0 still matches. For example, a line read as 4 of 10 whose quantity is edited to 12 meanwhile
  // updates 0 rows.
  const int64_t n =
      price
          ? tx.exec(ctx,
                    "UPDATE \"pharmacyOrderLine\" SET \"pharmacyOrderLineDispensedQty\" = ?, "
                    "\"pharmacyOrderLineUnitPrice\" = ?, \"pharmacyOrderLineStatus\" = ?, "
                    "\"pharmacyOrderLineUserId\" = ?, \"pharmacyOrderLineDateTime\" = ? WHERE "
                    "\"pharmacyOrderLineId\" = ? AND COALESCE(\"pharmacyOrderLineDispensedQty\", 0) = ? AND "
                    "COALESCE(\"pharmacyOrderLineQty\", 0) = ?",
                    {next, *price, std::string(status), user, at, l.id, l.dispensed, l.qty})
          : tx.exec(ctx,
                    "UPDATE \"pharmacyOrderLine\" SET \"pharmacyOrderLineDispensedQty\" = ?, "
                    "\"pharmacyOrderLineStatus\" = ?, \"pharmacyOrderLineUserId\" = ?, "
                    "\"pharmacyOrderLineDateTime\" = ? WHERE \"pharmacyOrderLineId\" = ? AND "
                    "COALESCE(\"pharmacyOrderLineDispensedQty\", 0) = ? AND COALESCE(\"pharmacyOrderLineQty\", 0) = ?",
                    {next, std::string(status), user, at, l.id, l.dispensed, l.qty});
  // Throwing here abandons the closure, so the order does not go on with quantities that no longer
  // hold.
  if (n == 0) refuse(409, "concurrentDispense");
}

// Needs no check on the old status, since the callers hold the order's lock from lockOrder until
// this write.
void setOrderStatus(const core::Context& ctx, db::Tx& tx, int64_t orderID, std::string_view status, int64_t user,
                    const core::CivilTime& at) {
  tx.exec(ctx,
          "UPDATE \"pharmacyOrder\" SET \"pharmacyOrderStatus\" = ?, \"pharmacyOrderUserId\" = ?, "
          "\"pharmacyOrderDateTime\" = ? WHERE \"pharmacyOrderId\" = ?",
          {std::string(status), user, at, orderID});
}

// A "ManualCharge" line of the episode for an order line, its item the
// line's when it has one.
ChargeLine lineCharge(int64_t episodeID, const char* sourceKind, const Line& l, Decimal qty, Decimal unitPrice,
                      Decimal amount, std::string notes, int64_t user, const core::CivilTime& at) {
  // The amount comes from the caller and is not computed here, which lets a return pass a negative
  // price and amount. sourceKind and the line id together are what
  // applyPharmacyReturnToVisitCharges later searches by, so the kind text for a dispensing must
  // keep matching that query.
  return {.episodeID = episodeID,
          .sourceKind = sourceKind,
          .sourceID = l.id,
          .lineKind = "ManualCharge",
          .refID = l.itemID > 0 ? std::optional<int64_t>(l.itemID) : std::nullopt,
          .qty = qty,
          .unitPrice = unitPrice,
          .amount = amount,
          .notes = std::move(notes),
          .userID = user,
          .at = at};
}

// A line without a positive quantity counts as an order for 1. DispenseFullPharmacyOrder applies
// the same rule to its own query, and the two must agree.
Decimal lineOrdered(const Line& l) { return l.qty.micros() > 0 ? l.qty : Decimal::from_int(1); }

}  // namespace

// The shared dispensing routine. With namesLines true, lines missing from requested are left
// alone; with it false, a missing line is dispensed for all it still lacks. A quantity above what
// remains is cut down, not refused.
void runPharmacyDispense(handler::Work& w, int64_t orderID, const RequestedQty& requested, bool namesLines) {
  const core::Context& ctx = w.ctx();
  ensureDispenseTables(w);
  const int64_t warehouse = resolveBranchDefaultWarehouseID(ctx, w.db(), w.branch());
  const int64_t user = w.user().ID;
  // Taken once outside the closure, so the lines, charges and order of one request carry the same
  // time.
  const core::CivilTime now = requestTime();
  const HospitalHooks hooks = hospitalHooksOf(ctx);
  const std::string orderStatus = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    const Order order = lockOrder(ctx, tx, orderID);
    // A finished order is turned away before any line is read. "Partial" passes, which is how an
    // order is dispensed in several goes and how it can be dispensed again after a return.
    const std::string stored = core::text::trimmed(order.status);
    if (stored == "Dispensed" || stored == "Closed") refuse(400, "alreadyDispensed");
    const bool hasMovement = db::tableExistsQuick(ctx, tx, "inventoryMovement");
    const stock::MovementMeta meta{.SourceType = "PharmacyOrder",
                                   .SourceID = orderID,
                                   .Notes = fmt::format("PO {}", orderID),
                                   .UserID = user};
    // Collects each line's stock need through add; the movement itself waits for apply after the
    // loop. It is declared inside the closure with the flags below, so a further run of the
    // closure starts from nothing.
    stock::LineConsumptions moves(tx, hasMovement);
    bool any = false, allFull = true, policyChecked = false;
    for (const Line& l : lockedLines(ctx, tx, orderID)) {
      const Decimal ordered = lineOrdered(l);
      const Decimal remaining = ordered - l.dispensed;
      // Finished lines are passed over without touching any or allFull, so an order with no
      // remaining line falls through to "nothingToDispense".
      if (remaining.micros() <= 0) continue;
      Decimal wanted = remaining;
      if (auto it = requested.find(l.id); it != requested.end()) wanted = it->second;
      else if (namesLines) continue;
      // With 10 ordered and 4 dispensed, remaining is 6: asking for 8 gives 6 and the line reaches
      // 10, "Dispensed"; asking for 2 gives 2 and the line reaches 6, "Partial".
      const Decimal now_qty = std::min(remaining, wanted);
      if (l.itemID > 0) {
        // The policy check runs once per transaction, and just when a line with an item turns up;
        // lines without an item skip stock altogether but are still charged.
        if (!policyChecked) stock::ensureItemInventoryConsumptionPolicyTx(ctx, tx);
        policyChecked = true;
        stockStep([&] { moves.add(ctx, l.itemID, warehouse, now_qty, "", "Out", meta); });
      }
      Decimal price = l.unitPrice;
      // The item's sale price fills in when the line has no positive price. setDispensed then
      // stores it on the line, where a later return finds it as the line's unit price.
      if (price.micros() <= 0) price = lookupItemSalePrice1(ctx, tx, l.itemID);
      const Decimal next = l.dispensed + now_qty;
      const bool full = ordered <= next + kTolerance;
      setDispensed(ctx, tx, l, next, full ? "Dispensed" : "Partial", price, user, now);
      hooks.linkMedicationPlans(ctx, tx, l.id, l.itemID, order.episodeID);
      // Checked inside the loop, after the skips above, so an order without an episode that has
      // nothing left to dispense answers "nothingToDispense" instead.
      if (order.episodeID < 1) {
        // The first line's stock answers first, as it always has.
        stockStep([&] { moves.apply(ctx); });
        refuse(400, "episodeRequired");
      }
      const std::string name = core::text::trimmed(l.name);
      insertVisitChargeLine(ctx, tx,
                            lineCharge(order.episodeID, "PharmacyOrderLine", l, now_qty, price,
                                       reception::roundCents(price * now_qty),
                                       name.empty() ? "Pharmacy dispense" : name, user, now));
      any = true;
      allFull = allFull && full;
    }
    if (!any) refuse(400, "nothingToDispense");
    // Runs after every line is planned, so a shortage on one line stops the whole request and not
    // just that line.
    stockStep([&] { moves.apply(ctx); });
    std::string status = "Partial";
    // allFull speaks just for the lines handled in this run, so the stored rows are counted as
    // well. If line A is completed and line B, at 0 of 5, was not named, allFull is true but the
    // count is 1 and the order stays "Partial".
    if (allFull) {
      auto shortLines =
          tx.query_row(ctx,
                       "SELECT COUNT(*) FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineOrderId\" = ? "
                       "AND \"pharmacyOrderLineIsDeleted\" IS DISTINCT FROM TRUE AND "
                       "COALESCE(\"pharmacyOrderLineDispensedQty\", 0) < COALESCE(\"pharmacyOrderLineQty\", 0)",
                       {orderID});
      if (shortLines && shortLines->get_int64(0) == 0) status = "Dispensed";
    }
    setOrderStatus(ctx, tx, orderID, status, user, now);
    return status;
  });
  w.http().json(200, {{"status", "ok"}, {"orderStatus", orderStatus}});
}

// Takes a returned quantity off the line's approved dispensing charges, newest first, and gives
// back what no charge could absorb. Charges in another status are not touched, so their share is
// part of that remainder, and the caller has to credit it. With an unusable episode, line or
// quantity the input comes back unchanged.
Decimal applyPharmacyReturnToVisitCharges(const core::Context& ctx, db::Tx& tx, int64_t episodeID, int64_t lineID,
                                          int64_t userID, const core::CivilTime& at, Decimal returned,
                                          Decimal unitPrice) {
  Decimal left = returned;
  if (left.micros() <= 0 || episodeID < 1 || lineID < 1) return left;
  struct Charge {
    int64_t id;
    Decimal qty, price;
  };
  // The rows are gathered in full before the updates start, so no charge is changed while the
  // query is still being read.
  std::vector<Charge> charges;
  for (auto r = tx.query(ctx,
                         "SELECT \"visitChargeLineId\", COALESCE(\"visitChargeLineQty\", 0), "
                         "COALESCE(\"visitChargeLineUnitPrice\", 0) FROM \"visitChargeLine\" WHERE "
                         "\"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE AND "
                         "UPPER(TRIM(COALESCE(\"visitChargeLineSourceKind\", ''))) = 'PHARMACYORDERLINE' AND "
                         "COALESCE(\"visitChargeLineSourceId\", 0) = ? AND "
                         "UPPER(TRIM(COALESCE(\"visitChargeLineStatus\", ''))) = 'APPROVED' "
                         "ORDER BY \"visitChargeLineId\" DESC",
                         {episodeID, lineID});
       r.next();)
    charges.push_back({r.get_int64(0), r.get_decimal(1), r.get_decimal(2)});
  // For example, 4 returned against charges of 3 (newest) and 5: the first is cancelled and leaves
  // 1, the second drops to 4 and leaves 0.
  for (const Charge& ch : charges) {
    if (left <= kTolerance) break;
    if (ch.qty.micros() <= 0) continue;
    const Decimal take = std::min(left, ch.qty);
    const Decimal rest = ch.qty - take;
    // A charge that is used up, or has no more than the tolerance left, is marked deleted and
    // cancelled rather than kept with a quantity near 0.
    if (rest <= kTolerance) {
      tx.exec(
          ctx,
          "UPDATE \"visitChargeLine\" SET \"visitChargeLineIsDeleted\" = TRUE, \"visitChargeLineStatus\" = "
          "'Cancelled', \"visitChargeLineUserId\" = ?, \"visitChargeLineDateTime\" = ? WHERE \"visitChargeLineId\" = ?",
          {userID, at, ch.id});
    } else {
      // The amount is worked out afresh from the quantity that stays, at the charge's own price;
      // the line's price steps in when the charge has no positive one.
      const Decimal price = ch.price.micros() > 0 ? ch.price : unitPrice;
      tx.exec(ctx,
              "UPDATE \"visitChargeLine\" SET \"visitChargeLineQty\" = ?, \"visitChargeLineAmount\" = ?, "
              "\"visitChargeLineUserId\" = ?, \"visitChargeLineDateTime\" = ? WHERE \"visitChargeLineId\" = ?",
              {rest, reception::roundCents(price * rest), userID, at, ch.id});
    }
    left -= take;
  }
  return left.micros() > 0 ? left : Decimal();
}

// Dispenses the quantities the body names, or everything that remains when it yields no usable
// line.
void DispensePharmacyOrder(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  const RequestedQty requested = requestedLines(c);
  handler::Work w(c);
  runPharmacyDispense(w, id, requested, !requested.empty());
}

// Dispenses whole lines: the ones listed in "lineIds", or all unfinished lines when that list
// yields none. The quantities are read here outside the transaction, but runPharmacyDispense reads
// the lines again under the order's lock and cuts each quantity to what remains, so an outdated
// figure cannot exceed the order.
void DispenseFullPharmacyOrder(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  std::vector<int64_t> chosen;
  eachBodyEntry(c, "lineIds", [&](const nlohmann::json& e) {
    const auto v = handler::integerValue(e);
    // An id that cannot be read as an integer refuses the request, while 0 and negative ids are
    // just ignored.
    if (!v) refuse(400, "invalidBody");
    if (*v > 0) chosen.push_back(*v);
  });
  handler::Work w(c);
  // The query below runs before runPharmacyDispense ensures its tables, so the order tables have
  // to be ensured here too.
  w.ensure(ensurePharmacyLabOrderSchema);
  RequestedQty requested;
  // An id too large for the column leaves the map empty and is left to lockOrder to answer with
  // 404.
  if (handler::fitsIntegerColumn(id))
    for (auto r = w.db()->query(w.ctx(),
                                "SELECT \"pharmacyOrderLineId\", COALESCE(\"pharmacyOrderLineQty\", 0), "
                                "COALESCE(\"pharmacyOrderLineDispensedQty\", 0) FROM \"pharmacyOrderLine\" WHERE "
                                "\"pharmacyOrderLineOrderId\" = ? AND \"pharmacyOrderLineIsDeleted\" IS DISTINCT FROM "
                                "TRUE ORDER BY \"pharmacyOrderLineId\"",
                                {id});
         r.next();) {
      const int64_t line = r.get_int64(0);
      if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), line) == chosen.end()) continue;
      Decimal ordered = r.get_decimal(1);
      if (ordered.micros() <= 0) ordered = Decimal::from_int(1);
      const Decimal remaining = ordered - r.get_decimal(2);
      if (remaining.micros() > 0) requested[line] = remaining;
    }
  // Passing true even with an empty map keeps lines that were not picked above, such as one added
  // since the query, from being dispensed.
  runPharmacyDispense(w, id, requested, true);
}

// Takes back dispensed quantities, puts the stock in again and reduces the episode's charges.
// Without usable lines in the body, everything dispensed on the order comes back; otherwise just
// the named lines do, each up to what it had dispensed.
void ReturnPharmacyOrder(http::Ctx& c) {
  const int64_t orderID = pathIDOf(c);
  const RequestedQty requested = requestedLines(c);
  handler::Work w(c);
  const core::Context& ctx = w.ctx();
  ensureDispenseTables(w);
  const int64_t warehouse = resolveBranchDefaultWarehouseID(ctx, w.db(), w.branch());
  const int64_t user = w.user().ID;
  const core::CivilTime now = requestTime();
  const std::string orderStatus = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    const Order order = lockOrder(ctx, tx, orderID);
    if (order.status == "Open") refuse(400, "nothingToReturn");
    const bool hasMovement = db::tableExistsQuick(ctx, tx, "inventoryMovement");
    const stock::MovementMeta meta{.SourceType = "PharmacyReturn",
                                   .SourceID = orderID,
                                   .Notes = fmt::format("PO return {}", orderID),
                                   .UserID = user};
    stock::LineConsumptions moves(tx, hasMovement);
    bool any = false, policyChecked = false;
    for (const Line& l : lockedLines(ctx, tx, orderID)) {
      if (l.dispensed.micros() <= 0) continue;
      Decimal wanted = l.dispensed;
      if (auto it = requested.find(l.id); it != requested.end()) wanted = it->second;
      else if (!requested.empty()) continue;
      // With 6 dispensed, asking for 2 leaves 4 and the line is "Partial"; asking for 9 takes back
      // 6, leaves 0 and the line is "Open" again.
      const Decimal back = std::min(wanted, l.dispensed);
      if (l.itemID > 0) {
        if (!policyChecked) stock::ensureItemInventoryConsumptionPolicyTx(ctx, tx);
        policyChecked = true;
        stockStep([&] { moves.add(ctx, l.itemID, warehouse, back, "", "In", meta); });
      }
      const Decimal next = l.dispensed - back;
      setDispensed(ctx, tx, l, next, next.micros() > 0 ? "Partial" : "Open", std::nullopt, user, now);
      // An order without an episode still returns its stock; it just has no charges to correct.
      if (order.episodeID > 0) {
        const Decimal left =
            applyPharmacyReturnToVisitCharges(ctx, tx, order.episodeID, l.id, user, now, back, l.unitPrice);
        // What the charges could not absorb is credited as a separate negative line. If 5 come
        // back at a unit price of 2.50 and the charges absorb 3, the credit has quantity 2, price
        // -2.50 and amount -5.00.
        if (left > kTolerance) {
          // For a line with a blank name the trimmed text is just "Return", which is why the notes
          // below test for that word before falling back to "Pharmacy return".
          const std::string name = core::text::trimmed("Return " + core::text::trimmed(l.name));
          const Decimal price = reception::roundCents(l.unitPrice);
          insertVisitChargeLine(ctx, tx,
                                lineCharge(order.episodeID, "PharmacyReturn", l, left, -price,
                                           -reception::roundCents(left * l.unitPrice),
                                           name.empty() || name == "Return" ? "Pharmacy return" : name, user, now));
        }
      }
      any = true;
    }
    if (!any) refuse(400, "nothingToReturn");
    stockStep([&] { moves.apply(ctx); });
    // Counted after the line updates in the same transaction, so the result includes this return
    // as well as lines it did not touch.
    auto kept = tx.query_row(ctx,
                             "SELECT COUNT(*) FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineOrderId\" = ? AND "
                             "\"pharmacyOrderLineIsDeleted\" IS DISTINCT FROM TRUE AND "
                             "COALESCE(\"pharmacyOrderLineDispensedQty\", 0) > 0",
                             {orderID});
    // A return leaves the order either "Partial" or "Open", and neither is refused by
    // runPharmacyDispense, so returned quantities can be dispensed again.
    const std::string status = kept && kept->get_int64(0) > 0 ? "Partial" : "Open";
    setOrderStatus(ctx, tx, orderID, status, user, now);
    return status;
  });
  w.http().json(200, {{"status", "ok"}, {"orderStatus", orderStatus}});
}

}  // namespace qorvan::clinic
