#include "pos/server/module.hpp"

namespace qorvan::pos {

void addPharmacyRoutes(handler::Module&) {}

}  // namespace qorvan::pos
