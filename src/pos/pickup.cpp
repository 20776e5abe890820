/*
 * Gives each fired pickup order a number counted per branch and day. The outer entry point filters
 * the order with a plain read, makes sure the day's counter row exists in a transaction of its
 * own, then assigns the number in a second, locking one. Inside that transaction the order row is
 * locked before the counter row, and both locks last until it ends. A rollback therefore undoes
 * the count and the order's number together. Lock clashes are retried within a budget tied to the
 * transaction's lock time-out.
 */
#include "pos/pickup.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/refused_insert.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "sales/till/active_orders.hpp"
#include "pos/codes.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;
using Clock = std::chrono::steady_clock;

// A transaction that does not wait gets four tries at a held row; one that
// waits tries again after each hand-over until its lock time-out has passed
// (the holder committed, which Firebird 3 answers with a conflict).
class ClashBudget {
 public:
  // The deadline runs from construction, not from the first clash, so the budget belongs directly
  // before the loop it limits.
  explicit ClashBudget(const db::Tx& tx)
      : wait_(tx.lock_timeout_seconds()), deadline_(Clock::now() + std::chrono::seconds(wait_)) {}
  // Called after a clash to ask for one more try. With a 10 second time-out the answer is yes only
  // during the first 8.5 seconds; with 1 second the limit is already past and there is no retry.
  // Without waiting, clashes 1 to 3 allow another try and the fourth does not.
  bool another() {
    if (wait_ > 0) return Clock::now() < deadline_ - std::chrono::milliseconds(1500);
    return ++clashes_ < 4;
  }

 private:
  int wait_;
  Clock::time_point deadline_;
  int clashes_ = 0;
};

// The fulfilment must match exactly, while the kitchen status is trimmed and compared in any case,
// so " open " still counts as not fired.
bool needsNumber(const PosActiveOrderRow& o) {
  const std::string_view k = text::trim_space(o.kitchenStatus);
  return o.fulfillment == "Pickup" && o.pickupNo <= 0 && !k.empty() && !text::equal_fold(k, "Open");
}

constexpr int kPickupRerunAttempts = 4;

}  // namespace

// Reads only the date, so any time within one day gives the same key. The row maker and the
// allocator both build the key here; a different format in one of them would start a second
// counter for the day.
std::string pickupCounterKey(int64_t branchID, const core::CivilTime& d) {
  return fmt::format("{}|{:04}-{:02}-{:02}", branchID, d.year, d.month, d.day);
}

// The database's clock decides the day, so servers with different clocks still share one counter.
core::CivilTime pickupBusinessDateTx(const core::Context& ctx, db::Tx& tx) {
  auto r = tx.query_row(ctx, "SELECT CAST(CURRENT_DATE AS TIMESTAMP) FROM RDB$DATABASE");
  if (!r) handler::failNoRows();
  return r->get_time(0);
}

void ensurePickupCounterRow(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID) {
  // Returns quietly for an unusable branch; refusing a branch of 0 or less is left to
  // allocatePickupNoTx.
  if (branchID <= 0 || !handler::fitsIntegerColumn(branchID)) return;
  auto today = db->query_row(ctx, "SELECT CAST(CURRENT_DATE AS TIMESTAMP) FROM RDB$DATABASE");
  if (!today) handler::failNoRows();
  const core::CivilTime day = today->get_time(0);
  const std::string key = pickupCounterKey(branchID, day);
  // The usual case after the day's first order: the row exists and no insert is tried.
  if (db->query_row(ctx, "SELECT 1 FROM \"posPickupCounter\" WHERE \"posPickupCounterKey\" = ?", {key})) return;
  try {
    // Waits for another request's insert of the key, whose commit is then
    // the clash below.
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(kPickupLockWaitSeconds));
    // The stored value is the last number given, so starting at 0 makes the first allocation
    // return 1.
    tx.exec(ctx,
            "INSERT INTO \"posPickupCounter\" (\"posPickupCounterBranchId\", \"posPickupCounterBusinessDate\", "
            "\"posPickupCounterKey\", \"posPickupCounterNextNo\", \"posPickupCounterIsDeleted\") "
            "VALUES (?, ?, ?, 0, FALSE)",
            {branchID, day, key});
    tx.commit();
  } catch (const std::exception& e) {
    // A duplicate key means the wanted row is there. Every other error, a lock conflict included,
    // goes to the caller.
    if (!db::is_unique_violation(e)) throw;
  }
}

int64_t allocatePickupNoTx(const core::Context& ctx, db::Tx& tx, int64_t branchID, const core::CivilTime& businessDate,
                           int64_t userID) {
  if (branchID <= 0) throw core::Error::coded(codes::kSessionBranchRequiredAt500);
  const std::string key = pickupCounterKey(branchID, businessDate);
  ClashBudget budget(tx);
  for (;;) {
    try {
      // The lock comes with the read, so no other numbering can count from the same value before
      // this transaction ends.
      auto row = tx.query_row(ctx,
                              "SELECT \"posPickupCounterId\", COALESCE(\"posPickupCounterNextNo\", 0) "
                              "FROM \"posPickupCounter\" WHERE \"posPickupCounterKey\" = ? WITH LOCK",
                              {key});
      if (row) {
        // A stored 41 gives 42, which is both written back and returned.
        const int64_t next = row->get_int64(1) + 1;
        tx.exec(ctx,
                "UPDATE \"posPickupCounter\" SET \"posPickupCounterNextNo\" = ?, \"posPickupCounterUserId\" = ?, "
                "\"posPickupCounterDateTime\" = CURRENT_TIMESTAMP WHERE \"posPickupCounterId\" = ?",
                {next, handler::writerID(userID), row->get_int64(0)});
        return next;
      }
      // Reached when the row is missing, for example when midnight passed after the row maker ran.
      // It stores 1 and returns 1, as an update of a row holding 0 would.
      try {
        tx.query_row(ctx,
                     "INSERT INTO \"posPickupCounter\" (\"posPickupCounterBranchId\", \"posPickupCounterBusinessDate\", "
                     "\"posPickupCounterKey\", \"posPickupCounterNextNo\", \"posPickupCounterIsDeleted\", "
                     "\"posPickupCounterUserId\", \"posPickupCounterDateTime\") "
                     "VALUES (?, ?, ?, 1, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"posPickupCounterId\"",
                     {branchID, businessDate, key, handler::writerID(userID)});
        return 1;
      } catch (const std::exception& e) {
        // Both errors mean that another transaction has the key, so the loop goes back to lock and
        // count on that row. Anything else also passes the outer handler, which lets only lock
        // conflicts through to a retry.
        if (!db::is_unique_violation(e) && !db::is_lock_conflict(e)) throw;
        db::dropRefusedInsert(ctx, tx, "posPickupCounter", "posPickupCounterKey", key);
      }
    } catch (const std::exception& e) {
      if (!db::find_db_error(e) || !db::is_lock_conflict(e)) throw;
    }
    if (!budget.another()) throw core::Error::coded(codes::kPickupCounterConflict);
  }
}

PickupNoAssignment ensureActiveOrderPickupNoTx(const core::Context& ctx, db::Tx& tx, int64_t orderID, int64_t branchID,
                                               int64_t userID) {
  if (orderID < 1 || !handler::fitsIntegerColumn(orderID)) handler::failNoRows();
  // Locked, so that two numberings of one order give it one number: the
  // second waits here and then reads the first one's.
  std::optional<db::Row> cur;
  ClashBudget budget(tx);
  for (;;) {
    try {
      cur = tx.query_row(ctx,
                         "SELECT COALESCE(\"posActiveOrderPickupNo\", 0), \"posActiveOrderPickupBusinessDate\" "
                         "FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? "
                         "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                         {orderID});
      break;
    } catch (const std::exception& e) {
      // When the budget is spent the original database error leaves, not a coded one, so the rerun
      // in ensurePickupNoForFiredOrder can recognise it as a lock conflict.
      if (!db::find_db_error(e) || !db::is_lock_conflict(e) || !budget.another()) throw;
    }
  }
  if (!cur) handler::failNoRows();
  // A stored number is final: neither the branch nor today's date is looked at again.
  if (const int64_t no = cur->get_int64(0); no > 0) {
    return {.number = no, .businessDate = cur->opt_time(1).value_or(core::CivilTime{}), .assigned = false};
  }
  const core::CivilTime day = pickupBusinessDateTx(ctx, tx);
  const int64_t no = allocatePickupNoTx(ctx, tx, branchID, day, userID);
  // Stores the same day the counter was chosen by, so number and date agree even across midnight.
  // A handoff status that is not blank is kept.
  tx.exec(ctx,
          "UPDATE \"posActiveOrder\" SET \"posActiveOrderPickupNo\" = ?, \"posActiveOrderPickupBusinessDate\" = ?, "
          "\"posActiveOrderHandoffStatus\" = COALESCE(NULLIF(TRIM(\"posActiveOrderHandoffStatus\"), ''), 'Pending'), "
          "\"posActiveOrderDateTime\" = CURRENT_TIMESTAMP "
          "WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
          {no, day, orderID});
  return {.number = no, .businessDate = day, .assigned = true};
}

void ensurePickupNoForFiredOrder(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t orderID,
                                 int64_t branchID, int64_t userID) {
  if (orderID <= 0 || branchID <= 0) return;
  // This unlocked read only sorts out orders that need nothing; whether a number exists is decided
  // again under the lock.
  auto o = loadPosActiveOrderByID(ctx, db, orderID);
  if (!o) handler::failNoRows();
  if (!needsNumber(*o)) return;
  ensurePickupCounterRow(ctx, db, branchID);
  // The callback can run more than once. Each run reads the order again under lock, so a number
  // committed in the meantime is found and not replaced.
  handler::rerunAfterLockHandover(
      kPickupLockWaitSeconds, kPickupRerunAttempts,
      [](const std::exception& e) { return db::find_db_error(e) && db::is_lock_conflict(e); },
      [&] {
        handler::commitLockedTx(ctx, db, kPickupLockWaitSeconds,
                                [&](db::Tx& tx) { ensureActiveOrderPickupNoTx(ctx, tx, orderID, branchID, userID); });
      });
}

}  // namespace qorvan::pos
