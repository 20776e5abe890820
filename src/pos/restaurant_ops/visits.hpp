#pragma once
// Table visits: one seating of a party at a dining table, the checks it
// numbers, and the moves of a visit or an order to another table. Every
// operation works in the caller's transaction and throws a coded error
// (answered through restaurantOpsStatus) or the database's failure.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "pos/restaurant_ops/queries.hpp"
#include "session/user_info.hpp"

namespace qorvan::restaurant {

// What the visit operations need of a table; ids and counts absent when
// NULL or not above 0.
struct DiningTableCore {
  int64_t id = 0;
  std::optional<int64_t> branchId;
  std::string label;  // the trimmed name, else the number, else ""
  std::optional<int64_t> seats, minGuests, maxGuests;
  bool isActive = true;  // NULL counts as active
};

struct VisitCore {
  int64_t id = 0;
  std::optional<int64_t> branchId, diningTableId, sessionId;
  std::string status;  // "Open" for NULL
  int64_t guests = 0;
  std::string label;
  int64_t nextCheckNo = 0;
  std::string notes;
};

inline constexpr std::size_t kVisitTextChars = 222;

// The live table; "tableNotFound" without one.
DiningTableCore loadDiningTableCoreTx(const core::Context& ctx, db::Tx& tx, int64_t tableID);
// The live visit; "visitNotFound" without one.
VisitCore loadVisitCoreTx(const core::Context& ctx, db::Tx& tx, int64_t visitID);
// The newest live Open visit of the table (NULL status is Open); 0 for none.
int64_t findOpenVisitForTableTx(const core::Context& ctx, db::Tx& tx, int64_t tableID);
// The table row (deleted or not) locked to the end of tx: "tableNotFound"
// without a row, "tableOccupied" when another transaction holds it.
void lockDiningTableRowTx(const core::Context& ctx, db::Tx& tx, int64_t tableID);

// A count above 0 must fit the table's maximum (its seats without one) and
// minimum: "guestsAboveCapacity", "guestsBelowMinimum".
void assertGuestsWithinTableCapacity(const DiningTableCore& table, int64_t guests);
// A new count of an existing visit against its table, on the handle.
void assertVisitGuestsWithinCapacity(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t visitID,
                                     int64_t guests);

// The label a seated or moved party shows: the given one trimmed, else the
// table's, at most 222 characters.
std::string visitLabel(std::string_view given, const DiningTableCore& table);

struct OpenVisitInput {
  std::optional<int64_t> branchId;
  int64_t tableId = 0;
  std::optional<int64_t> sessionId, reservationId;
  int64_t guests = 0;
  std::string label, notes;
  int64_t userId = 0;
};
// Joins the table's Open visit or opens one, under the table's row lock;
// the visit's id.
int64_t ensureOpenVisitTx(const core::Context& ctx, db::Tx& tx, const OpenVisitInput& in);

// The live visit's row locked to the end of tx ("visitNotFound" without
// one): a caller that counts the visit's checks before adding one takes it
// first, so a second adder waits or fails on the lock instead of counting
// the same checks.
void lockVisitRowTx(const core::Context& ctx, db::Tx& tx, int64_t visitID);

// The visit's next check number, stored back on the visit row, which it
// reads WITH LOCK so two numberings never share a value (under NO WAIT the
// second fails on the lock). 1 without a write for a visit id below 1.
int64_t nextVisitCheckNoTx(const core::Context& ctx, db::Tx& tx, int64_t visitID);
// Live orders of the visit whose kitchen status is not "Served" or
// "Cancelled" (NULL counts as open).
int64_t countOpenChecksTx(const core::Context& ctx, db::Tx& tx, int64_t visitID);

// Ends an Open visit with the target status ("Closed" or "Cancelled"); a
// visit already ended is left as it is. Unforced, open checks refuse with
// "visitHasOpenChecks"; a forced cancel cancels and deletes its orders.
void closeVisitTx(const core::Context& ctx, db::Tx& tx, int64_t visitID, std::string_view target, bool force,
                  std::string_view reason, int64_t userID);
// Closes the visit (id above 0) once no open check is left on it.
void closeVisitIfDrainedTx(const core::Context& ctx, db::Tx& tx, int64_t visitID, int64_t userID);

// After the caller moved the visit row: its orders, their unposted invoices,
// its batches and its orders' tickets follow to the table.
void rebindVisitTableTx(const core::Context& ctx, db::Tx& tx, int64_t visitID, int64_t tableID, std::string_view label,
                        int64_t userID);
// One order with its unposted invoice, batches and tickets to the table (a
// table below 1 clears it); its visit is not changed.
void rebindActiveOrderTableTx(const core::Context& ctx, db::Tx& tx, int64_t orderID, int64_t tableID, int64_t visitID,
                              std::string_view label, int64_t userID, std::optional<int64_t> invoiceID);

// A visit as the floor staff's replies show it, with its dine-in checks.
struct DiningVisitRow {
  int64_t id = 0;
  std::optional<int64_t> branchId, diningTableId;
  std::string tableLabel;
  std::optional<int64_t> sessionId, reservationId;
  int64_t guests = 0;
  std::string status;
  std::string openedAt, closedAt;  // the database's text, "" for none
  std::optional<int64_t> occupancyMinutes;
  std::string notes;
  std::vector<VisitCheckRow> checks;
  int64_t openChecks = 0;
  double netTotal = 0;  // shown only

  nlohmann::ordered_json toJSON() const;
};

// One row of the visit row query (twelve columns, id to notes); no checks.
DiningVisitRow scanDiningVisitRow(const db::Row& r);
// The live visit with its checks; handler::failNoRows without one.
DiningVisitRow loadDiningVisitRow(const core::Context& ctx, db::Tx& tx, int64_t visitID);
// Every row's checks in one read, with their open count and total.
void attachVisitChecks(const core::Context& ctx, db::Tx& tx, std::vector<DiningVisitRow>& rows);

// The list's query filters, as the request gave them.
struct DiningVisitFilter {
  std::string branchId, diningTableId, sessionId, status, openOnly;
};
// The newest 300 live visits that pass the filters, with their checks.
std::vector<DiningVisitRow> listDiningVisitRows(const core::Context& ctx, db::Tx& tx, const DiningVisitFilter& filter);

// A forced end needs "ops.settings" (403 "forbiddenOperation") and a reason
// (400 "forceReasonRequired").
void validateForceFinish(const session::UserInfo& user, std::string_view reason);

}  // namespace qorvan::restaurant
