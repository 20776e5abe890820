#include "pos/server/module.hpp"

namespace qorvan::pos {

void addWalletRoutes(handler::Module&) {}

}  // namespace qorvan::pos
