#include "restaurant/server/module.hpp"

namespace qorvan::restaurant {

void addProductionCenterRoutes(handler::Module&) {}

}  // namespace qorvan::restaurant
