#pragma once
// The sign-in module (subsystem 2).
#include "handler/module.hpp"

namespace qorvan::auth {

handler::Module module();

}  // namespace qorvan::auth
