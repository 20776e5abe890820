#include "pos/server/module.hpp"

namespace qorvan::pos {

void addPromotionRoutes(handler::Module&) {}

}  // namespace qorvan::pos
