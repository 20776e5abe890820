#pragma once
// Pickup numbers: a pickup order gets the next number of its branch's
// business day when it is first fired.
#include <cstdint>
#include <memory>
#include <string>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::pos {

// The seconds a numbering waits for the day's counter row or the order row.
inline constexpr int kPickupLockWaitSeconds = 10;

// "7|2025-03-14": the branch id, "|" and the business date.
std::string pickupCounterKey(int64_t branchID, const core::CivilTime& businessDate);

// The database's CURRENT_DATE as midnight of that day.
core::CivilTime pickupBusinessDateTx(const core::Context& ctx, db::Tx& tx);

// Makes the counter row of the branch and today holding 0 when it is
// missing, in a short transaction of its own: Firebird 3 refuses at once an
// insert of a key another open transaction holds, so the first numbering of
// a day must not insert the row inside its own transaction. A clash means
// another request made the row. Writes a row, never DDL.
void ensurePickupCounterRow(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID);

// The next number of the branch and day, counted on the counter row it
// locks (made when missing). Numberings queue on that lock; a lock not had
// within the transaction's lock time-out, or four clashes in a transaction
// that does not wait, is "pickupCounterConflict". Branch 0 or less is
// "sessionBranchRequired" before anything is read.
int64_t allocatePickupNoTx(const core::Context& ctx, db::Tx& tx, int64_t branchID, const core::CivilTime& businessDate,
                           int64_t userID);

struct PickupNoAssignment {
  int64_t number = 0;
  core::CivilTime businessDate;  // the zero time when none is stored
  bool assigned = false;         // true when this call gave the number
};

// The order's number, given now when it has none: the next of the branch
// and day, the day and a "Pending" handoff when the status is blank. The
// order row is read WITH LOCK, so a second numbering of the same order waits
// and then finds the first one's number. An id below 1 or a missing live
// row is the no-rows error. Does not look at the fulfilment.
PickupNoAssignment ensureActiveOrderPickupNoTx(const core::Context& ctx, db::Tx& tx, int64_t orderID, int64_t branchID,
                                               int64_t userID);

// Gives the live order of that id its pickup number when it reads as a
// "Pickup" order without one whose kitchen status is neither blank nor
// "Open", in transactions of its own. Does nothing unless both ids are
// above 0; a missing order is the no-rows error.
void ensurePickupNoForFiredOrder(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t orderID,
                                 int64_t branchID, int64_t userID);

}  // namespace qorvan::pos
