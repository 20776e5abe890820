/*
 * Carries a table's visit from opening to closing: it opens or reuses the visit, numbers its
 * checks, moves it to another table, closes it and lists visits with their checks. Opening locks
 * the table row before it looks for an open visit, so two openings of one table cannot both miss
 * each other's visit. Closing depends on the count of checks whose kitchen status is neither
 * Served nor Cancelled. A move copies the new table onto orders, unposted invoices, batches and
 * tickets, which each hold their own copy. Refusals are thrown, and the writes belong to the
 * caller's transaction, which decides whether they stay.
 */
#include "pos/restaurant_ops/visits.hpp"

#include <string>
#include <vector>

#include "auth/permission_tokens.hpp"
#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "handler/codes.hpp"
#include "pos/restaurant_ops/codes.hpp"

namespace qorvan::restaurant {
namespace {

namespace text = core::text;

// Being noreturn, it lets callers use a row or optional straight after the failed test without
// another branch.
[[noreturn]] void failCode(const char* code) { throw core::Error::coded(code); }

// Treats zero and negative numbers like a missing value, so later code has one test for "not set",
// for ids as well as for seat limits.
std::optional<int64_t> positive(const std::optional<int64_t>& v) { return v && *v > 0 ? v : std::nullopt; }
// The write side of the same rule: an id that is missing or not positive is bound as an empty
// value, so a 0 is not stored as a reference.
db::Value optionalID(const std::optional<int64_t>& v) { return v && *v > 0 ? db::Value(*v) : db::Value(); }
db::Value optionalID(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }

// Checks bound to an invoice: without the invoice table there is nothing
// to re-point.
bool salesInvoicesPresent(const core::Context& ctx, db::Tx& tx) {
  return handler::referenceTableExists(ctx, tx, "salesInvoice");
}

// Literals joined at compile time: an invoice a move re-points, and the
// live orders of a visit.
#define QORVAN_UNPOSTED_INVOICE "COALESCE(\"salesInvoiceStatus\", '') NOT IN ('Posted', 'Cancelled')"
// Each use brings one parameter mark that takes the visit id, and it must be bound at its place
// among the statement's other values.
#define QORVAN_LIVE_VISIT_ORDERS                                                             \
  "SELECT \"posActiveOrderId\" FROM \"posActiveOrder\" WHERE \"posActiveOrderVisitId\" = ? " \
  "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE"

}  // namespace

DiningTableCore loadDiningTableCoreTx(const core::Context& ctx, db::Tx& tx, int64_t tableID) {
  // An id outside the key's range gets the same answer as an unknown table, without running a
  // statement.
  if (tableID < 1 || !org::fitsIntegerKey(tableID)) failCode("tableNotFound");
  auto r = tx.query_row(ctx,
                        "SELECT \"diningTableBranchId\", \"diningTableTxt\", \"diningTableNumber\", "
                        "\"diningTableSeats\", \"diningTableMinGuests\", \"diningTableMaxGuests\", "
                        "\"diningTableIsActive\" FROM \"diningTable\" WHERE \"diningTableId\" = ? "
                        "AND \"diningTableIsDeleted\" IS DISTINCT FROM TRUE",
                        {tableID});
  if (!r) failCode("tableNotFound");
  DiningTableCore t;
  t.id = tableID;
  t.branchId = positive(r->opt_int64(0));
  const std::string name(text::trim_space(r->opt_string(1).value_or("")));
  // A blank name falls back to the table's number, so the label is empty only when both are.
  t.label = !name.empty() ? name : r->opt_string(2).value_or("");
  // A stored limit of 0 or less becomes no limit, which the capacity check then skips.
  t.seats = positive(r->opt_int64(3));
  t.minGuests = positive(r->opt_int64(4));
  t.maxGuests = positive(r->opt_int64(5));
  // A null flag counts as active; only an explicit false makes ensureOpenVisitTx refuse the table.
  t.isActive = r->opt_bool(6).value_or(true);
  return t;
}

VisitCore loadVisitCoreTx(const core::Context& ctx, db::Tx& tx, int64_t visitID) {
  if (visitID < 1 || !org::fitsIntegerKey(visitID)) failCode("visitNotFound");
  auto r = tx.query_row(ctx,
                        "SELECT \"diningTableVisitBranchId\", \"diningTableVisitDiningTableId\", "
                        "\"diningTableVisitSessionId\", \"diningTableVisitStatus\", \"diningTableVisitGuests\", "
                        "\"diningTableVisitTableLabel\", \"diningTableVisitNextCheckNo\", \"diningTableVisitNotes\" "
                        "FROM \"diningTableVisit\" WHERE \"diningTableVisitId\" = ? "
                        "AND \"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE",
                        {visitID});
  if (!r) failCode("visitNotFound");
  VisitCore v;
  v.id = visitID;
  v.branchId = positive(r->opt_int64(0));
  v.diningTableId = positive(r->opt_int64(1));
  v.sessionId = positive(r->opt_int64(2));
  // A null status reads as open here, matching the COALESCE that findOpenVisitForTableTx and the
  // list filter use.
  v.status = r->opt_string(3).value_or("Open");
  v.guests = r->opt_int64(4).value_or(0);
  v.label = r->opt_string(5).value_or("");
  v.nextCheckNo = r->opt_int64(6).value_or(0);
  v.notes = r->opt_string(7).value_or("");
  return v;
}

int64_t findOpenVisitForTableTx(const core::Context& ctx, db::Tx& tx, int64_t tableID) {
  // Answers 0, "no open visit", for an impossible id, where the loaders throw.
  if (tableID < 1 || !org::fitsIntegerKey(tableID)) return 0;
  // Should a table have more than one open visit, the newest by id is taken.
  auto r = tx.query_row(ctx,
                        "SELECT FIRST 1 \"diningTableVisitId\" FROM \"diningTableVisit\" "
                        "WHERE \"diningTableVisitDiningTableId\" = ? "
                        "AND \"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE "
                        "AND COALESCE(\"diningTableVisitStatus\", 'Open') = 'Open' "
                        "ORDER BY \"diningTableVisitId\" DESC",
                        {tableID});
  return r ? r->get_int64(0) : 0;
}

void lockDiningTableRowTx(const core::Context& ctx, db::Tx& tx, int64_t tableID) {
  if (tableID < 1 || !org::fitsIntegerKey(tableID)) failCode("tableNotFound");
  std::optional<db::Row> r;
  try {
    // WITH LOCK holds the row until the transaction ends, which is what makes openings of the same
    // table take turns. The deleted flag is not looked at here; ensureOpenVisitTx has loaded the
    // table as live just before.
    r = tx.query_row(ctx, "SELECT \"diningTableId\" FROM \"diningTable\" WHERE \"diningTableId\" = ? WITH LOCK",
                     {tableID});
  } catch (const std::exception& e) {
    // A conflict means another transaction holds this table, so the user is told it is occupied.
    // Other errors pass on unchanged.
    if (db::is_lock_conflict(e)) failCode("tableOccupied");
    throw;
  }
  if (!r) failCode("tableNotFound");
}

void assertGuestsWithinTableCapacity(const DiningTableCore& table, int64_t guests) {
  // A count of 0 or less means the number of guests was not stated, so there is nothing to check.
  if (guests <= 0) return;
  // The explicit maximum replaces the seat count rather than adding to it: with 4 seats and a
  // maximum of 6, a party of 5 passes, while without the maximum it is refused.
  const auto limit = table.maxGuests ? table.maxGuests : table.seats;
  if (limit && guests > *limit) failCode("guestsAboveCapacity");
  if (table.minGuests && guests < *table.minGuests) failCode("guestsBelowMinimum");
}

void assertVisitGuestsWithinCapacity(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t visitID,
                                     int64_t guests) {
  if (guests <= 0) return;
  if (visitID < 1 || !org::fitsIntegerKey(visitID)) failCode("visitNotFound");
  // Reads through the database handle, not a transaction, so it takes no locks and suits a check
  // made before one is begun.
  auto v = db->query_row(ctx,
                         "SELECT \"diningTableVisitDiningTableId\" FROM \"diningTableVisit\" "
                         "WHERE \"diningTableVisitId\" = ? AND \"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE",
                         {visitID});
  if (!v) failCode("visitNotFound");
  const auto tableID = positive(v->opt_int64(0));
  // A visit that is bound to no table has no limits to break.
  if (!tableID) return;
  // Only the three limits are read, and without a deleted filter, so a table deleted since the
  // visit opened still sets them.
  auto t = db->query_row(ctx,
                         "SELECT \"diningTableSeats\", \"diningTableMinGuests\", \"diningTableMaxGuests\" "
                         "FROM \"diningTable\" WHERE \"diningTableId\" = ?",
                         {*tableID});
  if (!t) handler::failNoRows();
  DiningTableCore table;
  table.seats = positive(t->opt_int64(0));
  table.minGuests = positive(t->opt_int64(1));
  table.maxGuests = positive(t->opt_int64(2));
  assertGuestsWithinTableCapacity(table, guests);
}

std::string visitLabel(std::string_view given, const DiningTableCore& table) {
  const std::string_view t = text::trim_space(given);
  // A blank label gives way to the table's own. The cut counts characters, not bytes, so a
  // multibyte character is not split.
  return text::first_runes(t.empty() ? std::string_view(table.label) : t, kVisitTextChars);
}

int64_t ensureOpenVisitTx(const core::Context& ctx, db::Tx& tx, const OpenVisitInput& in) {
  const DiningTableCore table = loadDiningTableCoreTx(ctx, tx, in.tableId);
  if (!table.isActive) failCode("tableInactive");
  const auto branch = positive(in.branchId);
  // The branches are compared only when both are known; a table without a branch accepts a visit
  // from whichever branch is given.
  if (branch && table.branchId && *branch != *table.branchId) failCode("branchMismatch");
  assertGuestsWithinTableCapacity(table, in.guests);
  // The lock must come before the search. If the search ran first, two transactions could both
  // find no open visit and both go on to insert one.
  lockDiningTableRowTx(ctx, tx, table.id);
  const int64_t open = findOpenVisitForTableTx(ctx, tx, table.id);
  const std::string label = visitLabel(in.label, table);
  const auto reservation = positive(in.reservationId);
  // An open visit is reused. Its label, writer and change time are renewed, and a blank label puts
  // the table's own back. Reservation and guests change only when given, while session, branch,
  // notes and opening time stay as they were.
  if (open > 0) {
    std::string sql =
        "UPDATE \"diningTableVisit\" SET \"diningTableVisitTableLabel\" = ?, \"diningTableVisitUserId\" = ?, "
        "\"diningTableVisitDateTime\" = CURRENT_TIMESTAMP";
    // Values are added in the order in which their marks join the statement, so each optional
    // column must append both together.
    std::vector<db::Value> params{label, handler::writerID(in.userId)};
    if (reservation) {
      sql += ", \"diningTableVisitReservationId\" = ?";
      params.emplace_back(*reservation);
    }
    if (in.guests > 0) {
      sql += ", \"diningTableVisitGuests\" = ?";
      params.emplace_back(in.guests);
    }
    // The visit id goes last because the WHERE clause, added below, holds the last mark.
    params.emplace_back(open);
    tx.exec(ctx, sql + " WHERE \"diningTableVisitId\" = ?", params);
    return open;
  }
  try {
    // The visit takes the table's branch when none was given. Its check counter starts at 0, which
    // nextVisitCheckNoTx relies on to give the first check number 1.
    return tx
        .query_row(ctx,
                   "INSERT INTO \"diningTableVisit\" (\"diningTableVisitBranchId\", "
                   "\"diningTableVisitDiningTableId\", \"diningTableVisitSessionId\", "
                   "\"diningTableVisitReservationId\", \"diningTableVisitTableLabel\", \"diningTableVisitGuests\", "
                   "\"diningTableVisitStatus\", \"diningTableVisitOpenedAt\", \"diningTableVisitNextCheckNo\", "
                   "\"diningTableVisitNotes\", \"diningTableVisitIsDeleted\", \"diningTableVisitUserId\", "
                   "\"diningTableVisitDateTime\") VALUES (?, ?, ?, ?, ?, ?, 'Open', CURRENT_TIMESTAMP, 0, ?, FALSE, "
                   "?, CURRENT_TIMESTAMP) RETURNING \"diningTableVisitId\"",
                   {optionalID(branch ? branch : table.branchId), table.id, optionalID(in.sessionId),
                    optionalID(reservation), label, in.guests, std::string(text::trim_space(in.notes)),
                    handler::writerID(in.userId)})
        ->get_int64(0);
  } catch (const std::exception& e) {
    // A unique violation on the insert is reported like a lock conflict, as an occupied table, so
    // both ways of losing a race give the user the same answer.
    if (db::is_unique_violation(e)) failCode("tableOccupied");
    throw;
  }
}

void lockVisitRowTx(const core::Context& ctx, db::Tx& tx, int64_t visitID) {
  if (visitID < 1 || !org::fitsIntegerKey(visitID)) failCode("visitNotFound");
  // Unlike the table lock, a lock conflict here is not translated and reaches the caller as the
  // database's error.
  auto r = tx.query_row(ctx,
                        "SELECT \"diningTableVisitId\" FROM \"diningTableVisit\" WHERE \"diningTableVisitId\" = ? "
                        "AND \"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                        {visitID});
  if (!r) failCode("visitNotFound");
}

int64_t nextVisitCheckNoTx(const core::Context& ctx, db::Tx& tx, int64_t visitID) {
  // Without a visit there is no counter, so the check is number 1 and nothing is stored.
  if (visitID < 1) return 1;
  if (!org::fitsIntegerKey(visitID)) handler::failNoRows();
  // The lock first: a numbering of the same visit in another transaction
  // waits here (or fails under NO WAIT) instead of reading the same counter.
  auto r = tx.query_row(ctx,
                        "SELECT \"diningTableVisitNextCheckNo\" FROM \"diningTableVisit\" "
                        "WHERE \"diningTableVisitId\" = ? WITH LOCK",
                        {visitID});
  if (!r) handler::failNoRows();
  // The column holds the last number given, despite its name: a stored 0 gives 1 and stores 1, and
  // the next call gives 2.
  int64_t next = r->opt_int64(0).value_or(0) + 1;
  // A negative counter restarts the numbering: a stored -5 would give -4 and becomes 1.
  if (next < 1) next = 1;
  // The new value is written in the caller's transaction, so a rollback gives the number back.
  tx.exec(ctx, "UPDATE \"diningTableVisit\" SET \"diningTableVisitNextCheckNo\" = ? WHERE \"diningTableVisitId\" = ?",
          {next, visitID});
  return next;
}

int64_t countOpenChecksTx(const core::Context& ctx, db::Tx& tx, int64_t visitID) {
  if (visitID < 1 || !org::fitsIntegerKey(visitID)) return 0;
  // A null kitchen status becomes an empty string and therefore counts as open. Checks of every
  // fulfilment are counted, not just dine-in ones.
  return tx
      .query_row(ctx,
                 "SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderVisitId\" = ? "
                 "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE "
                 "AND COALESCE(\"posActiveOrderKitchenStatus\", '') NOT IN ('Served', 'Cancelled')",
                 {visitID})
      ->get_int64(0);
}

void closeVisitTx(const core::Context& ctx, db::Tx& tx, int64_t visitID, std::string_view target, bool force,
                  std::string_view reason, int64_t userID) {
  const VisitCore v = loadVisitCoreTx(ctx, tx, visitID);
  // Closing a visit that is no longer open does nothing and raises no error, so repeated calls
  // leave the first closing time and notes in place.
  if (v.status != "Open") return;
  // Only the exact word "Cancelled" cancels; other targets close the visit.
  const bool cancel = target == "Cancelled";
  if (!force && countOpenChecksTx(ctx, tx, visitID) > 0) failCode("visitHasOpenChecks");
  // Only a forced cancellation takes the visit's orders with it, marking them cancelled and
  // deleted. A forced close leaves open orders as they are.
  if (force && cancel) {
    tx.exec(ctx,
            "UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = 'Cancelled', "
            "\"posActiveOrderIsDeleted\" = TRUE WHERE \"posActiveOrderVisitId\" = ? "
            "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
            {visitID});
  }
  std::string notes(text::trim_space(v.notes));
  const std::string_view why = text::trim_space(reason);
  // The reason is kept only for a forced finish; without force it is ignored and the notes are
  // written back trimmed.
  if (force && !why.empty()) {
    const std::string entry = std::string(cancel ? "[forceCancel] " : "[forceClose] ") + std::string(why);
    // Old notes stay in front: "window" closed by force for "left early" becomes "window |
    // [forceClose] left early", then is cut to the column's length in characters.
    notes = notes.empty() ? entry : notes + " | " + entry;
    notes = text::first_runes(text::trim_space(notes), kVisitTextChars);
  }
  // Minutes before the change time: they count from the old one. Whole
  // minutes elapsed: a minute difference counts the clock's minute marks
  // passed, 31 for a visit of 30 minutes and a second.
  tx.exec(ctx,
          "UPDATE \"diningTableVisit\" SET \"diningTableVisitStatus\" = ?, "
          "\"diningTableVisitClosedAt\" = CURRENT_TIMESTAMP, "
          "\"diningTableVisitOccupancyMinutes\" = TRUNC(DATEDIFF(MILLISECOND FROM "
          "COALESCE(\"diningTableVisitOpenedAt\", \"diningTableVisitDateTime\") TO CURRENT_TIMESTAMP) / 60000), "
          "\"diningTableVisitNotes\" = ?, \"diningTableVisitUserId\" = ?, "
          "\"diningTableVisitDateTime\" = CURRENT_TIMESTAMP WHERE \"diningTableVisitId\" = ?",
          {std::string(cancel ? "Cancelled" : "Closed"), notes, handler::writerID(userID), visitID});
  // A cancelled visit does not complete its reservation, so the step below is for closed visits
  // only.
  if (cancel) return;
  try {
    // Only a reservation still marked Seated is completed; other statuses are left alone.
    tx.exec(ctx,
            "UPDATE \"diningTableReservation\" SET \"diningTableReservationStatus\" = 'Completed', "
            "\"diningTableReservationDateTime\" = CURRENT_TIMESTAMP "
            "WHERE \"diningTableReservationVisitId\" = ? AND \"diningTableReservationStatus\" = 'Seated'",
            {visitID});
  } catch (const core::Error& e) {
    // The visit is closed either way; the reservation keeps its word.
    core::log_warn("visit {} closed with its seated reservations left as they were: {}", visitID, e.text());
  }
}

void closeVisitIfDrainedTx(const core::Context& ctx, db::Tx& tx, int64_t visitID, int64_t userID) {
  if (visitID < 1) return;
  // Zero open checks includes a visit that never had one. The close is not forced, so closeVisitTx
  // counts again, and a visit already finished is left unchanged.
  if (countOpenChecksTx(ctx, tx, visitID) == 0) closeVisitTx(ctx, tx, visitID, "Closed", false, "", userID);
}

void rebindVisitTableTx(const core::Context& ctx, db::Tx& tx, int64_t visitID, int64_t tableID, std::string_view label,
                        int64_t userID) {
  // A table id of 0 or less clears the table on the rows below. The visit's own row is not written
  // here, so its table column is left to the caller.
  const db::Value table = optionalID(tableID);
  tx.exec(ctx,
          "UPDATE \"posActiveOrder\" SET \"posActiveOrderDiningTableId\" = ?, \"posActiveOrderTableLabel\" = ? "
          "WHERE \"posActiveOrderVisitId\" = ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
          {table, std::string(label), visitID});
  if (salesInvoicesPresent(ctx, tx)) {
    // Invoices are reached through the visit's live orders. Posted and cancelled ones keep the
    // table they were finished with.
    tx.exec(ctx,
            "UPDATE \"salesInvoice\" SET \"salesInvoiceDiningTableId\" = ?, \"salesInvoiceUserId\" = ?, "
            "\"salesInvoiceDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceIsDeleted\" IS DISTINCT "
            "FROM TRUE AND " QORVAN_UNPOSTED_INVOICE
            " AND \"salesInvoiceId\" IN (SELECT \"posActiveOrderSalesInvoiceId\" FROM \"posActiveOrder\" "
            "WHERE \"posActiveOrderVisitId\" = ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE)",
            {table, handler::writerID(userID), visitID});
  }
  // A batch may know its visit directly or only through its order, so both links are tried, and
  // the visit id is written so that later moves find it directly. The visit id is bound three
  // times: once to store, once to compare and once for the order list.
  tx.exec(ctx,
          "UPDATE \"productionBatch\" SET \"productionBatchDiningTableId\" = ?, "
          "\"productionBatchVisitId\" = ?, \"productionBatchDateTime\" = CURRENT_TIMESTAMP "
          "WHERE \"productionBatchIsDeleted\" IS DISTINCT FROM TRUE AND (\"productionBatchVisitId\" = ? "
          "OR \"productionBatchActiveOrderId\" IN (" QORVAN_LIVE_VISIT_ORDERS "))",
          {table, visitID, visitID, visitID});
  // Tickets are matched through the visit's live orders alone, so a ticket without an order is not
  // moved.
  tx.exec(ctx,
          "UPDATE \"productionTicket\" SET \"productionTicketDiningTableId\" = ?, "
          "\"productionTicketDateTime\" = CURRENT_TIMESTAMP "
          "WHERE \"productionTicketIsDeleted\" IS DISTINCT FROM TRUE "
          "AND \"productionTicketActiveOrderId\" IN (" QORVAN_LIVE_VISIT_ORDERS ")",
          {table, visitID});
}

void rebindActiveOrderTableTx(const core::Context& ctx, db::Tx& tx, int64_t orderID, int64_t tableID, int64_t visitID,
                              std::string_view label, int64_t userID, std::optional<int64_t> invoiceID) {
  const db::Value table = optionalID(tableID);
  // A null writer leaves the order's previous user in place through the COALESCE. The order's
  // visit id is not changed here.
  tx.exec(ctx,
          "UPDATE \"posActiveOrder\" SET \"posActiveOrderDiningTableId\" = ?, \"posActiveOrderTableLabel\" = ?, "
          "\"posActiveOrderUserId\" = COALESCE(?, \"posActiveOrderUserId\"), "
          "\"posActiveOrderDateTime\" = CURRENT_TIMESTAMP WHERE \"posActiveOrderId\" = ? "
          "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
          {table, std::string(label), handler::writerID(userID), orderID});
  // The invoice follows only to a real table: clearing the order's table leaves the invoice at its
  // old one, unlike the move of a whole visit. The lookup of the invoice table comes last, so it
  // runs only when the other conditions hold.
  if (invoiceID && *invoiceID > 0 && org::fitsIntegerKey(*invoiceID) && tableID > 0 && salesInvoicesPresent(ctx, tx)) {
    tx.exec(ctx,
            "UPDATE \"salesInvoice\" SET \"salesInvoiceDiningTableId\" = ?, \"salesInvoiceUserId\" = ?, "
            "\"salesInvoiceDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? "
            "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND " QORVAN_UNPOSTED_INVOICE,
            {table, handler::writerID(userID), *invoiceID});
  }
  // With a visit the batches are tied to it as well; without one, the branch below leaves the
  // visit id they already have.
  if (visitID >= 1) {
    tx.exec(ctx,
            "UPDATE \"productionBatch\" SET \"productionBatchDiningTableId\" = ?, \"productionBatchVisitId\" = ?, "
            "\"productionBatchDateTime\" = CURRENT_TIMESTAMP WHERE \"productionBatchActiveOrderId\" = ? "
            "AND \"productionBatchIsDeleted\" IS DISTINCT FROM TRUE",
            {table, visitID, orderID});
  } else {
    tx.exec(ctx,
            "UPDATE \"productionBatch\" SET \"productionBatchDiningTableId\" = ?, "
            "\"productionBatchDateTime\" = CURRENT_TIMESTAMP WHERE \"productionBatchActiveOrderId\" = ? "
            "AND \"productionBatchIsDeleted\" IS DISTINCT FROM TRUE",
            {table, orderID});
  }
  // Tickets take the new table in both cases, matched by the order alone.
  tx.exec(ctx,
          "UPDATE \"productionTicket\" SET \"productionTicketDiningTableId\" = ?, "
          "\"productionTicketDateTime\" = CURRENT_TIMESTAMP WHERE \"productionTicketActiveOrderId\" = ? "
          "AND \"productionTicketIsDeleted\" IS DISTINCT FROM TRUE",
          {table, orderID});
}

namespace {

// The text ends inside its WHERE clause, so callers add conditions with AND. The column order is
// the one scanDiningVisitRow reads by index, and the two must change together. A deleted table
// does not join, so its name is not used when the visit has no label of its own.
constexpr const char* kVisitRowSelect =
    "SELECT v.\"diningTableVisitId\", v.\"diningTableVisitBranchId\", v.\"diningTableVisitDiningTableId\", "
    "COALESCE(NULLIF(TRIM(v.\"diningTableVisitTableLabel\"), ''), t.\"diningTableTxt\", ''), "
    "v.\"diningTableVisitSessionId\", v.\"diningTableVisitReservationId\", v.\"diningTableVisitGuests\", "
    "v.\"diningTableVisitStatus\", CAST(v.\"diningTableVisitOpenedAt\" AS VARCHAR(30)), "
    "CAST(v.\"diningTableVisitClosedAt\" AS VARCHAR(30)), v.\"diningTableVisitOccupancyMinutes\", "
    "v.\"diningTableVisitNotes\" FROM \"diningTableVisit\" v LEFT JOIN \"diningTable\" t "
    "ON t.\"diningTableId\" = v.\"diningTableVisitDiningTableId\" AND t.\"diningTableIsDeleted\" IS DISTINCT FROM TRUE "
    "WHERE v.\"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE";

}  // namespace

nlohmann::ordered_json DiningVisitRow::toJSON() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const VisitCheckRow& c : checks) list.push_back(c.toJSON());
  return {{"id", id},
          {"branchId", core::int64OrNull(branchId)},
          {"diningTableId", core::int64OrNull(diningTableId)},
          {"tableLabel", tableLabel},
          {"sessionId", core::int64OrNull(sessionId)},
          {"reservationId", core::int64OrNull(reservationId)},
          {"guests", guests},
          {"status", status},
          {"openedAt", openedAt},
          {"closedAt", closedAt},
          {"occupancyMinutes", core::int64OrNull(occupancyMinutes)},
          {"notes", notes},
          {"checks", std::move(list)},
          {"openChecks", openChecks},
          {"netTotal", netTotal}};
}

// Turns nulls into the defaults the replies expect: no value for ids, "Open" for the status and
// empty text for times. Checks and totals stay empty until attachVisitChecks fills them.
DiningVisitRow scanDiningVisitRow(const db::Row& r) {
  DiningVisitRow v;
  v.id = r.get_int64(0);
  v.branchId = positive(r.opt_int64(1));
  v.diningTableId = positive(r.opt_int64(2));
  v.tableLabel = std::string(text::trim_space(r.opt_string(3).value_or("")));
  v.sessionId = positive(r.opt_int64(4));
  v.reservationId = positive(r.opt_int64(5));
  v.guests = r.opt_int64(6).value_or(0);
  v.status = r.opt_string(7).value_or("Open");
  v.openedAt = r.opt_string(8).value_or("");
  v.closedAt = r.opt_string(9).value_or("");
  // A stored 0 reads as no value, so a visit closed after 59 seconds shows null minutes rather
  // than 0.
  v.occupancyMinutes = positive(r.opt_int64(10));
  v.notes = r.opt_string(11).value_or("");
  return v;
}

void attachVisitChecks(const core::Context& ctx, db::Tx& tx, std::vector<DiningVisitRow>& rows) {
  if (rows.empty()) return;
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const DiningVisitRow& r : rows) ids.push_back(r.id);
  // The checks of the whole list are loaded together, instead of one query for each visit.
  auto checks = loadBoardChecks(ctx, tx, ids);
  for (DiningVisitRow& r : rows) {
    auto it = checks.find(r.id);
    // A visit without dine-in checks keeps its empty list, zero open checks and zero total.
    if (it == checks.end()) continue;
    r.checks = std::move(it->second);
    for (const VisitCheckRow& c : r.checks) {
      // Uses the same two final words as countOpenChecksTx, but over the dine-in checks loaded
      // here. That count takes in other fulfilments too, so it can be higher than the number
      // shown.
      if (c.kitchenStatus != "Served" && c.kitchenStatus != "Cancelled") ++r.openChecks;
      r.netTotal += c.netTotal;
    }
  }
}

DiningVisitRow loadDiningVisitRow(const core::Context& ctx, db::Tx& tx, int64_t visitID) {
  if (visitID < 1 || !org::fitsIntegerKey(visitID)) handler::failNoRows();
  auto r = tx.query_row(ctx, std::string(kVisitRowSelect) + " AND v.\"diningTableVisitId\" = ?", {visitID});
  if (!r) handler::failNoRows();
  // A list of one lets the single visit go through the same check loading as the full list.
  std::vector<DiningVisitRow> one{scanDiningVisitRow(*r)};
  attachVisitChecks(ctx, tx, one);
  return std::move(one.front());
}

std::vector<DiningVisitRow> listDiningVisitRows(const core::Context& ctx, db::Tx& tx, const DiningVisitFilter& filter) {
  std::string where;
  std::vector<db::Value> params;
  // Adds a condition and its value together. A filter that is blank or not a positive number adds
  // nothing, so the list is not narrowed by it.
  const auto idParam = [&](std::string_view value, const char* column) {
    if (auto v = queryIDFilter(value)) {
      where += std::string(" AND ") + column + " = ?";
      // A number too large for the key is bound as 0 instead of being skipped, so the filter stays
      // in force rather than widening the list.
      params.emplace_back(org::fitsIntegerKey(*v) ? *v : 0);
    }
  };
  idParam(filter.branchId, "v.\"diningTableVisitBranchId\"");
  idParam(filter.diningTableId, "v.\"diningTableVisitDiningTableId\"");
  idParam(filter.sessionId, "v.\"diningTableVisitSessionId\"");
  const std::string_view status = text::trim_space(filter.status);
  std::optional<std::string> wanted;
  if (!status.empty()) {
    // An unknown word falls back to open visits, and the match is case-sensitive: "closed" lists
    // the open ones. A given status also takes precedence over openOnly.
    wanted = status == "Closed" || status == "Cancelled" ? std::string(status) : std::string("Open");
  } else if (filter.openOnly == "1" || filter.openOnly == "true") {
    wanted = "Open";
  }
  if (wanted) {
    where += " AND COALESCE(v.\"diningTableVisitStatus\", 'Open') = ?";
    // Visits with a null status are found under "Open", the same word their rows then show.
    params.emplace_back(*wanted);
  }
  std::vector<DiningVisitRow> out;
  std::string sql(kVisitRowSelect);
  // Replaces the six letters of the leading SELECT, so the shared text must keep starting with
  // that word. With the descending order below, the limit keeps the newest 300 visits.
  sql.replace(0, 6, "SELECT FIRST 300");
  db::Rows rows = tx.query(ctx, sql + where + " ORDER BY v.\"diningTableVisitId\" DESC", params);
  while (rows.next()) out.push_back(scanDiningVisitRow(rows));
  // Runs after the rows are read and counted in, so checks are loaded only for the visits that
  // made the limit.
  attachVisitChecks(ctx, tx, out);
  return out;
}

void validateForceFinish(const session::UserInfo& user, std::string_view reason) {
  // The permission is tested before the reason, so a user without it is told so even when the
  // reason is blank as well.
  if (!auth::OperationAllowed(user, "ops.settings")) throw core::Error::refusal(codes::kForbiddenOperation);
  // A reason of spaces alone is refused, since closeVisitTx trims it and would then leave no trace
  // in the notes.
  if (text::trim_space(reason).empty()) throw core::Error::refusal(codes::kForceReasonRequired);
}

#undef QORVAN_UNPOSTED_INVOICE
#undef QORVAN_LIVE_VISIT_ORDERS

}  // namespace qorvan::restaurant
