#include "pos/server/module.hpp"

namespace qorvan::pos {

void addTableCheckRoutes(handler::Module&) {}

}  // namespace qorvan::pos
