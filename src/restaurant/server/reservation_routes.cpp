#include "restaurant/server/module.hpp"

namespace qorvan::restaurant {

void addReservationRoutes(handler::Module&) {}

}  // namespace qorvan::restaurant
