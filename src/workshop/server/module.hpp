#pragma once
// The repair workshop's module: customer devices, repair requests and the
// workshop roles' presets at start.
#include "handler/module.hpp"

namespace qorvan::workshop {

handler::Module module();

}  // namespace qorvan::workshop
