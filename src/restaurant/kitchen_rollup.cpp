/*
 * Recomputes an order's commercial and kitchen status from scratch out of its task rows. One
 * aggregate query yields the counts, a pure function turns them into a status pair, and a guarded
 * update writes that pair. Nothing is carried over from the previous status, so repeating the
 * rebuild with unchanged tasks gives the same pair.
 */
#include "restaurant/kitchen_rollup.hpp"

namespace qorvan::restaurant {

KitchenTaskCounts countTasksForKitchenRollup(const core::Context& ctx, db::Tx& tx, int64_t activeOrderID) {
  // The sums are wrapped in COALESCE because SUM over no rows is NULL. Sent has no count of its
  // own; it shows up only within open.
  auto r = tx.query_row(ctx,
                        "SELECT COUNT(*), "
                        "COALESCE(SUM(CASE WHEN t.\"productionTaskStatus\" = 'Served' THEN 1 ELSE 0 END), 0), "
                        "COALESCE(SUM(CASE WHEN t.\"productionTaskStatus\" = 'Rejected' THEN 1 ELSE 0 END), 0), "
                        "COALESCE(SUM(CASE WHEN t.\"productionTaskStatus\" = 'Cancelled' THEN 1 ELSE 0 END), 0), "
                        "COALESCE(SUM(CASE WHEN t.\"productionTaskStatus\" = 'Ready' THEN 1 ELSE 0 END), 0), "
                        "COALESCE(SUM(CASE WHEN t.\"productionTaskStatus\" = 'PickedUp' THEN 1 ELSE 0 END), 0), "
                        "COALESCE(SUM(CASE WHEN t.\"productionTaskStatus\" = 'Preparing' THEN 1 ELSE 0 END), 0), "
                        "COALESCE(SUM(CASE WHEN t.\"productionTaskStatus\" NOT IN ('Served', 'Rejected', 'Cancelled') "
                        "THEN 1 ELSE 0 END), 0) "
                        "FROM \"productionTask\" t WHERE t.\"productionTaskActiveOrderId\" = ? "
                        "AND t.\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE",
                        {activeOrderID});
  KitchenTaskCounts c;
  if (!r) return c;
  c.total = r->get_int64(0);
  c.served = r->get_int64(1);
  c.rejected = r->get_int64(2);
  c.cancelled = r->get_int64(3);
  c.ready = r->get_int64(4);
  c.pickedUp = r->get_int64(5);
  c.preparing = r->get_int64(6);
  c.open = r->get_int64(7);
  return c;
}

KitchenRollup deriveKitchenRollup(const KitchenTaskCounts& c) {
  // Orders whose tasks were all rejected or cancelled land here too, as open is the only count
  // tested.
  if (c.open == 0) return {"Completed", "Served"};
  if (c.ready > 0 || c.pickedUp > 0) return {"Serving", "Ready"};
  if (c.preparing > 0) return {"Serving", "Preparing"};
  // Two tasks served and one still Sent give "Serving"/"Sent"; with none served the same order
  // would be "Fired"/"Sent".
  if (c.served > 0) return {"Serving", "Sent"};
  return {"Fired", "Sent"};
}

void rebuildActiveOrderKitchenRollup(const core::Context& ctx, db::Tx& tx, int64_t activeOrderID) {
  const KitchenTaskCounts counts = countTasksForKitchenRollup(ctx, tx, activeOrderID);
  // Must come before the derivation: all-zero counts have open 0 and would mark an order without
  // tasks as completed.
  if (counts.total == 0) return;
  const KitchenRollup pair = deriveKitchenRollup(counts);
  tx.exec(ctx,
          "UPDATE \"posActiveOrder\" SET \"posActiveOrderCommercialStatus\" = ?, \"posActiveOrderKitchenStatus\" = ?, "
          "\"posActiveOrderDateTime\" = CURRENT_TIMESTAMP WHERE \"posActiveOrderId\" = ? "
          "AND COALESCE(\"posActiveOrderCommercialStatus\", '') NOT IN ('Archived', 'Cancelled')",
          {pair.commercialStatus, pair.kitchenStatus, activeOrderID});
}

}  // namespace qorvan::restaurant
