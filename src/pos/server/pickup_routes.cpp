/*
 * Adds the pickup board and its handoff to the module's routes, with their menu right and schema
 * warm-up step.
 */
#include "handler/core_module.hpp"
#include "pos/server/module.hpp"
#include "pos/server/pickup_orders.hpp"
#include "sales/till/active_orders.hpp"

namespace qorvan::pos {

void addPickupRoutes(handler::Module& m) {
  using handler::Layer;
  // Both rows carry the same guards, so reading the board needs the same right as handing an order
  // over.
  const std::vector<handler::Guard> guarded = {handler::RequireSessionBranch(),
                                               handler::RequirePermission("ops.service")};
  m.routes.insert(m.routes.end(),
                  {
                      {Layer::Protected, "GET", "/pos/pickup-orders", ListPosPickupOrders, guarded},
                      {Layer::Protected, "POST", "/pos/pickup-orders/:id/handoff", HandoffPosPickupOrder, guarded},
                  });
  // The right is entered under the path that both routes begin with.
  m.rights.push_back({"/pos/pickup-orders", handler::Menus({"pickup-board"})});
  m.warmup.push_back({handler::kSalesInvoiceSchemaPlace, "ensurePosPickupSchema", ensurePosPickupSchema});
}

}  // namespace qorvan::pos
