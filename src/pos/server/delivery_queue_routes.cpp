#include "pos/server/module.hpp"

namespace qorvan::pos {

void addDeliveryQueueRoutes(handler::Module&) {}

}  // namespace qorvan::pos
