#include "restaurant/server/module.hpp"

namespace qorvan::restaurant {

void addVisitRoutes(handler::Module&) {}

}  // namespace qorvan::restaurant
