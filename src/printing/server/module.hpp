#pragma once
// The printing module: print types, printers, the print queue and the
// report engine's routes.
#include "handler/module.hpp"

namespace qorvan::printing {

handler::Module module();

}  // namespace qorvan::printing
