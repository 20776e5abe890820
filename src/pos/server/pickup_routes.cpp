#include "pos/server/module.hpp"

namespace qorvan::pos {

void addPickupRoutes(handler::Module&) {}

}  // namespace qorvan::pos
