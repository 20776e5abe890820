#include "restaurant/server/module.hpp"

namespace qorvan::restaurant {

void addServiceRoutes(handler::Module&) {}

}  // namespace qorvan::restaurant
