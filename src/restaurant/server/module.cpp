/*
 * Builds the one Module value that describes the restaurant area to the handler layer: its routes,
 * menu rights, schema steps and allowed values. The rows for tables and floors are set here by
 * assignment, and each add call then appends its own area to the same m. The assignments to
 * routes, rights and warmup must therefore stay ahead of those calls, because assigning such a
 * list later would drop what an area had pushed.
 */
#include "restaurant/server/module.hpp"

#include "handler/core_module.hpp"
#include "handler/package_tables.hpp"
#include "restaurant/dining_tables.hpp"
#include "pos/restaurant_ops/production_schema.hpp"

namespace qorvan::restaurant {

handler::Module module() {
  using handler::Layer, handler::Menus;
  handler::Module m{.name = "restaurant", .subsystem = 16};
  // Shared by the table and floor rows; an added area builds its own guard list and may ask for a
  // permission as well.
  const std::vector<handler::Guard> branch = {handler::RequireSessionBranch()};
  m.routes = {
      {Layer::Protected, "GET", "/dining-tables", ListDiningTables, branch},
      handler::withUnique({Layer::Protected, "POST", "/dining-tables", CreateDiningTable, branch},
                          {diningTableNameRule(), diningTableCodeRule()}),
      {Layer::Protected, "PUT", "/dining-tables/:id", UpdateDiningTable, branch},
      {Layer::Protected, "PATCH", "/dining-tables/:id/layout", PatchDiningTableLayout, branch},
      {Layer::Protected, "DELETE", "/dining-tables/:id", DeleteDiningTable, branch},
      {Layer::Protected, "GET", "/dining-floors", ListDiningFloors, branch},
      handler::withUnique({Layer::Protected, "POST", "/dining-floors", CreateDiningFloor, branch},
                          {diningFloorNameRule(), diningFloorCodeRule()}),
      {Layer::Protected, "PUT", "/dining-floors/:id", UpdateDiningFloor, branch},
      {Layer::Protected, "DELETE", "/dining-floors/:id", DeleteDiningFloor, branch},
  };
  // The table and floor screens keep them; the floor board, the
  // reservations and the register pick tables, the table screen floors.
  m.rights = {
      {"/dining-tables", Menus({"dining-table-list", "kitchen-setup"}),
       Menus({"dining-table-list", "kitchen-setup", "dining-floor-board", "dining-reservation-list", "sales-pos"})},
      {"/dining-floors", Menus({"dining-floor-list", "kitchen-setup"}),
       Menus({"dining-floor-list", "kitchen-setup", "dining-table-list", "dining-floor-board"})},
  };
  // Both code tables are covered by the same schema step, so the pair is keyed by table name and
  // not by step.
  m.codeEnsures = {{diningTableCodeSpec().Table, ensureDiningMasterSchema},
                   {diningFloorCodeSpec().Table, ensureDiningMasterSchema}};
  m.allowedValues = {{"allowedDiningTableShapes", &handler::allowedDiningTableShapes}};
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensureDiningMasterSchema", ensureDiningMasterSchema}};
  addVisitRoutes(m);
  addReservationRoutes(m);
  addFloorBoardRoutes(m);
  addProductionCenterRoutes(m);
  addSplitRoutes(m);
  addKitchenRoutes(m);
  addReportRoutes(m);
  addPrintQueueRoutes(m);
  addServiceRoutes(m);
  // A plain assignment that sets the whole list, so a step pushed by one of the add calls above
  // would not survive it.
  m.installSteps = {
      handler::installStep("ensureProductionOpsSchema", ensureProductionOpsSchema),
  };
  return m;
}

}  // namespace qorvan::restaurant
