#include "pos/server/module.hpp"

namespace qorvan::pos {

void addActiveOrderRoutes(handler::Module&) {}

}  // namespace qorvan::pos
