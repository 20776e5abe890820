/*
 * Serves the moves, merges, openings and settlements of a restaurant's checks, each stored as a
 * row of posActiveOrder that may belong to a table visit and to a sales invoice. A handler reads
 * its input, ensures the schema, takes the branch from the session and then does its writes in a
 * single transaction. Rows of another branch are answered as not found. When a check leaves a
 * visit or is settled, the visit is closed if nothing open remains on it, and the reply is built
 * after the transaction has returned.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/json_ids.hpp"
#include "handler/core_module.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "masters/records.hpp"
#include "pos/server/cash_common.hpp"
#include "pos/server/module.hpp"
#include "pos/server/table_checks.hpp"
#include "sales/till/active_orders.hpp"
#include "sales/till/fulfillment.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_error.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/visits.hpp"
#include "sales/commercial_writes.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::pos {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace text = core::text;

[[noreturn]] void refuse(int status, const char* code) { throw core::Error::refusal(status, code); }
// Carries a code but no HTTP status, so it is called only inside withRestaurantOpsErrors; refuse
// names its own status and can be thrown from anywhere.
[[noreturn]] void failOps(const char* code) { throw core::Error::coded(code); }

// Gives 0 when the session has no positive user id, the value the writes below treat as no user.
int64_t callerOf(const handler::Work& w) { return w.user().ID > 0 ? w.user().ID : 0; }

// The restaurant's tables and the invoices the moves and checks touch,
// before any transaction.
void ensureTableCheckSchema(const handler::Work& w) {
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  w.ensure(sales::ensureSalesInvoiceSchema);
}

// An empty body reads as {}; anything else must be an object.
json bodyOrEmpty(const http::Ctx& c) {
  // A body of blanks or line breaks counts as empty too, so a check can be opened without sending
  // any JSON.
  if (text::trim_space(c.req().body).empty()) return json::object();
  return posCashBody(c);
}

// Takes the result of a chain of reads joined by &&, which stops at the first field that cannot be
// read; any such failure gives the same 400.
void readOrRefuse(bool ok) {
  if (!ok) refuse(400, "invalidBody");
}

// Compares exactly, case included. An empty status is not closed, so an order without a kitchen
// status can still be moved.
bool isClosedKitchen(std::string_view status) { return status == "Served" || status == "Cancelled"; }

// Reads through the database and not a transaction, so it belongs after the write has returned,
// when the changes are committed.
ordered_json orderItem(const handler::Work& w, int64_t id) {
  auto o = loadPosActiveOrderByID(w.ctx(), w.db(), id);
  if (!o) handler::failNoRows();
  return toJSON(*o);
}

void replyOrder(http::Ctx& c, const handler::Work& w, int64_t id) {
  c.json_text(200, ordered_json{{"status", "ok"}, {"item", orderItem(w, id)}}.dump());
}

// The check a route names, as it reads it: of the session's branch only.
struct CheckRow {
  // The three ids hold either a positive value or nothing; loadBranchCheckTx turns a stored 0 or
  // negative into nothing, so callers test only for presence.
  int64_t id = 0;
  std::optional<int64_t> visitId, invoiceId, sessionId;
  std::string kitchenStatus, commercialStatus;
};
// Reads the check inside the caller's transaction. A missing, deleted or foreign check, and an id
// too large for the key column, all end in the same 404, so the answer does not tell them apart.
CheckRow loadBranchCheckTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t branch) {
  std::optional<db::Row> r;
  if (org::fitsIntegerKey(id)) {
    r = tx.query_row(ctx,
                     "SELECT \"posActiveOrderBranchId\", \"posActiveOrderVisitId\", \"posActiveOrderSalesInvoiceId\", "
                     "\"posActiveOrderSessionId\", \"posActiveOrderKitchenStatus\", \"posActiveOrderCommercialStatus\" "
                     "FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? "
                     "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
                     {id});
  }
  // Compares optionals, so a check stored without a branch differs from the session's branch and
  // is refused as well.
  if (!r || r->opt_int64(0) != std::optional<int64_t>(branch)) refuse(404, "checkNotFound");
  auto positive = [](std::optional<int64_t> v) { return v && *v > 0 ? v : std::nullopt; };
  return {.id = id,
          .visitId = positive(r->opt_int64(1)),
          .invoiceId = positive(r->opt_int64(2)),
          .sessionId = positive(r->opt_int64(3)),
          .kitchenStatus = r->opt_string(4).value_or(""),
          .commercialStatus = r->opt_string(5).value_or("")};
}

// Another live open order of the branch at the table, outside the visit
// given (0: none) and other than the order moved.
bool tableHeldByOtherOrderTx(const core::Context& ctx, db::Tx& tx, int64_t branch, int64_t tableID, int64_t orderID,
                             int64_t visitID) {
  // Orders without a visit are compared as visit 0. Passing 0 for "none" would therefore leave out
  // exactly those orders, so -1 is sent instead. With visit 7, the orders of visit 7 are skipped
  // while a visitless order at the table still counts; with none given, both count.
  return tx.query_row(ctx,
                      "SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderBranchId\" = ? "
                      "AND \"posActiveOrderDiningTableId\" = ? AND \"posActiveOrderId\" <> ? "
                      "AND COALESCE(\"posActiveOrderVisitId\", 0) <> ? "
                      "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE "
                      "AND COALESCE(\"posActiveOrderKitchenStatus\", '') NOT IN ('Served', 'Cancelled')",
                      {branch, tableID, orderID, visitID > 0 ? visitID : -1})
             ->get_int64(0) > 0;
}

// Checks of the visit whose stored kitchen status is another than "Served"
// or "Cancelled" (an empty status does not count here), but the one given.
int64_t countBlockingChecksTx(const core::Context& ctx, db::Tx& tx, int64_t visitID, int64_t exceptID) {
  // An exceptID of 0 leaves out no check, since the ids handled here are positive. A NULL status
  // makes the NOT IN test unknown, so that row drops out of the count, unlike in
  // tableHeldByOtherOrderTx, which reads NULL as an empty text.
  return tx
      .query_row(ctx,
                 "SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderVisitId\" = ? "
                 "AND \"posActiveOrderId\" <> ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE "
                 "AND \"posActiveOrderKitchenStatus\" NOT IN ('Served', 'Cancelled')",
                 {visitID, exceptID})
      ->get_int64(0);
}

}  // namespace

// Moves an open order to another table. If the order belongs to a visit, the whole visit moves,
// since its checks sit at one table; an order without a visit moves alone. The target must be free
// of other open visits and orders in either case.
void TransferPosActiveOrder(http::Ctx& c) {
  const json body = posCashBody(c);
  std::optional<int64_t> from, to;
  std::string label;
  readOrRefuse(handler::readInteger(body, "fromOrderId", from) && handler::readInteger(body, "toDiningTableId", to) &&
               handler::readText(body, "toLabel", label));
  if (!from || *from < 1) refuse(400, "fromOrderIdRequired");
  if (!to || *to < 1) refuse(400, "diningTableRequired");
  handler::Work w(c);
  ensureTableCheckSchema(w);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  const int64_t user = callerOf(w);
  const auto& ctx = w.ctx();
  w.write([&](db::Tx& tx) {
    // Loaded within the transaction, so the checks below and the update work on the same reading
    // of the order.
    auto o = loadPosActiveOrderByID(ctx, tx, *from);
    if (!o || o->branchId != std::optional<int64_t>(branch)) refuse(404, "notFound");
    restaurant::withRestaurantOpsErrors([&] {
      if (isClosedKitchen(o->kitchenStatus)) failOps("checkClosed");
      const restaurant::DiningTableCore table = restaurant::loadDiningTableCoreTx(ctx, tx, *to);
      if (!table.isActive) failOps("tableInactive");
      // A table with no branch is open to any branch. One of another branch is reported as not
      // found instead of as forbidden.
      if (table.branchId && *table.branchId != branch) failOps("tableNotFound");
      // Locked before the occupancy is read, so that two moves to the same table run one after the
      // other and the second sees what the first left there.
      restaurant::lockDiningTableRowTx(ctx, tx, table.id);
      const std::string newLabel = restaurant::visitLabel(label, table);
      if (o->visitId) {
        const restaurant::VisitCore v = restaurant::loadVisitCoreTx(ctx, tx, *o->visitId);
        if (v.status != "Open") failOps("visitClosed");
        if (v.branchId != std::optional<int64_t>(branch)) failOps("visitNotFound");
        // Finding the order's own visit is no conflict: a move to the table where the visit
        // already sits goes through and can still change the label.
        const int64_t there = restaurant::findOpenVisitForTableTx(ctx, tx, table.id);
        if (there > 0 && there != v.id) failOps("tableOccupied");
        // An order seated there without a visit holds the table too.
        if (tableHeldByOtherOrderTx(ctx, tx, branch, table.id, o->id, v.id)) failOps("tableOccupied");
        tx.exec(ctx,
                "UPDATE \"diningTableVisit\" SET \"diningTableVisitDiningTableId\" = ?, "
                "\"diningTableVisitTableLabel\" = ?, \"diningTableVisitUserId\" = ?, "
                "\"diningTableVisitDateTime\" = CURRENT_TIMESTAMP WHERE \"diningTableVisitId\" = ?",
                {table.id, newLabel, handler::writerID(user), v.id});
        // Follows the update of the visit row with the same table and label, so that what hangs on
        // the visit agrees with it.
        restaurant::rebindVisitTableTx(ctx, tx, v.id, table.id, newLabel, user);
        return;
      }
      // Without a visit of its own, the order may not join one, so any open visit at the table
      // refuses the move. The 0 passed next makes orders of every visit count, and the 0 in the
      // rebind stands for no visit.
      if (restaurant::findOpenVisitForTableTx(ctx, tx, table.id) > 0) failOps("tableOccupied");
      if (tableHeldByOtherOrderTx(ctx, tx, branch, table.id, o->id, 0)) failOps("tableOccupied");
      restaurant::rebindActiveOrderTableTx(ctx, tx, o->id, table.id, 0, newLabel, user, o->salesInvoiceId);
    });
  });
  replyOrder(c, w, *from);
}

// Folds one order into another of the same branch: the source's invoice lines and guests go to the
// target, the source row is cancelled and marked deleted, and its visit is closed if that drained
// it. The reply shows the target.
void MergePosActiveOrder(http::Ctx& c) {
  const json body = posCashBody(c);
  std::optional<int64_t> sourceID, targetID;
  readOrRefuse(handler::readInteger(body, "sourceOrderId", sourceID) &&
               handler::readInteger(body, "targetOrderId", targetID));
  if (!sourceID || !targetID || *sourceID < 1 || *targetID < 1) refuse(400, "orderIdsRequired");
  // With equal ids, the step that cancels and deletes the source would remove the very order meant
  // to survive.
  if (*sourceID == *targetID) refuse(400, "cannotMergeSameOrder");
  handler::Work w(c);
  ensureTableCheckSchema(w);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  const int64_t user = callerOf(w);
  const auto& ctx = w.ctx();
  const auto source = loadPosActiveOrderByID(ctx, w.db(), *sourceID);
  const auto target = loadPosActiveOrderByID(ctx, w.db(), *targetID);
  if (!source || !target) refuse(404, "notFound");
  if (source->branchId != std::optional<int64_t>(branch) || target->branchId != std::optional<int64_t>(branch)) {
    refuse(404, "notFound");
  }
  // Asked before the transaction opens, since the check works on the database handle and may have
  // to ensure the table schema.
  assertTablesMergeable(ctx, w.db(), source->diningTableId, target->diningTableId);
  // Both invoices are locked before their statuses count: a post of either
  // waits for the merge or is waited for, and a wait its holder ended by a
  // change runs the merge again on what it committed.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // The merge keeps one invoice, t. With s = 12 and t = 15, the lines of 12 move to 15. With s =
    // 12 and t = 0, the target takes over 12 and t becomes 12. With s = 0 the target's invoice
    // stays as it is, and with both 0 there is none.
    const int64_t s = source->salesInvoiceId.value_or(0);
    int64_t t = target->salesInvoiceId.value_or(0);
    // Two orders already on the same invoice have no lines to move. Merging that invoice into
    // itself would end by cancelling it, hence the test for s != t.
    if (s > 0 && t > 0 && s != t) {
      mergeSalesInvoiceDraftLines(ctx, tx, s, t, user);
    } else if (s > 0 && t == 0) {
      tx.exec(ctx,
              "UPDATE \"posActiveOrder\" SET \"posActiveOrderSalesInvoiceId\" = ? WHERE \"posActiveOrderId\" = ? "
              "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
              {s, target->id});
      t = s;
    }
    // An order without an invoice stores NULL and not 0.
    const db::Value invoice = t > 0 ? db::Value(t) : db::Value();
    // The source row stays in the table, pointing at the surviving invoice, so it can still be
    // traced where its lines went.
    tx.exec(ctx,
            "UPDATE \"posActiveOrder\" SET \"posActiveOrderSalesInvoiceId\" = ?, "
            "\"posActiveOrderKitchenStatus\" = 'Cancelled', \"posActiveOrderIsDeleted\" = TRUE "
            "WHERE \"posActiveOrderId\" = ?",
            {invoice, source->id});
    // Guests add up, so 2 and 3 become 5. COALESCE fills in the invoice only where the target has
    // none and leaves an existing one alone.
    tx.exec(ctx,
            "UPDATE \"posActiveOrder\" SET \"posActiveOrderGuests\" = ?, "
            "\"posActiveOrderSalesInvoiceId\" = COALESCE(\"posActiveOrderSalesInvoiceId\", ?) "
            "WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
            {source->guests + target->guests, invoice, target->id});
    // Has no filter on deleted rows, because the source was marked deleted just above and its
    // visit is still needed. A missing row or a NULL visit gives 0.
    auto visitOf = [&](int64_t id) -> int64_t {
      auto r =
          tx.query_row(ctx, "SELECT \"posActiveOrderVisitId\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
                       {id});
      return r ? r->opt_int64(0).value_or(0) : 0;
    };
    const int64_t sourceVisit = visitOf(source->id);
    const int64_t targetVisit = visitOf(target->id);
    // Runs after the source is cancelled, so that order no longer keeps its visit open. When both
    // orders share the visit, the target stays on it and there is nothing to close.
    if (sourceVisit > 0 && targetVisit != sourceVisit) {
      restaurant::withRestaurantOpsErrors([&] { restaurant::closeVisitIfDrainedTx(ctx, tx, sourceVisit, user); });
    }
  });
  replyOrder(c, w, target->id);
}

// Opens a further check on a visit that is open and has no other check in progress. The table,
// label, session and branch come from the visit; the body may only give guests, notes and a
// fulfillment.
void OpenVisitCheck(http::Ctx& c) {
  const int64_t visitID = posCashPathID(c);
  const json body = bodyOrEmpty(c);
  std::optional<int64_t> guests;
  std::string fulfillment, notes;
  readOrRefuse(handler::readInteger(body, "guests", guests) && handler::readText(body, "fulfillment", fulfillment) &&
               handler::readText(body, "notes", notes));
  handler::Work w(c);
  ensureTableCheckSchema(w);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  const int64_t user = callerOf(w);
  const auto& ctx = w.ctx();
  const CheckRef ref = w.write([&](db::Tx& tx) {
    return restaurant::withRestaurantOpsErrors([&] {
      // The visit's lock first: a second opening waits or fails on it, and
      // what is read below holds to the commit.
      restaurant::lockVisitRowTx(ctx, tx, visitID);
      const restaurant::VisitCore v = restaurant::loadVisitCoreTx(ctx, tx, visitID);
      if (v.branchId != std::optional<int64_t>(branch)) failOps("visitNotFound");
      if (v.status != "Open") failOps("visitClosed");
      if (countBlockingChecksTx(ctx, tx, v.id, 0) > 0) failOps("tableHasOpenCheck");
      const std::string_view asked = text::trim_space(fulfillment);
      std::string mode;
      // Unlike resolveCheckFulfillmentWrite, which falls back to a default, this refuses an input
      // it cannot read, with the code of the error or, where that is empty, the general one.
      try {
        mode = normalizeFulfillmentInputMode(asked.empty() ? "DineIn" : asked, fulfillmentValidationMode());
      } catch (const core::Error& e) {
        refuse(400, e.code().empty() ? ErrInvalidFulfillment.data() : e.code().c_str());
      }
      // A visit means guests at a table, so takeaway and other modes are refused here. A blank
      // fulfillment was read as DineIn above and passes.
      if (mode != "DineIn") refuse(400, "fulfillmentVisitConflict");
      // forceNew skips the search for a check to reuse, so each successful call inserts a row.
      // Guests left at 0 are filled from the visit by insertCheckTx.
      return upsertCheckTx(ctx, tx,
                           {.visitId = v.id,
                            .branchId = v.branchId,
                            .sessionId = v.sessionId,
                            .diningTableId = v.diningTableId,
                            .tableLabel = v.label,
                            .guests = guests.value_or(0),
                            .fulfillment = "DineIn",
                            .kitchenStatus = "Open",
                            .commercialStatus = "Opened",
                            .userId = user,
                            .forceNew = true});
    });
  });
  // The check is committed by now. If it cannot be read back, the answer is still a 201, with the
  // id, number and visit the insert returned.
  ordered_json item;
  if (auto o = loadPosActiveOrderByID(ctx, w.db(), ref.id)) {
    item = toJSON(*o);
  } else {
    item = {{"id", ref.id}, {"checkNo", ref.checkNo}, {"visitId", ref.visitId}};
  }
  c.json_text(201,
              ordered_json{{"status", "ok"}, {"item", item}, {"checkNo", ref.checkNo}, {"visitId", ref.visitId}}.dump());
}

// Completes a check whose invoice is posted and closes its visit once no open check is left. It
// can be repeated: a second call changes nothing on the check and answers with reused set.
void SettlePosCheck(http::Ctx& c) {
  const int64_t id = posCashPathID(c);
  handler::Work w(c);
  ensureTableCheckSchema(w);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  const int64_t user = callerOf(w);
  const auto& ctx = w.ctx();
  struct Settled {
    std::optional<int64_t> visitId;
    bool visitClosed = false, reused = false;
  };
  const Settled done = w.write([&](db::Tx& tx) {
    const CheckRow check = loadBranchCheckTx(ctx, tx, id, branch);
    std::optional<db::Row> invoice;
    // The invoice stays empty when the check has none, when its id does not fit the key or when
    // the row is deleted; each of these falls into the 409 below, as does a status other than
    // Posted.
    if (check.invoiceId && org::fitsIntegerKey(*check.invoiceId)) {
      invoice = tx.query_row(ctx,
                             "SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                             "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                             {*check.invoiceId});
    }
    // Trimmed and compared without regard to case, so " posted " passes as Posted.
    if (!invoice || !text::equal_fold(text::trim_space(invoice->opt_string(0).value_or("")), "Posted")) {
      refuse(409, "settleNeedsPostedInvoice");
    }
    Settled out{.visitId = check.visitId};
    // Only the check's own update is skipped for a completed check. The visit is looked at again
    // below, so a repeated call can still close it.
    out.reused = text::equal_fold(text::trim_space(check.commercialStatus), "Completed");
    if (!out.reused) {
      // COALESCE keeps the user already stored when the writer's id is NULL.
      tx.exec(ctx,
              "UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = 'Served', "
              "\"posActiveOrderCommercialStatus\" = 'Completed', \"posActiveOrderAwaitingPay\" = FALSE, "
              "\"posActiveOrderUserId\" = COALESCE(?, \"posActiveOrderUserId\"), "
              "\"posActiveOrderDateTime\" = CURRENT_TIMESTAMP WHERE \"posActiveOrderId\" = ? "
              "AND \"posActiveOrderBranchId\" = ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
              {handler::writerID(user), id, branch});
    }
    if (check.visitId) {
      restaurant::withRestaurantOpsErrors([&] { restaurant::closeVisitIfDrainedTx(ctx, tx, *check.visitId, user); });
      // Counted after the check was marked Served, so this check no longer weighs in. Of two open
      // checks on a visit, settling the first leaves one and gives false; settling the second
      // gives true.
      out.visitClosed = restaurant::countOpenChecksTx(ctx, tx, *check.visitId) == 0;
    }
    return out;
  });
  c.json_text(200, ordered_json{{"status", "ok"},
                                {"id", id},
                                {"visitClosed", done.visitClosed},
                                {"visitId", core::int64OrNull(done.visitId)},
                                {"reused", done.reused}}
                       .dump());
}

// Moves a single check, not its whole visit, either onto an open visit or to a free table where a
// visit is opened for it. A visit named in the body wins over a table.
void TransferPosCheck(http::Ctx& c) {
  const int64_t id = posCashPathID(c);
  const json body = posCashBody(c);
  std::optional<int64_t> toVisit, toTable, guests;
  std::string label;
  readOrRefuse(handler::readInteger(body, "toVisitId", toVisit) &&
               handler::readInteger(body, "toDiningTableId", toTable) && handler::readInteger(body, "guests", guests) &&
               handler::readText(body, "toLabel", label));
  // An absent, zero or negative id counts as not given; one of the two must be positive.
  if (toVisit.value_or(0) < 1 && toTable.value_or(0) < 1) refuse(400, "diningTableRequired");
  handler::Work w(c);
  ensureTableCheckSchema(w);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  const int64_t user = callerOf(w);
  const auto& ctx = w.ctx();
  struct Moved {
    int64_t visitId = 0, checkNo = 0;
    std::optional<int64_t> tableId;
    std::string label;
  };
  const Moved moved = w.write([&](db::Tx& tx) {
    const CheckRow check = loadBranchCheckTx(ctx, tx, id, branch);
    return restaurant::withRestaurantOpsErrors([&] {
      if (isClosedKitchen(check.kitchenStatus)) failOps("checkClosed");
      int64_t target = 0;
      if (toVisit.value_or(0) > 0) {
        const restaurant::VisitCore v = restaurant::loadVisitCoreTx(ctx, tx, *toVisit);
        if (v.status != "Open") failOps("visitClosed");
        if (v.branchId != std::optional<int64_t>(branch)) failOps("visitNotFound");
        // The check being moved is left out of the count, so naming the visit it is already on is
        // not taken for an occupied table.
        if (countBlockingChecksTx(ctx, tx, v.id, id) > 0) failOps("tableOccupied");
        target = v.id;
      } else {
        // The lock comes before the search for an open visit; otherwise two transfers to one free
        // table could both find it empty and each open a visit.
        restaurant::lockDiningTableRowTx(ctx, tx, *toTable);
        if (restaurant::findOpenVisitForTableTx(ctx, tx, *toTable) > 0) failOps("tableOccupied");
        // The new visit takes over the check's session, so the check stays with the shift it was
        // opened in.
        target = restaurant::ensureOpenVisitTx(ctx, tx,
                                               {.branchId = branch,
                                                .tableId = *toTable,
                                                .sessionId = check.sessionId,
                                                .guests = guests.value_or(0),
                                                .label = label,
                                                .userId = user});
      }
      // Read after either branch, so the table, label and guests used below come from the visit
      // row, whether it was found or just opened.
      const restaurant::VisitCore tv = restaurant::loadVisitCoreTx(ctx, tx, target);
      // Check numbers run within a visit, so the number from the old visit cannot be carried over
      // and a new one is taken from the target.
      const int64_t checkNo = restaurant::nextVisitCheckNoTx(ctx, tx, target);
      // Guests already on the check are kept: 3 stays 3 whatever the visit says, while 0 or NULL
      // on a visit of 4 becomes 4.
      tx.exec(ctx,
              "UPDATE \"posActiveOrder\" SET \"posActiveOrderVisitId\" = ?, \"posActiveOrderCheckNo\" = ?, "
              "\"posActiveOrderGuests\" = CASE WHEN COALESCE(\"posActiveOrderGuests\", 0) > 0 "
              "THEN \"posActiveOrderGuests\" ELSE ? END WHERE \"posActiveOrderId\" = ?",
              {target, checkNo, std::max<int64_t>(tv.guests, 0), id});
      // The check, its invoice while unposted, its batches and tickets
      // follow the visit's table; its tasks follow the visit.
      restaurant::rebindActiveOrderTableTx(ctx, tx, id, tv.diningTableId.value_or(0), target, tv.label, user,
                                           check.invoiceId);
      tx.exec(ctx,
              "UPDATE \"productionTask\" SET \"productionTaskVisitId\" = ?, "
              "\"productionTaskDateTime\" = CURRENT_TIMESTAMP WHERE \"productionTaskActiveOrderId\" = ? "
              "AND \"productionTaskIsDeleted\" IS DISTINCT FROM TRUE",
              {target, id});
      // Done last, once the check points to its new visit; asked earlier, the old visit would
      // still count it and stay open. A move within the same visit closes nothing.
      if (check.visitId && *check.visitId != target) restaurant::closeVisitIfDrainedTx(ctx, tx, *check.visitId, user);
      return Moved{.visitId = target, .checkNo = checkNo, .tableId = tv.diningTableId, .label = tv.label};
    });
  });
  c.json_text(200, ordered_json{{"status", "ok"},
                                {"id", id},
                                {"visitId", moved.visitId},
                                {"checkNo", moved.checkNo},
                                {"diningTableId", core::int64OrNull(moved.tableId)},
                                {"tableLabel", moved.label}}
                       .dump());
}

// Registers the five handlers with their guards, rights and schema warm-up. It expects the till's
// own routes to be in the module already, since it places its rows around them.
void addTableCheckRoutes(handler::Module& m) {
  using handler::Layer;
  // Every route here gets both guards, first for a session with a branch and then for the
  // restaurant permission named.
  auto guarded = [](const char* token) {
    return std::vector<handler::Guard>{handler::RequireSessionBranch(), handler::RequireRestaurantPermission(token)};
  };
  // The checks stand first among the till's rows; the moves follow the row
  // that creates an active order.
  const std::vector<handler::Route> checks = {
      {Layer::Protected, "POST", "/dining-visits/:id/checks", OpenVisitCheck, guarded("restaurant.floor")},
      {Layer::Protected, "POST", "/pos/checks/:id/settle", SettlePosCheck, guarded("restaurant.settle")},
      {Layer::Protected, "POST", "/pos/checks/:id/transfer", TransferPosCheck, guarded("ops.service")},
  };
  const std::vector<handler::Route> moves = {
      {Layer::Protected, "POST", "/pos/active-orders/transfer", TransferPosActiveOrder, guarded("ops.service")},
      {Layer::Protected, "POST", "/pos/active-orders/merge", MergePosActiveOrder, guarded("ops.service")},
  };
  // Inserting at the front invalidates iterators into the vector, so the search for the create row
  // comes after it.
  m.routes.insert(m.routes.begin(), checks.begin(), checks.end());
  auto create = std::find_if(m.routes.begin(), m.routes.end(), [](const handler::Route& r) {
    return r.method == "POST" && r.path == "/pos/active-orders";
  });
  // Without a create row the search gives end(), which cannot be advanced, so the moves are then
  // simply appended.
  m.routes.insert(create == m.routes.end() ? create : create + 1, moves.begin(), moves.end());
  // The till moves and merges its open orders; the floor board seats,
  // settles and moves checks.
  const handler::Rights staff = handler::Menus({"sales-pos", "dining-floor-board"});
  m.rights.push_back({"POST /pos/active-orders/transfer", staff});
  m.rights.push_back({"POST /pos/active-orders/merge", staff});
  // Another branch's visit is not found, whatever the body holds.
  m.rights.push_back(
      {"POST /dining-visits/:id/checks", handler::InBranchAnswering(staff, "diningTableVisit", 404, "visitNotFound")});
  m.rights.push_back({"/pos/checks", staff});
  m.warmup.push_back(
      {handler::kSalesInvoiceSchemaPlace, "ensureRestaurantOpsSchema", restaurant::ensureRestaurantOpsSchema});
}

}  // namespace qorvan::pos
