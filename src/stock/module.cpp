#include "stock/module.hpp"

#include "stock/handlers.hpp"
#include "stock/warehouses.hpp"

namespace qorvan::stock {

handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "stock", .subsystem = 7};
  m.routes = {
      {Layer::Protected, "GET", "/inventory/reorder-alerts/count", CountReorderAlerts},
      {Layer::Protected, "GET", "/inventory/reorder-alerts", ListReorderAlerts},
      {Layer::Protected, "GET", "/warehouses", ListWarehouses},
      {Layer::Protected, "POST", "/warehouses", CreateWarehouse},
      {Layer::Protected, "PUT", "/warehouses/:id", UpdateWarehouse},
      {Layer::Protected, "DELETE", "/warehouses/:id", DeleteWarehouse},
  };
  m.codeEnsures = {{"warehouse", ensureWarehouseSchema}};
  m.referenceEnsures = {{"warehouse", ensureWarehouseSchema}};
  return m;
}

}  // namespace qorvan::stock
