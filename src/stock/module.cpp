#include "stock/module.hpp"

#include "stock/warehouses.hpp"

namespace qorvan::stock {

handler::Module module() {
  handler::Module m{.name = "stock", .subsystem = 7};
  m.codeEnsures = {{"warehouse", ensureWarehouseSchema}};
  m.referenceEnsures = {{"warehouse", ensureWarehouseSchema}};
  return m;
}

}  // namespace qorvan::stock
