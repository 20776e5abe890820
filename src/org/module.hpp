#pragma once
// The organisation and master data module (subsystem 3).
#include "handler/module.hpp"

namespace qorvan::org {

handler::Module module();

}  // namespace qorvan::org
