#include "restaurant/server/module.hpp"

namespace qorvan::restaurant {

void addFloorBoardRoutes(handler::Module&) {}

}  // namespace qorvan::restaurant
