/*
 * Fills two tables of a module for the kitchen's production endpoints. The routes table binds each
 * method and path to a handler behind a guard list, and the rights table pairs paths with the
 * menus they belong to. A new endpoint under a path not yet listed needs an entry in both.
 */
#include "restaurant/server/kitchen.hpp"
#include "restaurant/server/module.hpp"

namespace qorvan::restaurant {

void addKitchenRoutes(handler::Module& m) {
  using handler::Layer, handler::Guard;
  // The session and branch guard comes first in the list, ahead of the permission that the caller
  // passes in.
  const auto guards = [](Guard permission) {
    return std::vector<Guard>{handler::RequireSessionBranch(), std::move(permission)};
  };
  // Each call builds a fresh vector, so no two routes share a guard list.
  const auto kds = [&] { return guards(handler::RequireRestaurantPermission("ops.kds")); };
  const auto kdsOrService = [&] { return guards(handler::RequireAnyPermission({"ops.kds", "ops.service"})); };
  m.routes.insert(m.routes.end(),
                  {
                      {Layer::Protected, "POST", "/pos/production/fire", FireProduction,
                       guards(handler::RequireRestaurantPermission("ops.fire"))},
                      {Layer::Protected, "GET", "/pos/production/tasks", ListProductionTasks, kdsOrService()},
                      {Layer::Protected, "POST", "/pos/production/tasks/:id/status", UpdateProductionTaskStatus,
                       kdsOrService()},
                      {Layer::Protected, "POST", "/pos/production/orders/:id/service-handoff", BulkServiceHandoff,
                       guards(handler::RequireRestaurantPermission("ops.service"))},
                      {Layer::Protected, "GET", "/pos/production/tickets", ListProductionTickets, kds()},
                      {Layer::Protected, "POST", "/pos/production/sla-sweep", SweepProductionSla, kds()},
                      {Layer::Protected, "GET", "/pos/production/sla-summary", GetProductionSlaSummary, kds()},
                  });
  // The register and the floor board fire; the kitchen display and the
  // prep board read and move tasks, service hands dishes over.
  m.rights.push_back({"POST /pos/production/fire", handler::Menus({"sales-pos", "dining-floor-board"})});
  // Unlike the fire entry, this key names no method; it is also the leading part of the status
  // route's path.
  m.rights.push_back({"/pos/production/tasks", handler::Menus({"production-kds", "prep-board", "service-board"})});
  // Leading part of the service-handoff path, which goes on with the order id.
  m.rights.push_back({"/pos/production/orders", handler::Menus({"service-board"})});
  m.rights.push_back({"/pos/production/tickets", handler::Menus({"production-kds", "prep-board"})});
  m.rights.push_back({"/pos/production/sla-sweep", handler::Menus({"production-kds", "prep-board"})});
  m.rights.push_back({"/pos/production/sla-summary", handler::Menus({"production-kds", "prep-board"})});
}

}  // namespace qorvan::restaurant
