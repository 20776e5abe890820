#include "pos/pickup.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/lock_rerun.hpp"
#include "handler/request_input.hpp"
#include "pos/active_orders.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;

constexpr int kPickupLockWaitSeconds = 10;
constexpr int kPickupLockAttempts = 4;

bool needsNumber(const PosActiveOrderRow& o) {
  const std::string_view k = text::trim_space(o.kitchenStatus);
  return o.fulfillment == "Pickup" && o.pickupNo <= 0 && !k.empty() && !text::equal_fold(k, "Open");
}

// The counter row of the key, made holding 0 by a short transaction of its
// own when missing; a clash means another request made it (the insert waits
// for that one's commit, so the row is there once this returns).
void ensureCounterRow(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID,
                      const std::string& key) {
  if (db->query_row(ctx, "SELECT \"posPickupCounterId\" FROM \"posPickupCounter\" WHERE \"posPickupCounterKey\" = ?",
                    {key}))
    return;
  try {
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(kPickupLockWaitSeconds));
    tx.exec(ctx,
            "INSERT INTO \"posPickupCounter\" (\"posPickupCounterBranchId\", \"posPickupCounterBusinessDate\", "
            "\"posPickupCounterKey\", \"posPickupCounterNextNo\", \"posPickupCounterIsDeleted\") "
            "VALUES (?, CURRENT_DATE, ?, 0, FALSE)",
            {branchID, key});
    tx.commit();
  } catch (const std::exception& e) {
    if (!db::is_unique_violation(e)) throw;
  }
}

}  // namespace

void ensurePickupNoForFiredOrder(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 int64_t orderID, int64_t branchID, int64_t userID) {
  if (orderID <= 0 || branchID <= 0) return;
  auto o = loadPosActiveOrderByID(ctx, db, orderID);
  if (!o) handler::failNoRows();
  if (!needsNumber(*o)) return;
  // The business day is the database's date, as the stored times are.
  auto day = db->query_row(ctx, "SELECT CAST(CURRENT_DATE AS VARCHAR(10)) FROM \"posActiveOrder\" "
                                "WHERE \"posActiveOrderId\" = ?",
                           {orderID});
  if (!day) handler::failNoRows();
  const std::string key = fmt::format("{}|{}", branchID, day->get_string(0));
  db::rerunAfterLockHandover(
      kPickupLockWaitSeconds, kPickupLockAttempts, [](const std::exception& e) { return db::is_lock_conflict(e); },
      [&] {
        ensureCounterRow(ctx, db, branchID, key);
        db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(kPickupLockWaitSeconds));
        // Firings of one day queue on the counter row; the order's own row
        // under the lock tells whether another firing numbered it already.
        auto counter = tx.query_row(ctx,
                                    "SELECT \"posPickupCounterId\", \"posPickupCounterNextNo\" FROM \"posPickupCounter\" "
                                    "WHERE \"posPickupCounterKey\" = ? WITH LOCK",
                                    {key});
        if (!counter) handler::failNoRows();
        auto current = tx.query_row(ctx,
                                    "SELECT \"posActiveOrderPickupNo\" FROM \"posActiveOrder\" WHERE "
                                    "\"posActiveOrderId\" = ? WITH LOCK",
                                    {orderID});
        if (!current) handler::failNoRows();
        if (current->opt_int64(0).value_or(0) > 0) return;
        const int64_t next = std::max<int64_t>(counter->opt_int64(1).value_or(0), 0) + 1;
        tx.exec(ctx,
                "UPDATE \"posPickupCounter\" SET \"posPickupCounterNextNo\" = ?, \"posPickupCounterUserId\" = ?, "
                "\"posPickupCounterDateTime\" = CURRENT_TIMESTAMP WHERE \"posPickupCounterId\" = ?",
                {next, handler::writerID(userID), counter->get_int64(0)});
        tx.exec(ctx,
                "UPDATE \"posActiveOrder\" SET \"posActiveOrderPickupNo\" = ?, "
                "\"posActiveOrderPickupBusinessDate\" = CAST(? AS DATE), \"posActiveOrderHandoffStatus\" = "
                "COALESCE(NULLIF(TRIM(\"posActiveOrderHandoffStatus\"), ''), 'Pending') "
                "WHERE \"posActiveOrderId\" = ?",
                {next, day->get_string(0), orderID});
        tx.commit();
      });
}

}  // namespace qorvan::pos
